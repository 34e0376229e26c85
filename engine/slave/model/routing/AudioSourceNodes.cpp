#include "engine/slave/model/routing/AudioSourceNodes.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/io/IoDevice.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/slave/model/ComponentNode.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/VantelEngine.h"
#include "engine/slave/model/analysis/VuMeterAtom.h"
#include "engine/slave/model/routing/AudioSource.h"
#include "engine/slave/model/routing/EngineHardwareAudioSource.h"
#include "engine/slave/model/routing/RoutingSupport.h"
#include "engine/slave/model/routing/SelectableAudioSource.h"

namespace vnl::core {

namespace {

constexpr int32 kBufferFrames = 1024;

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

SelectableAudioSourceNode::SelectableAudioSourceNode(SelectableAudioSource* source) noexcept
    : AudioSourceNode(source), mRecordingDelay(source->getAbsoluteDelayForRecordingCompensation()) {}

engine::Outport* SelectableAudioSourceNode::getOutport(uint32 index) {
    return index == 0 ? mInput : nullptr;
}

bool SelectableAudioSourceNode::connectInput(uint32, engine::Outport* source) {
    mInput = source;
    return true;
}

void SelectableAudioSourceNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == kRecordingDelayKey && arguments != nullptr && arguments->count() > 0)
        mRecordingDelay = arguments->intAt(0);
}

const engine::AudioBuffer* SelectableAudioSourceNode::audioBuffer() const noexcept {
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
    if (meter != mMeterNode) {
        delete mMeterNode;
        mMeterNode = meter;
    }
}

engine::Outport* EngineHardwareAudioSourceNode::getOutport(uint32 index) {
    return index == 0 ? &mOutput : nullptr;
}

const engine::AudioBuffer* EngineHardwareAudioSourceNode::audioBuffer() const noexcept {
    return mOutput.buffer();
}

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
        int32 map[2] = {-1, -1};
        if (mBusType == 0) {
            if (valid0)
                map[0] = map[1] = c0;
        } else if (mBusType == 1) {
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
    if (mMeterNode != nullptr)
        mMeterNode->processCallback().invoke(context);
}

} // namespace vnl::core
