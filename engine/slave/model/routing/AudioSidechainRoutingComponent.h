#pragma once

// The engine class of "audio_sidechain_routing_component": a device's sidechain input, from the selected source
// or, with none selected, from what is wired to the component's input.

#include "schema/vantel_core/AudioSidechainRoutingComponentBase.h"

namespace vnl::core {

class EngineObjectNode;

/// The engine class of "audio_sidechain_routing_component".
class AudioSidechainRoutingComponent : public AudioSidechainRoutingComponentBase {
public:
    AudioSidechainRoutingComponent() = default;

    EngineObjectNode* createNode() override;
};

} // namespace vnl::core
