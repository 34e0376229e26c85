#pragma once

// The engine class of "source_atom": the port holder through which a device's input enters its graph.

#include "schema/vantel_core/SourceAtomBase.h"

namespace vnl::core {

/// "source_atom" (abstract): names a SourceAtomProcessor.
class SourceAtom : public SourceAtomBase {
public:
    /// The SourceAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

} // namespace vnl::core
