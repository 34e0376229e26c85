/*
 * Connects each atom to the processor that does its work: getProcessorCreator hands out the shared
 * creator singleton for the matching processor class. MuteAtom also has state to pass on, and
 * sends its invert flag to the node both when the flag is set and when configurationSent runs.
 */
#include "engine/slave/model/atoms/AudioChannelAtoms.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/processor/MuteProcessor.h"
#include "engine/slave/model/atoms/AudioChannelProcessors.h"

namespace vnl::common_atoms {

const engine::ProcessorCreatorSingletonBase* DeinterleaveAtom::getProcessorCreator() {
    // The creator is a singleton's instance, so the caller does not own the pointer; the same goes
    // for the other atoms.
    return &engine::ProcessorCreatorSingleton<DeinterleaveProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* InterleaveAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<InterleaveProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* MultiplexerAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<MultiplexerAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* MuteAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<MuteAtomProcessor>::instance();
}

void MuteAtom::setInvert(bool value) {
    MuteAtomBase::setInvert(value);
    // The processor passes audio while its control equals the pass value: an inverted mute passes on "true".
    sendArgumentsToNode(engine::MuteProcessor::kPassValueKey, engine::Arguments::ofBool(value));
}

void MuteAtom::configurationSent() {
    // Uses the same key and the same uninverted flag as setInvert; the two must stay alike, or a
    // mute would change its sense after new processors arrive.
    sendArgumentsToNode(engine::MuteProcessor::kPassValueKey, engine::Arguments::ofBool(getInvert()));
}

const engine::ProcessorCreatorSingletonBase* StereoWidthAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<StereoWidthAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* VelocityAmpMultiplierAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<VelocityAmpMultiplierAtomProcessor>::instance();
}

} // namespace vnl::common_atoms
