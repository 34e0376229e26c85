#pragma once

// The engine class of "audio_out_routing_component": a device's audio output, published as its selectable audio
// source.

#include "schema/vantel_core/AudioOutRoutingComponentBase.h"

namespace vnl::core {

class EngineObjectNode;

/// The engine class of "audio_out_routing_component".
class AudioOutRoutingComponent : public AudioOutRoutingComponentBase {
public:
    AudioOutRoutingComponent() = default;

    EngineObjectNode* createNode() override;
};

} // namespace vnl::core
