/*
 * Connects the metronome's model settings to its processor. createNode copies the current settings
 * into a new node; after that each setter stores its value in the base class and sends it under
 * one of the processor's keys. MetronomeNode::setArguments passes key and record on unchanged, so
 * the key numbers are those of MetronomeProcessor.
 */
#include "engine/slave/model/transport/Metronome.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/Engine.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/slave/model/transport/TransportNode.h"

namespace vnl::core {

using base::core::int32;

MetronomeNode::MetronomeNode(Component* metronome, double sampleRate, bool enabled, double level, bool playTicks,
                             int32 delay)
    : ComponentNode(metronome),
      mProcessor(std::make_unique<MetronomeProcessor>(sampleRate, 2, TransportNode::kMaxFrames)) {
    // Set directly rather than by keyed arguments, so the processor holds the model's values
    // before the node is returned from createNode.
    mProcessor->setEnabled(enabled);
    mProcessor->setLevel(level);
    mProcessor->setPlayTicks(playTicks);
    mProcessor->setDelay(delay);
}

void MetronomeNode::setArguments(int32 key, engine::Arguments* arguments) {
    mProcessor->setArguments(key, arguments);
}

EngineObjectNode* Metronome::createNode() {
    engine::Engine* current = engine::currentEngine();
    // The click buffers are computed for this rate when the node is built. With no current engine,
    // or a rate that is not above 0, 48000 is used, so the rate passed on is always positive.
    const double rate = current != nullptr && current->context().mSampleRate > 0.0 ? current->context().mSampleRate
                                                                                   : 48000.0;
    return new MetronomeNode(this, rate, getMetronomeEnabled(), getLevel(), getPlayTicks(), getTimeAlignmentDelay());
}

void Metronome::setMetronomeEnabled(bool value) {
    MetronomeBase::setMetronomeEnabled(value);
    sendArgumentsToNode(MetronomeProcessor::kEnabledKey, engine::Arguments::ofBool(value));
}

void Metronome::setLevel(double value) {
    MetronomeBase::setLevel(value);
    sendArgumentsToNode(MetronomeProcessor::kLevelKey, engine::Arguments::ofDouble(value));
}

void Metronome::setPlayTicks(bool value) {
    MetronomeBase::setPlayTicks(value);
    sendArgumentsToNode(MetronomeProcessor::kPlayTicksKey, engine::Arguments::ofBool(value));
}

void Metronome::setTimeAlignmentDelay(int32 value) {
    MetronomeBase::setTimeAlignmentDelay(value);
    sendArgumentsToNode(MetronomeProcessor::kDelayKey, engine::Arguments::ofInt(value));
}

} // namespace vnl::core
