/*
 * Connects four core atoms to processors that only carry ports. Each getProcessorCreator returns
 * the address of a singleton creator, one per processor class, so the atoms own nothing here and
 * callers must not delete the result. The choice is fixed by the atom's class and reads no atom
 * state.
 */
#include "engine/slave/model/atoms/PortHolderAtoms.h"

#include "engine/slave/model/atoms/PortHolderProcessors.h"

namespace vnl::core {

const engine::ProcessorCreatorSingletonBase* SharedResourceAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<SharedResourceAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* SourceOrDestinationAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<SourceOrDestinationAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* DeviceInputProxyAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<DeviceInputProxyAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* DeviceOutputProxyAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<DeviceOutputProxyAtomProcessor>::instance();
}

} // namespace vnl::core
