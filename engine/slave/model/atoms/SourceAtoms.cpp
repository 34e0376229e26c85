/*
 * Connects the noise, sine oscillator and frequency shifter atoms to their processors through
 * shared creators, and passes changes of the oscillator's quality flag on to its node.
 */
#include "engine/slave/model/atoms/SourceAtoms.h"

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/atoms/SourceProcessors.h"

namespace vnl::common_atoms {

const engine::ProcessorCreatorSingletonBase* NoiseAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<NoiseProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* SineOscillatorAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<SineOscillatorProcessor>::instance();
}

void SineOscillatorAtom::setHighQuality(bool value) {
    // The stored flag serves processors constructed later, which read it from the atom; the
    // message below serves the node.
    SineOscillatorAtomBase::setHighQuality(value);
    sendArgumentsToNode(SineOscillatorProcessor::kHighQualityKey, engine::Arguments::ofBool(value));
}

const engine::ProcessorCreatorSingletonBase* FrequencyShifterAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<FrequencyShifterAtomProcessor>::instance();
}

} // namespace vnl::common_atoms
