#include "engine/slave/model/atoms/DelayAtoms.h"

#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/processor/ProcessorPortSupport.h"
#include "engine/core/processor/FixedDelayProcessor.h"
#include "engine/core/processor/GenericPdcDelayProcessor.h"
#include "engine/slave/model/atoms/DelayProcessors.h"

#include <algorithm>
#include <stdexcept>

namespace vnl::common_atoms {

namespace {

/// The record of a new compensation delay.
engine::Arguments* delayArguments(base::core::int32 frames) {
    return engine::Arguments::ofInt(frames);
}

} // namespace

const engine::ProcessorCreatorSingletonBase* DelayCompensationAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<DelayCompensationProcessor>::instance();
}

void DelayCompensationAtom::setCompensationDelay(base::core::int32 value) {
    DelayCompensationAtomBase::setCompensationDelay(value);
    sendDelayLines();
}

void DelayCompensationAtom::configurationSent() {
    sendDelayLines();
}

void DelayCompensationAtom::sendDelayLines() {
    if (getNode() == nullptr) {
        return;
    }
    const base::core::int32 frames = getCompensationDelay();
    if (frames > engine::FixedDelayProcessor::kMaxDelayFrames) {
        base::core::standardErrorStream().writeLine(base::core::StringBuilder()
                                                        .append("Compensation delay of ")
                                                        .append(frames)
                                                        .append(" frames limited to ")
                                                        .append(engine::FixedDelayProcessor::kMaxDelayFrames));
    }
    base::core::int32 channels = 0;
    try {
        channels = engine::audioChannelCount(buildPortLayouts()->mLayouts.mOutputs, 0, "DelayCompensationAtom");
    } catch (const std::invalid_argument&) {
        return; // no audio output: the node holds no delay processor either
    }
    // One line per processor the node holds, each sized for this delay on this thread.
    const base::core::int32 lines = supportsVoices() ? std::max(computeVoiceCount(), 1) : 1;
    sendArgumentsToNode(engine::FixedDelayProcessor::kDelayKey,
                        new engine::DelayLineArguments(frames, channels, lines));
}

const engine::ProcessorCreatorSingletonBase* BoolDelayCompensationAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<BoolDelayCompensationAtomProcessor>::instance();
}

void BoolDelayCompensationAtom::setCompensationDelay(base::core::int32 value) {
    BoolDelayCompensationAtomBase::setCompensationDelay(value);
    sendArgumentsToNode(BoolDelayCompensationAtomProcessor::kDelayKey, delayArguments(value));
}

void BoolDelayCompensationAtom::configurationSent() {
    sendArgumentsToNode(BoolDelayCompensationAtomProcessor::kDelayKey, delayArguments(getCompensationDelay()));
}

const engine::ProcessorCreatorSingletonBase* NoteDelayCompensationAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<NoteDelayCompensationAtomProcessor>::instance();
}

void NoteDelayCompensationAtom::setCompensationDelay(base::core::int32 value) {
    NoteDelayCompensationAtomBase::setCompensationDelay(value);
    sendArgumentsToNode(NoteDelayCompensationAtomProcessor::kDelayKey, delayArguments(value));
}

void NoteDelayCompensationAtom::configurationSent() {
    sendArgumentsToNode(NoteDelayCompensationAtomProcessor::kDelayKey, delayArguments(getCompensationDelay()));
}

const engine::ProcessorCreatorSingletonBase* IntDelayCompensationAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<IntDelayCompensationAtomProcessor>::instance();
}

void IntDelayCompensationAtom::setCompensationDelay(base::core::int32 value) {
    IntDelayCompensationAtomBase::setCompensationDelay(value);
    sendArgumentsToNode(IntDelayCompensationAtomProcessor::kDelayKey, delayArguments(value));
}

void IntDelayCompensationAtom::configurationSent() {
    sendArgumentsToNode(IntDelayCompensationAtomProcessor::kDelayKey, delayArguments(getCompensationDelay()));
}

const engine::ProcessorCreatorSingletonBase* FixedDelayAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<FixedDelayAtomProcessor>::instance();
}

} // namespace vnl::common_atoms
