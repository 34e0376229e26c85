#pragma once

// Aims: a user's audio bus; a new name reaches the engine device of the model device that holds the bus, so that
// ports named after the bus follow it.

#include "base/core/String.h"
#include "schema/vantel_preferences/AudioBusBase.h"

namespace vnl::preferences {

/// The engine class of "audio_bus".
class AudioBus : public AudioBusBase {
public:
    /// Stores a different name, then tells the holding device's engine device (input or output bus).
    void setName(const base::core::String& value) override;

protected:
    AudioBus() = default;
};

} // namespace vnl::preferences
