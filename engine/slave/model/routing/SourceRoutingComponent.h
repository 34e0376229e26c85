#pragma once

// Aims: the engine class of "source_routing_component": a component inside a device graph that takes its input
// from the source its selector ("source") chose. "has_source" reaches the component's node as key 0 {bool}.

#include "schema/vantel_core/SourceRoutingComponentBase.h"

namespace vnl::core {

/// The engine class of "source_routing_component" (abstract).
class SourceRoutingComponent : public SourceRoutingComponentBase {
public:
    /// Argument key of "has_source".
    static constexpr int32 kHasSourceKey = 0;

    SourceRoutingComponent() = default;

    void setHasSource(bool value) override;
};

} // namespace vnl::core
