#pragma once

// The engine class of "track_audio_destination": the input summation point of a track; the track node runs its
// sum every block and feeds it into the track's input.

#include "schema/vantel_core/TrackAudioDestinationBase.h"

namespace vnl::core {

class EngineObjectNode;

/// The engine class of "track_audio_destination".
class TrackAudioDestination : public TrackAudioDestinationBase {
public:
    TrackAudioDestination() = default;

    EngineObjectNode* createNode() override;
};

} // namespace vnl::core
