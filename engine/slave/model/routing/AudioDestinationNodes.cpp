#include "engine/slave/model/routing/AudioDestinationNodes.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ParallelComponentExecutor.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"
#include "engine/slave/model/ComponentNode.h"
#include "engine/slave/model/analysis/VuMeterAtom.h"
#include "engine/slave/model/device/BlockPlanCheck.h"
#include "engine/slave/model/routing/AudioDestination.h"
#include "engine/slave/model/routing/AudioSource.h"
#include "engine/slave/model/routing/AudioSourceNodes.h"
#include "engine/slave/model/routing/ChannelAudioDestination.h"
#include "engine/slave/model/routing/EngineHardwareAudioDestination.h"
#include "engine/slave/model/routing/MonitoringAudioDestination.h"
#include "engine/slave/model/routing/RoutingSupport.h"
#include "engine/slave/model/routing/TrackAudioDestination.h"

#include <emmintrin.h>

#include <algorithm>

namespace vnl::core {

namespace {

/// The add kernel skips a constant operand whose values are all zero or NaN.
bool addsNothing(float value) noexcept {
    return !(value < 0.0F || value > 0.0F);
}

int32 destinationChannels(const AudioDestination* destination) noexcept {
    const AudioBusType* type = destination->getAudioBusType();
    return audioBusChannelCount(type != nullptr ? type->getOrdinal() : -1);
}

/// The source of `node` when it contributes to a sum in this block, else null.
AudioSourceNode* contributor(SourceIoBusNode* node) noexcept {
    AudioSourceNode* source = node != nullptr ? node->asAudioSource() : nullptr;
    return source != nullptr && source->isActive() ? source : nullptr;
}

/// Frames a one-pass sum takes a step: 32 floats, two lines of each stereo source.
constexpr int32 kOnePassFrames = 16;

/// Adds the full stereo samples `sources[0, count)` to `target` in one pass over `frames` frames (a multiple of
/// kOnePassFrames), or sums them into it when `first`: each sample's additions in source order, as one add per source
/// makes them, with a load of each source sample and no load or store of the sum between sources.
void addFullStereo(float* target, const float* const* sources, int32 count, int32 frames, bool first) noexcept {
    const float* const base = first ? sources[0] : target;
    // Eight sums at once, each in a register of its own: an add waits for the one before it on the same samples, and
    // four left the adder idle (an array of them was not kept in registers).
    for (int32 i = 0; i < 2 * frames; i += 2 * kOnePassFrames) {
        const float* from = base + i;
        __m128 s0 = _mm_loadu_ps(from), s1 = _mm_loadu_ps(from + 4), s2 = _mm_loadu_ps(from + 8);
        __m128 s3 = _mm_loadu_ps(from + 12), s4 = _mm_loadu_ps(from + 16), s5 = _mm_loadu_ps(from + 20);
        __m128 s6 = _mm_loadu_ps(from + 24), s7 = _mm_loadu_ps(from + 28);
        for (int32 k = first ? 1 : 0; k < count; ++k) {
            const float* source = sources[k] + i;
            // The step's lines four ahead: with 32 sources at once, cold ones came in sooner this way.
            __builtin_prefetch(source + 64);
            __builtin_prefetch(source + 80);
            s0 = _mm_add_ps(s0, _mm_loadu_ps(source));
            s1 = _mm_add_ps(s1, _mm_loadu_ps(source + 4));
            s2 = _mm_add_ps(s2, _mm_loadu_ps(source + 8));
            s3 = _mm_add_ps(s3, _mm_loadu_ps(source + 12));
            s4 = _mm_add_ps(s4, _mm_loadu_ps(source + 16));
            s5 = _mm_add_ps(s5, _mm_loadu_ps(source + 20));
            s6 = _mm_add_ps(s6, _mm_loadu_ps(source + 24));
            s7 = _mm_add_ps(s7, _mm_loadu_ps(source + 28));
        }
        float* to = target + i;
        _mm_storeu_ps(to, s0);
        _mm_storeu_ps(to + 4, s1);
        _mm_storeu_ps(to + 8, s2);
        _mm_storeu_ps(to + 12, s3);
        _mm_storeu_ps(to + 16, s4);
        _mm_storeu_ps(to + 20, s5);
        _mm_storeu_ps(to + 24, s6);
        _mm_storeu_ps(to + 28, s7);
    }
}

/// The runs of a stereo sum of `sources` sources.
int32 runsOf(int32 sources) noexcept {
    return (sources + AudioDestinationNode::kSumRun - 1) / AudioDestinationNode::kSumRun;
}

} // namespace

AudioDestinationNode::AudioSourceList::AudioSourceList(int32 entries)
    : SourceList(entries), mRuns(std::make_unique<RunSum[]>(static_cast<size_t>(std::max(runsOf(entries), 1)))) {
    // A buffer per run after the first; a destination that never sums more than one run never touches their frames.
    for (int32 run = 1; run < runsOf(entries); ++run)
        mRuns[static_cast<size_t>(run)].mPartial.reset(engine::AudioBuffer::create(kBufferFrames, 2));
    mEnds = std::make_unique<HeldEnd[]>(static_cast<size_t>(entries));
}

AudioDestinationNode::AudioDestinationNode(AudioDestination* destination)
    : DestinationIoBusNode(destination), mChannelCount(destinationChannels(destination)),
      mOutput(mChannelCount == 1 ? 1 : 2, kBufferFrames) {
    remakeSourceList();
}

std::unique_ptr<SourceList> AudioDestinationNode::makeSourceList(int32 entries) const {
    return std::make_unique<AudioSourceList>(entries);
}

AudioDestinationNode::~AudioDestinationNode() {
    delete mMeterNode;
}

void AudioDestinationNode::initialize() {
    DestinationIoBusNode::initialize();
    auto* destination = static_cast<AudioDestination*>(getObject());
    if (VuMeterAtom* meter = destination->getVuMeter()) {
        EngineObjectNode* node = meter->getOrCreateNode();
        ComponentNode* component = node != nullptr ? node->asComponentNode() : nullptr;
        if (component != mMeterNode) {
            delete mMeterNode;
            mMeterNode = component;
        }
        if (mMeterNode != nullptr) {
            mMeterNode->setParent(this);
            mMeterNode->connectInput(0, &mOutput);
            mMeterNode->refresh();
        }
    }
}

bool AudioDestinationNode::forgetChild(EngineObjectNode* child) {
    if (child != nullptr && child == mMeterNode) {
        mMeterNode = nullptr;
        return true;
    }
    return DestinationIoBusNode::forgetChild(child);
}

engine::Outport* AudioDestinationNode::getOutport(uint32 index) {
    return index == 0 ? &mOutput : nullptr;
}

engine::ProcessCallback AudioDestinationNode::getProcessCallback() {
    return engine::ProcessCallback::bind<&AudioDestinationNode::collectInputs>(this);
}

void AudioDestinationNode::deactivate() {
    DestinationIoBusNode::deactivate();
    silence();
}

void AudioDestinationNode::silence() noexcept {
    mOutput.buffer()->clear();
}

void AudioDestinationNode::sourceAdded(int32 index) {
    DestinationIoBusNode::sourceAdded(index);
    forgetEnds();
}

void AudioDestinationNode::sourceRemoved(int32 index) {
    DestinationIoBusNode::sourceRemoved(index);
    forgetEnds();
}

void AudioDestinationNode::forgetEnds() noexcept {
    AudioSourceList& list = audioSourceList();
    for (int32 run = 0; run < std::max(runsOf(list.mCapacity), 1); ++run)
        list.mRuns[static_cast<size_t>(run)].mEndsHeld = false;
}

void AudioDestinationNode::findEnds(int32 begin, int32 end, HeldEnd* out) const noexcept {
    // The sources ran on other processors, so their nodes, ports and buffers are in other caches, and each buffer is
    // found through a chain of dependent loads. Taken one source at a time, those misses follow one another (a
    // master of 256 tracks spent most of its block waiting on them); each stage is fetched ahead for the whole
    // range, so that the misses of a range overlap.
    for (int32 i = begin; i < end; ++i)
        __builtin_prefetch(sourceAt(i));
    for (int32 i = begin; i < end; ++i) {
        SourceIoBusNode* source = sourceAt(i);
        if (AudioSourceNode* audio = source != nullptr ? source->asAudioSource() : nullptr)
            __builtin_prefetch(audio->audioOutport());
    }
    for (int32 i = begin; i < end; ++i) {
        const AudioSourceNode* source = contributor(sourceAt(i));
        HeldEnd& held = out[i - begin];
        held.mAsked = source != nullptr && !source->bufferFollowsForwarding() ? source : nullptr;
        held.mBuffer = source != nullptr && held.mAsked == nullptr ? source->audioBuffer() : nullptr;
    }
}

int32 AudioDestinationNode::gatherRun(int32 run, const engine::AudioBuffer** out) const noexcept {
    AudioSourceList& list = audioSourceList();
    RunSum& sum = list.mRuns[static_cast<size_t>(run)];
    const int32 begin = run * kSumRun;
    const int32 count = std::min(begin + kSumRun, sourceCount()) - begin;
    HeldEnd* ends = &list.mEnds[static_cast<size_t>(begin)];
    // Read before the walk: a change during it is seen in the next block.
    const uint32 changes = engine::ProxyAudioOutport::forwardingChanges();
    if (!sum.mEndsHeld || sum.mEndsSeen != changes) {
        findEnds(begin, begin + count, ends);
        sum.mEndsSeen = changes;
        sum.mEndsHeld = true;
    }
    for (int32 k = 0; k < count; ++k) {
        out[k] = ends[k].mAsked != nullptr ? ends[k].mAsked->audioBuffer() : ends[k].mBuffer;
        if (out[k] != nullptr)
            __builtin_prefetch(out[k]);
    }
    return count;
}

const char* AudioDestinationNode::planDrift() const noexcept {
    AudioSourceList& list = audioSourceList();
    const uint32 changes = engine::ProxyAudioOutport::forwardingChanges();
    HeldEnd fresh[kSumRun];
    for (int32 run = 0; run < runsOf(sourceCount()); ++run) {
        const RunSum& sum = list.mRuns[static_cast<size_t>(run)];
        // A run not held at this count finds its ends afresh in this block.
        if (!sum.mEndsHeld || sum.mEndsSeen != changes)
            continue;
        const int32 begin = run * kSumRun;
        const int32 count = std::min(begin + kSumRun, sourceCount()) - begin;
        findEnds(begin, begin + count, fresh);
        for (int32 k = 0; k < count; ++k) {
            const HeldEnd& held = list.mEnds[static_cast<size_t>(begin + k)];
            if (held.mBuffer != fresh[k].mBuffer)
                return "held end's buffer";
            if (held.mAsked != fresh[k].mAsked)
                return "held end's asked source";
        }
    }
    return nullptr;
}

inline void AudioDestinationNode::checkPlan() const noexcept {
#if RT_ALLOCATION_TRAP
    if (blockPlanCheckEnabled())
        checkBlockPlan("AudioDestinationNode", this, planDrift());
#endif
}

bool AudioDestinationNode::sourcesSilent() const noexcept {
    if (mChannelCount == 0)
        return true;
    // A settled master asks this in every block: a run of sources at a time, as the sum.
    const engine::AudioBuffer* buffers[kSumRun];
    for (int32 run = 0; run < runsOf(sourceCount()); ++run) {
        const int32 count = gatherRun(run, buffers);
        for (int32 k = 0; k < count; ++k) {
            if (buffers[k] != nullptr && buffers[k]->bytesPerSample() == 4 && !buffers[k]->isConstantZero())
                return false;
        }
    }
    return true;
}

void AudioDestinationNode::collectInputs(engine::ProcessContext& context) noexcept {
    checkPlan();
    const int32 frames = std::min(context.mFrames, kBufferFrames);
    if (!hasSources() || mChannelCount == 0)
        silence();
    else if (mChannelCount == 1)
        sumMono(frames);
    else
        sumStereo(frames);
    if (mMeterNode != nullptr)
        mMeterNode->processCallback().invoke(context);
}

void AudioDestinationNode::sumMono(int32 frames) noexcept {
    engine::AudioBuffer& out = *mOutput.buffer();
    float* target = out.samples();
    bool first = true;
    const engine::AudioBuffer* buffers[kSumRun];
    for (int32 run = 0; run < runsOf(sourceCount()); ++run) {
        const int32 count = gatherRun(run, buffers);
        for (int32 k = 0; k < count; ++k) {
            const engine::AudioBuffer* buffer = buffers[k];
            if (buffer == nullptr || buffer->bytesPerSample() != 4)
                continue;
            if (first)
                out.setConstant(false);
            const int32 stride = buffer->frameStride();
            const float* samples = buffer->samples();
            const bool mono = buffer->channels() == 1;
            for (int32 j = 0; j < frames; ++j) {
                const float value = mono ? samples[j * stride] : (samples[j * stride] + samples[j * stride + 1]) * 0.5F;
                target[j] = first ? value : target[j] + value;
            }
            first = false;
        }
    }
    if (first)
        silence();
}

void AudioDestinationNode::sumStereo(int32 frames) noexcept {
    const int32 runs = runsOf(sourceCount());
    mSumFrames = frames;
    // Shared with the block's threads when it is shared: more runs than parts go to the parts in even groups.
    if (runs > 1)
        engine::ParallelComponentExecutor::runParts(std::min(runs, engine::ParallelComponentExecutor::kMaxParts),
                                                    &AudioDestinationNode::sumRunsPart, this);
    else
        sumRun(0);
    // Run 0 summed into the output; the later runs are added to it in run order.
    AudioSourceList& list = audioSourceList();
    bool first = !list.mRuns[0].mContributed;
    const engine::AudioBuffer* partials[kSumRun];
    for (int32 run = 1; run < runs; run += kSumRun) {
        const int32 count = std::min(runs - run, kSumRun);
        for (int32 k = 0; k < count; ++k) {
            const RunSum& sum = list.mRuns[static_cast<size_t>(run + k)];
            partials[k] = sum.mContributed ? sum.mPartial.get() : nullptr;
        }
        sumStereoSources(*mOutput.buffer(), partials, count, frames, first);
    }
    if (first)
        silence();
}

void AudioDestinationNode::sumRunsPart(void* node, int32 part, int32 parts) noexcept {
    auto& self = *static_cast<AudioDestinationNode*>(node);
    const int32 runs = runsOf(self.sourceCount());
    for (int32 run = runs * part / parts; run < runs * (part + 1) / parts; ++run)
        self.sumRun(run);
}

void AudioDestinationNode::sumRun(int32 run) noexcept {
    RunSum& sum = audioSourceList().mRuns[static_cast<size_t>(run)];
    engine::AudioBuffer& out = run == 0 ? *mOutput.buffer() : *sum.mPartial;
    const engine::AudioBuffer* buffers[kSumRun];
    const int32 count = gatherRun(run, buffers);
    bool first = true;
    sumStereoSources(out, buffers, count, mSumFrames, first);
    sum.mContributed = !first;
}

void AudioDestinationNode::sumStereoSources(engine::AudioBuffer& out, const engine::AudioBuffer* const* buffers,
                                            int32 count, int32 frames, bool& first) noexcept {
    // Full stereo sources, a render's usual case, go in one pass; any other form goes through the per-source adds,
    // which keep its rules (a constant adding only zeros or NaNs is skipped, the output takes the first one's form).
    if (count > 1 && frames > 0 && frames % kOnePassFrames == 0 && (first || !out.isConstant())) {
        const float* full[kSumRun];
        int32 taken = 0;
        bool plain = count <= kSumRun;
        for (int32 k = 0; k < count && plain; ++k) {
            const engine::AudioBuffer* buffer = buffers[k];
            if (buffer == nullptr || buffer->bytesPerSample() != 4 ||
                (buffer->channels() != 1 && buffer->channels() != 2))
                continue;
            plain = buffer->channels() == 2 && !buffer->isConstant();
            full[taken++] = buffer->samples();
        }
        // One contribution is a plain copy or add.
        if (plain && taken > 1) {
            addFullStereo(out.samples(), full, taken, frames, first);
            out.setConstant(false);
            first = false;
            return;
        }
    }
    for (int32 k = 0; k < count; ++k)
        sumStereoSource(out, buffers[k], frames, first);
}

void AudioDestinationNode::sumStereoSource(engine::AudioBuffer& out, const engine::AudioBuffer* buffer, int32 frames,
                                           bool& first) noexcept {
    if (buffer == nullptr || buffer->bytesPerSample() != 4)
        return;
    const auto count = static_cast<base::core::uint32>(frames);
    if (buffer->channels() == 1) {
        // Into both channels: the same values as a copy or an add of the source spread to stereo.
        if (first)
            engine::AudioBuffer::monoToStereo(out, *buffer, frames);
        else if (!buffer->isConstant() || !addsNothing(buffer->samples()[0]))
            engine::AudiobufferOperations::addStereoMono(out, out, *buffer, count);
    } else if (buffer->channels() != 2) {
        return;
    } else if (first) {
        out.copyFrom(*buffer, frames);
    } else {
        engine::AudiobufferOperations::addInPlace(out, *buffer, count);
    }
    first = false;
}

ChannelAudioDestinationNode::ChannelAudioDestinationNode(ChannelAudioDestination* destination)
    : AudioDestinationNode(destination) {}

TrackAudioDestinationNode::TrackAudioDestinationNode(TrackAudioDestination* destination)
    : ChannelAudioDestinationNode(destination) {}

MonitoringAudioDestinationNode::MonitoringAudioDestinationNode(MonitoringAudioDestination* destination)
    : AudioDestinationNode(destination) {}

MonitoringRouterAudioDestinationNode::MonitoringRouterAudioDestinationNode(
    MonitoringRouterAudioDestination* destination)
    : AudioDestinationNode(destination) {}

EngineHardwareAudioDestinationNode::EngineHardwareAudioDestinationNode(EngineHardwareAudioDestination* destination)
    : AudioDestinationNode(destination), mMonoMix(1, kBufferFrames), mStereoMix(2, kBufferFrames),
      mWritten(&outputBuffer()), mUseForCueAndPreview(destination->getShouldBeUsedForCueAndPreview()) {}

engine::AudioBuffer& EngineHardwareAudioDestinationNode::cueAndPreviewMix(int32 channels) noexcept {
    return channels == 1 ? *mMonoMix.buffer() : *mStereoMix.buffer();
}

void EngineHardwareAudioDestinationNode::initialize() {
    AudioDestinationNode::initialize();
    auto* destination = static_cast<EngineHardwareAudioDestination*>(getObject());
    const std::vector<base::core::uint8>& routing = destination->getChannelRouting();
    mChannels.fill(0);
    mRoutingCount = 0;
    if (routing.size() > static_cast<size_t>(kMaxChannels)) {
        logRouting("Routing: a hardware output's channel routing has more than 8 entries; the output writes nothing");
    } else {
        for (size_t i = 0; i < routing.size(); ++i)
            mChannels[i] = routing[i];
        mRoutingCount = static_cast<int32>(routing.size());
    }
    mHasChannels = mRoutingCount > 0;
}

void EngineHardwareAudioDestinationNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == EngineHardwareAudioDestination::kCueAndPreviewKey) {
        if (arguments != nullptr && arguments->count() > 0)
            mUseForCueAndPreview = arguments->boolAt(0);
        return;
    }
    AudioDestinationNode::setArguments(key, arguments);
}

EngineObjectNode* ChannelAudioDestination::createNode() {
    return new ChannelAudioDestinationNode(this);
}

EngineObjectNode* TrackAudioDestination::createNode() {
    return new TrackAudioDestinationNode(this);
}

EngineObjectNode* MonitoringAudioDestination::createNode() {
    return new MonitoringAudioDestinationNode(this);
}

EngineObjectNode* MonitoringRouterAudioDestination::createNode() {
    return new MonitoringRouterAudioDestinationNode(this);
}

EngineObjectNode* EngineHardwareAudioDestination::createNode() {
    return new EngineHardwareAudioDestinationNode(this);
}

void EngineHardwareAudioDestination::setShouldBeUsedForCueAndPreview(bool value) {
    EngineHardwareAudioDestinationBase::setShouldBeUsedForCueAndPreview(value);
    postToNode(this, kCueAndPreviewKey, engine::Arguments::ofBool(value));
}

} // namespace vnl::core
