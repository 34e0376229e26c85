/*
 * Ties the three concrete lookup-table atoms to their processor classes by returning the shared
 * creator of each. The indexed atom also sets a minimum table width, which the inherited table
 * update checks before sending.
 */
#include "engine/slave/model/atoms/LookupTableAtoms.h"

#include "engine/slave/model/atoms/LookupTableProcessors.h"

namespace vnl::common_atoms {

const engine::ProcessorCreatorSingletonBase* ContinuousLookupTableAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<ContinuousLookupTableAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* DiscreteLookupTableAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<DiscreteLookupTableAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* IndexedLookupTableAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<IndexedLookupTableAtomProcessor>::instance();
}

base::core::int32 IndexedLookupTableAtom::requiredColumns() const {
    // With 3 output ports, a 2-column table is refused.
    return getOutPortsCount();
}

} // namespace vnl::common_atoms
