#pragma once

#include "schema/vantel_preferences/AlsaAudioHostApiBase.h"

namespace vnl::preferences {

/// The engine class of "alsa_audio_host_api": a placeholder that loads and lists no device; opening its device
/// fails ("Couldn't open audio device").
class AlsaAudioHostApi : public AlsaAudioHostApiBase {
public:
    AlsaAudioHostApi() = default;
    /// An empty list: begin, then finish.
    void listDevices() override;
};

} // namespace vnl::preferences
