#pragma once

// The engine class of "destination_routing_component": a component inside a device graph that publishes what the
// graph delivers to it as the selectable source "source_to_pull". Abstract.

#include "schema/vantel_core/DestinationRoutingComponentBase.h"

namespace vnl::core {

/// The engine class of "destination_routing_component".
class DestinationRoutingComponent : public DestinationRoutingComponentBase {
public:
    DestinationRoutingComponent() = default;
};

} // namespace vnl::core
