#pragma once

#include "schema/vantel_preferences/PulseAudioHostApiBase.h"

namespace vnl::preferences {

/// The engine class of "pulse_audio_host_api": a placeholder that never loads and lists nothing.
class PulseAudioHostApi : public PulseAudioHostApiBase {
public:
    PulseAudioHostApi() = default;
    /// Nothing: the system stays unloaded.
    void load() override;
};

} // namespace vnl::preferences
