#pragma once

// The engine class of "note_sidechain_routing_component": a device's note sidechain, from the note source its
// selector chose or, with none selected, from what is wired to the component's input.

#include "schema/vantel_core/NoteSidechainRoutingComponentBase.h"

namespace vnl::core {

class EngineObjectNode;

/// The engine class of "note_sidechain_routing_component".
class NoteSidechainRoutingComponent : public NoteSidechainRoutingComponentBase {
public:
    NoteSidechainRoutingComponent() = default;

    EngineObjectNode* createNode() override;
};

} // namespace vnl::core
