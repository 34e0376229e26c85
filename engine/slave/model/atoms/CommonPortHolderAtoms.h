#pragma once

// The engine classes of the common atoms whose own processor only carries their ports (their subclasses name
// processors of their own).

#include "schema/vantel_common_atoms/AbstractFftAtomBase.h"
#include "schema/vantel_common_atoms/GainComputerAtomBase.h"
#include "schema/vantel_common_atoms/IdenticalPortsAtomBase.h"

namespace vnl::common_atoms {

/// "gain_computer_atom" (abstract): names a GainComputerAtomProcessor.
class GainComputerAtom : public GainComputerAtomBase {
public:
    /// The GainComputerAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "identical_ports_atom" (abstract): names an IdenticalPortsAtomProcessor.
class IdenticalPortsAtom : public IdenticalPortsAtomBase {
public:
    /// The IdenticalPortsAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// "abstract_fft_atom" (abstract): names an AbstractFftAtomProcessor.
class AbstractFftAtom : public AbstractFftAtomBase {
public:
    /// The AbstractFftAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

} // namespace vnl::common_atoms
