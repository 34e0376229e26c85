/*
 * Delivers the audio of model sources through audioBuffer(): a selectable source hands on the
 * buffer at the end of its input's chain, a send does the same unless a listed mixer is muted, and
 * a hardware input owns a buffer that readInputs() has to fill in each block before it is read.
 * Constructors and initialize() copy the model's state into the nodes; later edits of a send's
 * mute list arrive through the node manager as addChild, removeChild and childrenChanged.
 * Activation, and a selectable source's reconnection, count as forwarding changes because a
 * destination may keep a buffer between blocks.
 */
#include "engine/slave/model/routing/AudioSourceNodes.h"

#include "base/core/Assert.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/NodeManager.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/include/engine/event/EventBuffer.h"
#include "engine/core/io/IoDevice.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/slave/model/ComponentNode.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/VantelEngine.h"
#include "engine/slave/model/analysis/VuMeterAtom.h"
#include "engine/slave/model/mixer/TrackMixerModule.h"
#include "engine/slave/model/routing/AudioSource.h"
#include "engine/slave/model/routing/EngineHardwareAudioSource.h"
#include "engine/slave/model/routing/RoutingSupport.h"
#include "engine/slave/model/routing/SelectableAudioSource.h"
#include "engine/slave/model/routing/SendAudioSource.h"

#include <algorithm>
#include <cstring>

