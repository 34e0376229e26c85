#pragma once

// The engine class of "audio_in_routing_component": a device's audio input from the selected source.

#include "schema/vantel_core/AudioInRoutingComponentBase.h"

namespace vnl::core {

class EngineObjectNode;

/// The engine class of "audio_in_routing_component".
class AudioInRoutingComponent : public AudioInRoutingComponentBase {
public:
    AudioInRoutingComponent() = default;

    EngineObjectNode* createNode() override;
};

} // namespace vnl::core
