/*
 * Gives each moving-window atom the shared creator object for its matching processor type, so the
 * two atoms differ only in the processor they name.
 */
#include "engine/slave/model/filter/MovingWindowAtoms.h"

#include "engine/slave/model/filter/MovingWindowProcessors.h"

namespace vnl::common_atoms {

const engine::ProcessorCreatorSingletonBase* MovingAverageFilterAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<MovingAverageFilterAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* MovingMaximumFilterAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<MovingMaximumFilterAtomProcessor>::instance();
}

} // namespace vnl::common_atoms