namespace vnl::core {

namespace {

// Also the longest block readInputs() accepts; a longer one is delivered as silence.
constexpr int32 kBufferFrames = 1024;

// A source without a bus type gives -1, which audioBusChannelCount() turns into 0 channels and
// readInputs() into silence.
int32 busOrdinal(const AudioSource* source) noexcept {
    const AudioBusType* type = source->getAudioBusType();
    return type != nullptr ? type->getOrdinal() : -1;
}

/// The node of `meter` as a component node fed by `output`, or null.
ComponentNode* attachMeter(VuMeterAtom* meter, engine::Outport* output) {
    if (meter == nullptr)
        return nullptr;
    EngineObjectNode* node = meter->getOrCreateNode();
    ComponentNode* component = node != nullptr ? node->asComponentNode() : nullptr;
    if (component != nullptr) {
        component->connectInput(0, output);
        component->refresh();
    }
    return component;
}

} // namespace

AudioSourceNode::AudioSourceNode(AudioSource* source) noexcept
    : SourceIoBusNode(source), mChannelCount(audioBusChannelCount(busOrdinal(source))) {}

int32 AudioSourceNode::recordingDelay(int32, int32) const noexcept {
    return 0;
}

// Counted after the base has changed state. A destination sums active sources only, so without the
// count it could go on using a sum that lacks this source.
void AudioSourceNode::activate() {
    SourceIoBusNode::activate();
    engine::ProxyAudioOutport::noteForwardingChange();
}

void AudioSourceNode::deactivate() {
    SourceIoBusNode::deactivate();
    engine::ProxyAudioOutport::noteForwardingChange();
}

// The delay starts from the model's value here; later changes reach the node through
// setArguments().
SelectableAudioSourceNode::SelectableAudioSourceNode(SelectableAudioSource* source) noexcept
    : AudioSourceNode(source), mRecordingDelay(source->getAbsoluteDelayForRecordingCompensation()) {}

engine::Outport* SelectableAudioSourceNode::getOutport(uint32 index) {
    return index == 0 ? mInput : nullptr;
}

bool SelectableAudioSourceNode::connectInput(uint32, engine::Outport* source) {
    mInput = source;
    // bufferFollowsForwarding() is true for this node, so a destination may still hold the old
    // input's buffer until this count moves.
    engine::ProxyAudioOutport::noteForwardingChange();
    return true;
}

void SelectableAudioSourceNode::setArguments(int32 key, engine::Arguments* arguments) {
    // An empty or missing record leaves the last delay in place.
    if (key == kRecordingDelayKey && arguments != nullptr && arguments->count() > 0)
        mRecordingDelay = arguments->intAt(0);
}

const engine::AudioBuffer* SelectableAudioSourceNode::audioBuffer() const noexcept {
    // The cast is unchecked, so whatever is connected has to be an audio outport.
    return mInput != nullptr ? static_cast<const engine::AudioBuffer*>(mInput->chainEndBuffer()) : nullptr;
}

int32 SelectableAudioSourceNode::recordingDelay(int32, int32) const noexcept {
    return mRecordingDelay;
}

EngineHardwareAudioSourceNode::EngineHardwareAudioSourceNode(EngineHardwareAudioSource* source)
    : AudioSourceNode(source), mOutput(2, kBufferFrames) {}

EngineHardwareAudioSourceNode::~EngineHardwareAudioSourceNode() {
    delete mMeterNode;
}

void EngineHardwareAudioSourceNode::initialize() {
    AudioSourceNode::initialize();
    auto* source = static_cast<EngineHardwareAudioSource*>(getObject());
    const std::vector<base::core::uint8>& routing = source->getChannelRouting();
    // Reset first, so that a refused or empty routing leaves no channels from an earlier
    // initialize() behind.
    mChannels.fill(0);
    mHasChannels = false;
    if (routing.size() > static_cast<size_t>(kMaxChannels)) {
        logRouting("Routing: a hardware input's channel routing has more than 8 entries; the input stays silent");
    } else {
        for (size_t i = 0; i < routing.size(); ++i)
            mChannels[i] = routing[i];
        mHasChannels = !routing.empty();
    }
    mBusType = busOrdinal(source);
    ComponentNode* meter = attachMeter(source->getVuMeter(), &mOutput);
    // Initializing again may return the node already held; only a different one replaces it,
    // otherwise the node just attached would be deleted.
    if (meter != mMeterNode) {
        delete mMeterNode;
        mMeterNode = meter;
    }
    if (mMeterNode != nullptr)
        mMeterNode->setParent(this);
}

// Drops the pointer without deleting, since the node manager is already deleting the meter node;
// the destructor would otherwise delete it a second time.
bool EngineHardwareAudioSourceNode::forgetChild(EngineObjectNode* child) {
    if (child != nullptr && child == mMeterNode) {
        mMeterNode = nullptr;
        return true;
    }
    return AudioSourceNode::forgetChild(child);
}

engine::Outport* EngineHardwareAudioSourceNode::getOutport(uint32 index) {
    return index == 0 ? &mOutput : nullptr;
}

const engine::AudioBuffer* EngineHardwareAudioSourceNode::audioBuffer() const noexcept {
    return mOutput.buffer();
}

// With input latency 128, output latency 256, `first` 64 and `second` 10, a hardware device gives
// 128 + 10 + 64 + 256 = 458 frames, any other device 138. With compensation off, or with no engine
// or device, the result is 64.
int32 EngineHardwareAudioSourceNode::recordingDelay(int32 first, int32 second) const noexcept {
    if (!VantelDocument::compensatesLatencyForAudioRecording())
        return first;
    VantelEngine* engine = VantelEngine::current();
    engine::IoDevice* device = engine != nullptr ? engine->device() : nullptr;
    if (device == nullptr)
        return first;
    int32 delay = device->inputLatency() + second;
    if (device->isHardware())
        delay += first + device->outputLatency();
    return delay;
}

// Picks a device input for each of the two buffer channels, then reads or clears the buffer, so no
// audio from the previous block is left in it.
void EngineHardwareAudioSourceNode::readInputs(engine::IoDevice* device, engine::ProcessContext& context) noexcept {
    engine::AudioBuffer& buffer = *mOutput.buffer();
    buffer.setConstant(false);
    bool read = false;
    if (mHasChannels && device != nullptr && context.mFrames <= buffer.maxFrames()) {
        const int32 inputs = device->inputChannelCount();
        const int32 c0 = mChannels[0];
        const int32 c1 = mChannels[1];
        const bool valid0 = c0 >= 0 && c0 < inputs;
        const bool valid1 = c1 >= 0 && c1 < inputs;
        // -1 means no input was found. The branches below set both entries or neither, which is
        // why testing map[0] alone is enough later.
        int32 map[2] = {-1, -1};
        if (mBusType == 0) {
            if (valid0)
                map[0] = map[1] = c0;
        } else if (mBusType == 1) {
            // A stereo pair with one unusable side plays the usable one on both channels. With 4
            // device inputs, channels {2, 9} become {2, 2} and {9, 1} become {1, 1}.
            if (valid0) {
                map[0] = c0;
                map[1] = valid1 ? c1 : c0;
            } else if (valid1) {
                map[0] = map[1] = c1;
            }
        }
        // Any other bus type ("unsupported") is a silent bus.
        if (map[0] >= 0) {
            device->readInputs(buffer, map, 2, context.mFrames, context.mBlockOffset);
            read = true;
        }
    }
    if (!read)
        buffer.clear();
    // The meter runs after the buffer is final, and in silent blocks too, so it measures what this
    // block delivers.
    if (mMeterNode != nullptr)
        mMeterNode->processCallback().invoke(context);
}

} // namespace vnl::core

