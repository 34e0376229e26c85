#pragma once

#include "schema/vantel_preferences/SeparatedAudioHostApiBase.h"

namespace vnl::preferences {

/// The engine class of "separated_audio_host_api": the selected device is "selected_audio_output_device".
class SeparatedAudioHostApi : public SeparatedAudioHostApiBase {
public:
    /// "selected_audio_output_device" (may be null).
    AudioIoDevice* getSelectedDevice() override;
    /// "ask_engine_to_list_selectable_devices": lists the devices while the system is loaded, else nothing.
    void askEngineToListSelectableDevices() override;

protected:
    SeparatedAudioHostApi() = default;
};

} // namespace vnl::preferences
