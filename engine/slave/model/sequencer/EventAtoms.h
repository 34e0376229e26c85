#pragma once

// The pulse oscillator atom, which the engine has no processor for.

#include "engine/core/core/ProcessorCreator.h"
#include "schema/vantel_common_atoms/PulseOscillatorAtomBase.h"

namespace vnl::common_atoms {

/// "pulse_oscillator_atom": has no processor; asking for one is a reported programming error.
class PulseOscillatorAtom : public PulseOscillatorAtomBase {
public:
    /// Reports the failed assertion "Not implemented" while assertions are on; no creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

} // namespace vnl::common_atoms