namespace vnl::core {

namespace {

void unknownChildType(int32 line) {
    base::core::abortWithMessage("Illegal state: Unknown child type", "engine/slave/model/routing/SendAudioSource",
                                 line);
}

/// Whether the mute state output of the mixer node `mixer` (output 2) says muted in this block.
bool mutedNow(EngineObjectNode* mixer) noexcept {
    // No mixer node, no output 2 or no event in the block all count as not muted.
    engine::Outport* mute = mixer != nullptr ? mixer->getOutport(2) : nullptr;
    const auto* events = mute != nullptr ? static_cast<const engine::EventBufferBase*>(mute->chainEndBuffer())
                                         : nullptr;
    if (events == nullptr || events->isEmpty())
        return false;
    // Only the first event of the block is looked at; a later change within the same block does
    // not count here. The slot is raw storage, hence the copy into a typed event.
    engine::BoolEvent first;
    std::memcpy(&first, events->slot(0), sizeof(first));
    return first.mValue;
}

} // namespace

SendAudioSourceNode::SendAudioSourceNode(SendAudioSource* source) noexcept : AudioSourceNode(source) {}

void SendAudioSourceNode::initialize() {
    AudioSourceNode::initialize();
    auto* source = static_cast<SendAudioSource*>(getObject());
    mMuteSourceCount = 0;
    // Mixers beyond the first 64 are not watched and cannot silence the send.
    const int32 count = std::min(source->getTrackMixersToMuteFromCount(), kMaxMuteSources);
    for (int32 i = 0; i < count; ++i) {
        EngineObject* mixer = source->getTrackMixersToMuteFrom(i);
        // A mixer without a node keeps its place as a null entry, so the indexes here match the
        // model's list; mutedNow() treats null as not muted.
        mMuteSources[static_cast<size_t>(mMuteSourceCount++)] = mixer != nullptr ? mixer->getNode() : nullptr;
    }
}

engine::Outport* SendAudioSourceNode::getOutport(uint32 index) {
    return index == 0 ? mInput : nullptr;
}

bool SendAudioSourceNode::connectInput(uint32, engine::Outport* source) {
    // No forwarding change is counted: bufferFollowsForwarding() is false, so the buffer is not
    // one to keep between blocks.
    mInput = source;
    return true;
}

void SendAudioSourceNode::addChild(int32 list, engine::EngineObjectNode* child, int64 index) {
    if (list != SendAudioSource::kMuteSourcesList)
        unknownChildType(106);
    // A full list ignores the new mixer; the shift below needs one free slot.
    if (mMuteSourceCount >= kMaxMuteSources)
        return;
    const int32 at = static_cast<int32>(std::clamp<int64>(index, 0, mMuteSourceCount));
    // Shifts from the back so that no entry is overwritten before it has moved. Inserting at 1
    // into 3 entries moves 1 and 2 to 2 and 3, then fills 1.
    std::copy_backward(mMuteSources.begin() + at, mMuteSources.begin() + mMuteSourceCount,
                       mMuteSources.begin() + mMuteSourceCount + 1);
    mMuteSources[static_cast<size_t>(at)] = static_cast<EngineObjectNode*>(child);
    ++mMuteSourceCount;
}

// Removes by position alone; the child pointer is ignored, so the index must be that of the node's
// list. Removing 1 of 4 moves entries 2 and 3 down and nulls slot 3.
void SendAudioSourceNode::removeChild(int32 list, engine::EngineObjectNode*, int64 index) {
    if (list != SendAudioSource::kMuteSourcesList)
        unknownChildType(118);
    if (index < 0 || index >= mMuteSourceCount)
        return;
    std::copy(mMuteSources.begin() + index + 1, mMuteSources.begin() + mMuteSourceCount,
              mMuteSources.begin() + index);
    --mMuteSourceCount;
    mMuteSources[static_cast<size_t>(mMuteSourceCount)] = nullptr;
}

// Empties the list without reading the model again, which fits its use by
// clearTrackMixersToMuteFrom().
void SendAudioSourceNode::childrenChanged(int32 list) {
    if (list != SendAudioSource::kMuteSourcesList)
        unknownChildType(131);
    mMuteSources.fill(nullptr);
    mMuteSourceCount = 0;
}

// Asks each listed mixer in turn and stops at the first muted one, so a single muted mixer
// silences the whole send.
const engine::AudioBuffer* SendAudioSourceNode::audioBuffer() const noexcept {
    for (int32 i = 0; i < mMuteSourceCount; ++i) {
        if (mutedNow(mMuteSources[static_cast<size_t>(i)]))
            return engine::AudioOutport::silence(2).buffer();
    }
    return mInput != nullptr ? static_cast<const engine::AudioBuffer*>(mInput->chainEndBuffer()) : nullptr;
}

EngineObjectNode* SendAudioSource::createNode() {
    return new SendAudioSourceNode(this);
}

// Without a node, a manager or a node for the mixer, only the model list changes; a node
// initialized later reads the list itself.
void SendAudioSource::insertTrackMixersToMuteFrom(TrackMixerModule* item, int32 index) {
    SendAudioSourceBase::insertTrackMixersToMuteFrom(item, index);
    engine::NodeManager* manager = engine::currentNodeManager();
    auto* mixer = static_cast<EngineObject*>(item);
    if (manager != nullptr && getNode() != nullptr && mixer != nullptr && mixer->getNode() != nullptr)
        manager->addChild(getNode(), kMuteSourcesList, mixer->getNode(), index);
}

void SendAudioSource::removeTrackMixersToMuteFrom(TrackMixerModule* item, int32 index) {
    engine::NodeManager* manager = engine::currentNodeManager();
    auto* mixer = static_cast<EngineObject*>(item);
    // The node is told only when both ends have nodes, the same condition as on insertion.
    if (manager != nullptr && getNode() != nullptr && mixer != nullptr && mixer->getNode() != nullptr)
        manager->removeChild(getNode(), kMuteSourcesList, mixer->getNode(), index);
    SendAudioSourceBase::removeTrackMixersToMuteFrom(item, index);
}

// Sends one notification for the whole list, where removing mixers singly would queue one per
// entry.
void SendAudioSource::clearTrackMixersToMuteFrom() {
    engine::NodeManager* manager = engine::currentNodeManager();
    if (manager != nullptr && getNode() != nullptr)
        manager->notifyChildrenChanged(getNode(), kMuteSourcesList);
    SendAudioSourceBase::clearTrackMixersToMuteFrom();
}

} // namespace vnl::core
