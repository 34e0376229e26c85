/*
 * Links three atoms to the processors that carry their ports: each override returns the address of
 * a singleton shared by all atoms of that type, so the caller borrows the pointer and must not
 * delete it.
 */
#include "engine/slave/model/atoms/CommonPortHolderAtoms.h"

#include "engine/slave/model/atoms/PortHolderProcessors.h"

namespace vnl::common_atoms {

const engine::ProcessorCreatorSingletonBase* GainComputerAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<GainComputerAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* IdenticalPortsAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<IdenticalPortsAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* AbstractFftAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<AbstractFftAtomProcessor>::instance();
}

} // namespace vnl::common_atoms
