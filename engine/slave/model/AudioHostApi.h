#pragma once

// Aims: the interface through which the engine configuration loads the audio system that the preferences select,
// lists its devices for the application and creates the engine device of the selected model device.
//
// Notes:
// - Everything runs on the "Object Manager" thread inside an action.
// - The base answers as a system without devices (nothing listed, no selected device, no engine device), so that
//   a system whose driver is still to come can be mirrored and selected and fails only when it is opened.

#include "base/core/SmartPtr.h"
#include "base/core/Types.h"
#include "schema/vantel_preferences/AudioHostApiBase.h"

namespace vnl::preferences {

class AudioHostApiIoDevice;
class AudioIoDevice;

/// The engine class of "audio_host_api".
class AudioHostApi : public AudioHostApiBase {
public:
    /// Reports the selectable devices to the application; nothing here.
    virtual void listDevices();
    /// Makes the system usable; sets the loaded flag.
    virtual void load();
    /// Releases what load acquired; clears the loaded flag.
    virtual void unload();
    /// The model device whose settings a new engine device takes; null here.
    virtual AudioIoDevice* getSelectedDevice();
    /// A new engine device that is not open yet, or null when the system cannot make one (null here).
    virtual base::core::SmartPtr<AudioHostApiIoDevice> createIoDevice(base::core::int64 parentWindowHandle);
    /// "update_device_metadata": reports the device's capabilities; nothing here.
    void updateDeviceMetadata(AudioIoDevice* audioIoDevice) override;

    /// Whether load succeeded and unload has not run since.
    bool isLoaded() const { return mLoaded; }

protected:
    AudioHostApi() = default;

    bool mLoaded = false;
};

} // namespace vnl::preferences
