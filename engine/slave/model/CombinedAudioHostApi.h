#pragma once

#include "schema/vantel_preferences/CombinedAudioHostApiBase.h"

namespace vnl::preferences {

/// The engine class of "combined_audio_host_api": the selected device is "selected_audio_device".
class CombinedAudioHostApi : public CombinedAudioHostApiBase {
public:
    /// "selected_audio_device" (may be null).
    AudioIoDevice* getSelectedDevice() override;
    /// "ask_engine_to_list_selectable_devices": lists the devices while the system is loaded, else nothing.
    void askEngineToListSelectableDevices() override;

protected:
    CombinedAudioHostApi() = default;
};

} // namespace vnl::preferences
