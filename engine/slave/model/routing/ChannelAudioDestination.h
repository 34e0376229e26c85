#pragma once

// The engine class of "channel_audio_destination": the input summation point of a nested chain.

#include "schema/vantel_core/ChannelAudioDestinationBase.h"

namespace vnl::core {

class EngineObjectNode;

/// The engine class of "channel_audio_destination".
class ChannelAudioDestination : public ChannelAudioDestinationBase {
public:
    ChannelAudioDestination() = default;

    EngineObjectNode* createNode() override;
};

} // namespace vnl::core
