/*
 * Hands a modulation source's buffer to the parameter that asks for it, through a delay line when
 * a delay is set, and carries model changes to the node that does this. Setters on the model store
 * the value and wrap it in a record, which setArguments() applies on the node. The source node
 * links itself through setSourceNode(); without that link both signal methods return null.
 */
#include "engine/slave/model/modulation/DeviceModulationMapping.h"

#include "engine/core/core/NodeManager.h"
#include "engine/slave/model/modulation/ModulationSourceAtom.h"
#include "engine/slave/model/parameter/ValueAtomNode.h"

#include <algorithm>
#include <memory>

namespace vnl::core {

namespace {

/// The buffer at the end of `outport`'s chain, or null.
const engine::AudioBuffer* audioBufferOf(engine::Outport* outport) noexcept {
    auto* audio = dynamic_cast<engine::AudioOutport*>(outport);
    return audio != nullptr ? audio->chainEndAudioBuffer() : nullptr;
}

} // namespace

DeviceModulationMappingNode::DeviceModulationMappingNode(DeviceModulationMapping* mapping)
    : ParameterModulationNode(mapping), mAmount(static_cast<float>(mapping->getAmount())),
      mPolyphonic(mapping->getIsPolyphonic()), mDelay(1, 0, std::max(mapping->getRelativeDelay(), 0)) {
    mDelay.setKeepRunning(true);
}

engine::Arguments* DeviceModulationMappingNode::delayArguments(int32 frames) {
    // Out-of-range requests are limited, not refused: -5 becomes 0, and a value above
    // kMaxDelayFrames becomes kMaxDelayFrames.
    return new engine::DelayLineArguments(std::clamp(frames, 0, engine::FixedDelayProcessor::kMaxDelayFrames), 1, 1);
}

void DeviceModulationMappingNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (arguments == nullptr || arguments->count() < 1) {
        return;
    }
    switch (key) {
    case kAmountKey:
        mAmount = static_cast<float>(arguments->doubleAt(0));
        return;
    case kDelayKey:
        mDelay.setArguments(engine::FixedDelayProcessor::kDelayKey, arguments);
        return;
    case kPolyphonicKey:
        mPolyphonic = arguments->boolAt(0);
        // Forgetting the buffer makes the next modulationSignal() connect the delay line afresh,
        // as the source may now offer another one.
        mCachedSource = nullptr;
        if (auto* parameter = dynamic_cast<ValueAtomNode*>(getParent())) {
            parameter->modulationChanged();
        }
        return;
    default:
        return;
    }
}

void DeviceModulationMappingNode::removedFromGraph() {
    if (mSourceNode != nullptr) {
        // A source that lists this mapping already clears the link in its forgetChild(); the
        // assignment below covers one that does not.
        mSourceNode->forgetChild(this);
        mSourceNode = nullptr;
    }
    ParameterModulationNode::removedFromGraph();
}

const engine::AudioBuffer* DeviceModulationMappingNode::modulationSignal(engine::ProcessContext& context) noexcept {
    if (mSourceNode == nullptr) {
        return nullptr;
    }
    // Has to come before the port is read: with a polyphonic source, output 0 is a mean that this
    // call computes for the block.
    mSourceNode->updateMonoOutput(context);
    engine::Outport* outport = mSourceNode->getOutport(0);
    const engine::AudioBuffer* source = audioBufferOf(outport);
    if (source == nullptr) {
        return nullptr;
    }
    // A single-voice source is reconnected only when its buffer differs from the last one; a
    // source that runs voices is reconnected on each call.
    if (source != mCachedSource || mSourceNode->runsVoices()) {
        mCachedSource = source;
        mDelay.connectInput(0, outport);
    }
    // The line holds one channel: a signal of more channels is handed on as it is (the parameter refuses it).
    if (mDelay.delay() == 0 || source->channels() != 1) {
        return source;
    }
    mDelay.getProcessCallback().invoke(context);
    return audioBufferOf(mDelay.getOutport(0));
}

const engine::AudioBuffer* DeviceModulationMappingNode::voiceModulationSignal(int32 voice) noexcept {
    return mSourceNode != nullptr ? audioBufferOf(mSourceNode->voiceSourceOutport(voice)) : nullptr;
}

// ---- Model

EngineObjectNode* DeviceModulationMapping::createNode() {
    return new DeviceModulationMappingNode(this);
}

void DeviceModulationMapping::sendArgumentsToNode(int32 key, engine::Arguments* arguments) {
    // Takes the record at once, so the early return frees it; release() hands it over only when
    // there is a manager to receive it.
    std::unique_ptr<engine::Arguments> owned(arguments);
    engine::NodeManager* manager = engine::currentNodeManager();
    if (getNode() == nullptr || manager == nullptr) {
        return;
    }
    manager->setArguments(getNode(), key, owned.release());
}

void DeviceModulationMapping::setAmount(double value) {
    DeviceModulationMappingBase::setAmount(value);
    sendArgumentsToNode(DeviceModulationMappingNode::kAmountKey, engine::Arguments::ofDouble(value));
}

void DeviceModulationMapping::setRelativeDelay(int32 value) {
    DeviceModulationMappingBase::setRelativeDelay(value);
    // Checked here as well as in sendArgumentsToNode(), because building this record allocates a
    // delay line that would be thrown away at once. A value of -5 stays -5 in the model, while the
    // node receives 0.
    if (getNode() != nullptr && engine::currentNodeManager() != nullptr) {
        sendArgumentsToNode(DeviceModulationMappingNode::kDelayKey,
                            DeviceModulationMappingNode::delayArguments(std::max(value, 0)));
    }
}

void DeviceModulationMapping::setIsPolyphonic(bool value) {
    DeviceModulationMappingBase::setIsPolyphonic(value);
    sendArgumentsToNode(DeviceModulationMappingNode::kPolyphonicKey, engine::Arguments::ofBool(value));
}

} // namespace vnl::core
