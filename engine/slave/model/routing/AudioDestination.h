#pragma once

// The engine class of "audio_destination": a destination that sums the audio sources routed into it. Abstract:
// each kind makes its own node.

#include "schema/vantel_core/AudioDestinationBase.h"

namespace vnl::core {

/// The engine class of "audio_destination".
class AudioDestination : public AudioDestinationBase {
public:
    AudioDestination() = default;
};

} // namespace vnl::core
