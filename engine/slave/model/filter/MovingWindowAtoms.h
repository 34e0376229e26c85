#pragma once

// The engine classes of the moving-window filter atoms; their window length is read when the processor is built.

#include "schema/vantel_common_atoms/MovingAverageFilterAtomBase.h"
#include "schema/vantel_common_atoms/MovingMaximumFilterAtomBase.h"

namespace vnl::common_atoms {

/// "moving_average_filter_atom": runs a MovingAverageFilterAtomProcessor.
class MovingAverageFilterAtom : public MovingAverageFilterAtomBase {
public:
    /// The MovingAverageFilterAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "moving_maximum_filter_atom": runs a MovingMaximumFilterAtomProcessor.
class MovingMaximumFilterAtom : public MovingMaximumFilterAtomBase {
public:
    /// The MovingMaximumFilterAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

} // namespace vnl::common_atoms
