#pragma once

// The engine class of "midi_out_routing_component": a device's note output, published as its selectable note
// source.

#include "schema/vantel_core/MidiOutRoutingComponentBase.h"

namespace vnl::core {

class EngineObjectNode;

/// The engine class of "midi_out_routing_component".
class MidiOutRoutingComponent : public MidiOutRoutingComponentBase {
public:
    MidiOutRoutingComponent() = default;

    EngineObjectNode* createNode() override;
};

} // namespace vnl::core
