#pragma once

#include "schema/vantel_preferences/CoreAudioHostApiBase.h"

namespace vnl::preferences {

/// The engine class of "core_audio_host_api": a placeholder that never loads ("Error loading audio system").
class CoreAudioHostApi : public CoreAudioHostApiBase {
public:
    CoreAudioHostApi() = default;
    /// Only the end of an empty list.
    void listDevices() override;
    /// Nothing: the system stays unloaded.
    void load() override;
};

} // namespace vnl::preferences
