/*
 * Tells the engine which processor runs each filter atom. Every method returns the address of the
 * shared creator singleton for one processor class, so the atoms hold no creator of their own and
 * callers must not delete what they get. The atom classes themselves do no filtering and keep no
 * state here.
 */
#include "engine/slave/model/filter/FilterAtoms.h"

#include "engine/core/processor/IIRProcessor.h"
#include "engine/core/processor/MoogFilterProcessor.h"
#include "engine/core/processor/MultimodeFilterProcessor.h"
#include "engine/slave/model/filter/FilterProcessors.h"

namespace vnl::common_atoms {

const engine::ProcessorCreatorSingletonBase* AllpassFilterAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<AllpassFilterAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* NestedAllpassFilterAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<NestedAllpassFilterAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* HighCutAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<HighCutAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* LowCutAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<LowCutAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* BiquadCoefficientAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<BiquadCoefficientAtomProcessor>::instance();
}

// From here on the atoms use general processors of the engine core instead of ones written for a
// single atom, so a change to such a processor can reach beyond these atoms.
const engine::ProcessorCreatorSingletonBase* BiquadFilterAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<engine::IIRProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* MoogLpfAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<engine::MoogFilterProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* MultimodeFilterAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<engine::MultimodeFilterProcessor>::instance();
}

} // namespace vnl::common_atoms
