#pragma once

// The engine classes of the scope observer (a component that embeds its helper's node) and of the cyclic-buffer
// analysis component (a ring that producers append 16-bit values to).

#include "schema/vantel_core/CyclicBufferAnalysisComponentBase.h"
#include "schema/vantel_core/ScopeObserverComponentBase.h"

namespace vnl::core {

/// The engine class of "scope_observer_component".
class ScopeObserverComponent : public ScopeObserverComponentBase {
public:
    ScopeObserverComponent() = default;
    /// A ScopeObserverComponentNode with the embedded helper node.
    EngineObjectNode* createNode() override;
};

/// The engine class of "cyclic_buffer_analysis_component".
class CyclicBufferAnalysisComponent : public CyclicBufferAnalysisComponentBase {
public:
    CyclicBufferAnalysisComponent() = default;
    /// A CyclicBufferAnalysisComponentNode with the buffer size and type.
    EngineObjectNode* createNode() override;
};

} // namespace vnl::core
