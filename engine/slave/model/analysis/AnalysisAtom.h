#pragma once

// The engine class of "analysis_atom", the base of every analysis atom: its delay travels to the node as key 1.

#include "schema/vantel_core/AnalysisAtomBase.h"

namespace vnl::core {

class EngineSharedMemoryHelper;

/// The engine class of "analysis_atom".
class AnalysisAtom : public AnalysisAtomBase {
public:
    AnalysisAtom() = default;

    /// Stores the delay and posts it to the node under key 1.
    void setAbsoluteDelayRelativeToInput(int32 value) override;
    /// The helper as the shared-memory kind, or null.
    EngineSharedMemoryHelper* sharedMemoryHelper() const;

protected:
    ~AnalysisAtom() override = default;
};

} // namespace vnl::core
