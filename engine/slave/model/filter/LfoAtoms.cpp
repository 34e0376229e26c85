/*
 * Names the processor that runs each LFO atom and forwards two LFO settings: a setter stores the
 * value through its base, then sends it under a key that LfoAtomProcessor::setArguments decodes.
 */
#include "engine/slave/model/filter/LfoAtoms.h"

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/filter/LfoProcessors.h"

namespace vnl::common_atoms {

const engine::ProcessorCreatorSingletonBase* LfoAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<LfoAtomProcessor>::instance();
}

void LfoAtom::setBipolar(bool value) {
    LfoAtomBase::setBipolar(value);
    // The stored value serves a processor built later, whose constructor reads the atom; the
    // message is for one that already exists.
    sendArgumentsToNode(kBipolarKey, engine::Arguments::ofBool(value));
}

void LfoAtom::setTransportTimeAlignmentDelay(base::core::int32 value) {
    LfoAtomBase::setTransportTimeAlignmentDelay(value);
    sendArgumentsToNode(kAlignmentDelayKey, engine::Arguments::ofInt(value));
}

const engine::ProcessorCreatorSingletonBase* MultiphaseLfoAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<MultiphaseLfoAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* TriangleLfoAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<TriangleLfoProcessor>::instance();
}

} // namespace vnl::common_atoms
