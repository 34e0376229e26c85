#include "engine/slave/model/atoms/DelayAtoms.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/processor/FixedDelayProcessor.h"
#include "engine/core/processor/GenericPdcDelayProcessor.h"
#include "engine/slave/model/atoms/DelayProcessors.h"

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
    sendArgumentsToNode(engine::FixedDelayProcessor::kDelayKey, delayArguments(value));
}

void DelayCompensationAtom::configurationSent() {
    sendArgumentsToNode(engine::FixedDelayProcessor::kDelayKey, delayArguments(getCompensationDelay()));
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

const engine::ProcessorCreatorSingletonBase* FixedDelayAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<FixedDelayAtomProcessor>::instance();
}

} // namespace vnl::common_atoms
