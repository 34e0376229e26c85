#pragma once

// The engine class of the sample player atom.

#include "schema/vantel_common_atoms/SamplePlayerAtomBase.h"

namespace vnl::common_atoms {

/// "sample_player_atom": runs a SamplePlayerProcessor.
class SamplePlayerAtom : public SamplePlayerAtomBase {
public:
    /// The SamplePlayerProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// Stores the flag and, when it changed, sends it to the node under key 0.
    void setModuleOversampling(bool value) override;
};

} // namespace vnl::common_atoms
