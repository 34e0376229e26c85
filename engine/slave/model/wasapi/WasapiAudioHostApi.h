#pragma once

// Aims: the WASAPI audio system: lists the render and capture endpoints into the model, probes an endpoint's
// capabilities for the application, forwards endpoint notifications, and creates the output device of the selected
// output endpoint (inputs are listed and probed but never opened).
//
// Notes:
// - Everything runs on the "Object Manager" thread; notifications arrive elsewhere and only post actions
//   (OstrelWasapiNotificationClient).
// - The enumerator and the registered notification client are process-wide: one WASAPI system is loaded at a time.
// - Probing never throws and reports nothing when it cannot finish.

#include "base/core/SmartPtr.h"
#include "platform/core-audio/CoreAudio.h"
#include "schema/vantel_preferences/WasapiAudioHostApiBase.h"

namespace vnl::preferences {

class WasapiAudioHostApi : public WasapiAudioHostApiBase {
public:
    WasapiAudioHostApi() = default;

    void updateDeviceMetadata(AudioIoDevice* device) override;
    /// Capture endpoints, then render endpoints, then the two defaults; throws IOException.
    void listDevices() override;
    /// Creates the enumerator, registers the notification client and probes the selected output; throws IOException.
    void load() override;
    void unload() override;
    /// A closed WindowsAudioIoDevice of "selected_audio_output_device"; throws IOException.
    base::core::SmartPtr<AudioHostApiIoDevice> createIoDevice(base::core::int64 parentWindowHandle) override;
    /// Stores the mode and probes the selected output again.
    void setExclusiveMode(bool value) override;

    /// The endpoint of the model device's "identifier"; throws IOException (released into `held` first).
    static void getEndpoint(AudioIoDevice* device, base::core::SmartPtr<platform::core_audio::Endpoint>& held);
    /// The model's state of an endpoint state (unknown states count as not present).
    static SelectableAudioDeviceState* mapState(platform::core_audio::uint32 state);
    /// The process-wide enumerator while a system is loaded, else null.
    static platform::core_audio::DeviceEnumerator* deviceEnumerator();
    /// The registered notification client while a system is loaded, else null.
    static platform::core_audio::NotificationClient* notificationClient();

private:
    void reportEndpoints(platform::core_audio::DataFlow flow);
    void reportEndpoint(platform::core_audio::Endpoint* endpoint, platform::core_audio::DataFlow flow);
    void reportDefault(platform::core_audio::DataFlow flow);
    static base::core::String readStringProperty(platform::core_audio::PropertyStore* store,
                                                 const platform::core_audio::PropertyKey& key);
};

} // namespace vnl::preferences
