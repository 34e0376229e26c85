#include "engine/slave/model/routing/AudioDestinationNodes.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ParallelComponentExecutor.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"
#include "engine/slave/model/ComponentNode.h"
#include "engine/slave/model/analysis/VuMeterAtom.h"
#include "engine/slave/model/routing/AudioDestination.h"
#include "engine/slave/model/routing/AudioSource.h"
#include "engine/slave/model/routing/AudioSourceNodes.h"
#include "engine/slave/model/routing/ChannelAudioDestination.h"
#include "engine/slave/model/routing/EngineHardwareAudioDestination.h"
#include "engine/slave/model/routing/MonitoringAudioDestination.h"
#include "engine/slave/model/routing/RoutingSupport.h"
#include "engine/slave/model/routing/TrackAudioDestination.h"

#include <algorithm>
#include <emmintrin.h>

namespace vnl::core {

namespace {

constexpr int32 kBufferFrames = 1024;

/// A stereo sum of at least this many sources, and at most kMaxSplitSources, is split in a shared block.
constexpr int32 kMinSplitSources = 32;
/// The most sources of a split sum: their buffers are gathered into an array on the stack of the splitting thread.
constexpr int32 kMaxSplitSources = 1024;
/// The fewest frames of one part, a multiple of kPartAlignment.
constexpr int32 kMinPartFrames = 16;
/// Parts start on multiples of this many frames: 64 bytes of stereo floats, so no two parts write one cache line
/// of an output that starts on one.
constexpr int32 kPartAlignment = 8;
/// Sources fetched ahead at a time.
constexpr int32 kSumRun = 32;

/// The output form of a sum in parts.
enum SplitForm : int32 { kNoContribution = 0, kConstantSum = 1, kFullSum = 2 };

/// The add kernel skips a constant operand whose values are all zero or NaN: a sum in parts does the same.
bool addsNothing(float value) noexcept {
    return !(value < 0.0F || value > 0.0F);
}

/// Frames [begin, end) of a stereo sum: `value(f, c)` copied into `target` or added to it (`target` + value),
/// four floats at a time (ranges are whole groups).
template <class Values> void sumRange(float* target, int32 begin, int32 end, bool copy, Values values) noexcept {
    for (int32 f = begin; f < end; f += 2) {
        const __m128 in = values(f);
        float* out = target + 2 * f;
        _mm_storeu_ps(out, copy ? in : _mm_add_ps(_mm_loadu_ps(out), in));
    }
}

int32 destinationChannels(const AudioDestination* destination) noexcept {
    const AudioBusType* type = destination->getAudioBusType();
    return audioBusChannelCount(type != nullptr ? type->getOrdinal() : -1);
}

/// The buffer of `node` when it contributes to a sum in this block, else null.
const engine::AudioBuffer* contribution(SourceIoBusNode* node) noexcept {
    AudioSourceNode* source = node != nullptr ? node->asAudioSource() : nullptr;
    if (source == nullptr || !source->isActive())
        return nullptr;
    return source->audioBuffer();
}

/// The contributions of entries [begin, end) of `node`, into `out`. The sources ran on other processors, so their
/// nodes, ports and buffers are in other caches, and each buffer is found through a chain of dependent loads. Taken
/// one source at a time, those misses follow one another (a master of 256 tracks spent most of its block waiting on
/// them); each stage is fetched ahead for the whole range, so that the misses of a range overlap.
void gatherContributions(const DestinationIoBusNode& node, int32 begin, int32 end,
                         const engine::AudioBuffer** out) noexcept {
    for (int32 i = begin; i < end; ++i)
        __builtin_prefetch(node.sourceAt(i));
    for (int32 i = begin; i < end; ++i) {
        SourceIoBusNode* source = node.sourceAt(i);
        if (AudioSourceNode* audio = source != nullptr ? source->asAudioSource() : nullptr)
            __builtin_prefetch(audio->audioOutport());
    }
    for (int32 i = begin; i < end; ++i) {
        out[i - begin] = contribution(node.sourceAt(i));
        if (out[i - begin] != nullptr)
            __builtin_prefetch(out[i - begin]);
    }
}

} // namespace

AudioDestinationNode::AudioDestinationNode(AudioDestination* destination)
    : DestinationIoBusNode(destination), mChannelCount(destinationChannels(destination)),
      mOutput(mChannelCount == 1 ? 1 : 2, kBufferFrames), mScratch(2, kBufferFrames) {}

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

bool AudioDestinationNode::sourcesSilent() const noexcept {
    if (mChannelCount == 0)
        return true;
    // A settled master asks this in every block: a run of sources at a time, as the sum.
    const engine::AudioBuffer* run[kSumRun];
    for (int32 start = 0; start < sourceCount(); start += kSumRun) {
        const int32 end = std::min(start + kSumRun, sourceCount());
        gatherContributions(*this, start, end, run);
        for (int32 k = 0; k < end - start; ++k) {
            if (run[k] != nullptr && run[k]->bytesPerSample() == 4 && !run[k]->isConstantZero())
                return false;
        }
    }
    return true;
}

void AudioDestinationNode::collectInputs(engine::ProcessContext& context) noexcept {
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
    for (int32 i = 0; i < sourceCount(); ++i) {
        const engine::AudioBuffer* buffer = contribution(sourceAt(i));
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
    if (first)
        silence();
}

void AudioDestinationNode::sumStereo(int32 frames) noexcept {
    if (sourceCount() >= kMinSplitSources && sourceCount() <= kMaxSplitSources && frames % kPartAlignment == 0) {
        const int32 parts = std::min(engine::ParallelComponentExecutor::partThreads(), frames / kMinPartFrames);
        if (parts > 1) {
            sumStereoInParts(frames, parts);
            return;
        }
    }
    engine::AudioBuffer& out = *mOutput.buffer();
    bool first = true;
    // A run of sources at a time (gatherContributions); the sum keeps its order.
    const engine::AudioBuffer* run[kSumRun];
    for (int32 start = 0; start < sourceCount(); start += kSumRun) {
        const int32 end = std::min(start + kSumRun, sourceCount());
        gatherContributions(*this, start, end, run);
        for (int32 k = 0; k < end - start; ++k)
            sumStereoSource(out, run[k], frames, first);
    }
    if (first)
        silence();
}

void AudioDestinationNode::sumStereoInParts(int32 frames, int32 parts) noexcept {
    // Finding a source's buffer is a chain of loads from lines its track's processor wrote: gathered by source
    // ranges, those chains run on every thread at once, and each frame range then reads only the buffers.
    const engine::AudioBuffer* buffers[kMaxSplitSources];
    mSplitBuffers = buffers;
    mSplitFrames = frames;
    engine::ParallelComponentExecutor::runParts(parts, &AudioDestinationNode::gatherPart, this);
    engine::ParallelComponentExecutor::runParts(parts, &AudioDestinationNode::sumStereoPart, this);
    mSplitBuffers = nullptr;
    if (mSplitForm == kNoContribution)
        silence();
    else
        mOutput.buffer()->setConstant(mSplitForm == kConstantSum);
}

void AudioDestinationNode::gatherPart(void* node, int32 part, int32 parts) noexcept {
    auto& self = *static_cast<AudioDestinationNode*>(node);
    const int32 begin = self.sourceCount() * part / parts;
    const int32 end = self.sourceCount() * (part + 1) / parts;
    gatherContributions(self, begin, end, self.mSplitBuffers + begin);
}

void AudioDestinationNode::sumStereoPart(void* node, int32 part, int32 parts) noexcept {
    auto& self = *static_cast<AudioDestinationNode*>(node);
    const int32 frames = self.mSplitFrames;
    const int32 begin = frames * part / parts / kPartAlignment * kPartAlignment;
    const int32 end = part + 1 == parts ? frames : frames * (part + 1) / parts / kPartAlignment * kPartAlignment;
    float* target = self.mOutput.buffer()->samples();
    bool first = true;
    bool full = false;
    // A run at a time, as sumStereo; a buffer's samples sit right behind its header, so the part's frames are
    // fetched with it.
    for (int32 start = 0; start < self.sourceCount(); start += kSumRun) {
        const int32 count = std::min(kSumRun, self.sourceCount() - start);
        const engine::AudioBuffer* const* run = self.mSplitBuffers + start;
        for (int32 k = 0; k < count; ++k) {
            if (run[k] != nullptr) {
                __builtin_prefetch(run[k]);
                __builtin_prefetch(run[k]->samples() + 2 * begin);
            }
        }
        for (int32 k = 0; k < count; ++k) {
            const engine::AudioBuffer* buffer = run[k];
            if (buffer == nullptr || buffer->bytesPerSample() != 4 || (buffer->channels() != 1 && buffer->channels() != 2))
                continue;
            const float* in = buffer->samples();
            const bool copy = first;
            first = false;
            if (buffer->isConstant()) {
                const float left = in[0];
                const float right = buffer->channels() == 2 ? in[1] : in[0];
                if (!copy && addsNothing(left) && addsNothing(right))
                    continue;
                const __m128 pair = _mm_setr_ps(left, right, left, right);
                sumRange(target, begin, end, copy, [pair](int32) { return pair; });
            } else if (buffer->channels() == 2) {
                full = true;
                sumRange(target, begin, end, copy, [in](int32 f) { return _mm_loadu_ps(in + 2 * f); });
            } else {
                full = true;
                sumRange(target, begin, end, copy, [in](int32 f) {
                    const __m128 values = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + f)));
                    return _mm_unpacklo_ps(values, values);
                });
            }
        }
    }
    if (part == 0)
        self.mSplitForm = first ? kNoContribution : full ? kFullSum : kConstantSum;
}

void AudioDestinationNode::sumStereoSource(engine::AudioBuffer& out, const engine::AudioBuffer* buffer, int32 frames,
                                           bool& first) noexcept {
    if (buffer == nullptr || buffer->bytesPerSample() != 4)
        return;
    if (buffer->channels() == 1) {
        engine::AudioBuffer::monoToStereo(*mScratch.buffer(), *buffer, frames);
        buffer = mScratch.buffer();
    } else if (buffer->channels() != 2) {
        return;
    }
    if (first)
        out.copyFrom(*buffer, frames);
    else
        engine::AudiobufferOperations::addInPlace(out, *buffer, static_cast<base::core::uint32>(frames));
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
