#pragma once

#include "schema/vantel_preferences/AudioPreferencesBase.h"

namespace vnl::preferences {

/// The engine class of "audio_preferences": a newly selected audio system is loaded at once while no device is
/// open, else when the device is next closed.
class AudioPreferences : public AudioPreferencesBase {
public:
    AudioPreferences() = default;

    /// The generated set when the value differs, then the engine configuration's loadAudioSystemIfNoDevice.
    void setSelectedAudioHostApi(AudioHostApi* value) override;
};

} // namespace vnl::preferences
