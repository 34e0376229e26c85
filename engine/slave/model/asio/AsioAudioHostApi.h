#pragma once

// Aims: the ASIO audio system: one selectable device per installed driver, the probe of a driver's capabilities,
// its configuration panel, and the ASIOIoDevice of the selected driver.
//
// Notes:
// - Everything runs on the "Object Manager" thread. While a device is open only its own driver may be probed:
//   the driver model has one current driver per process.
// - A probe or the panel while no device exists loads and initialises the driver and releases it at the end.
// - Probing never throws; each driver failure is logged (checkAsioError) and ends the probe.

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "schema/vantel_preferences/AsioAudioHostApiBase.h"

namespace vnl::preferences {

/// The engine class of "asio_audio_host_api".
class AsioAudioHostApi : public AsioAudioHostApiBase {
public:
    /// Descriptions of this many UTF-16 units or more are cut when listed.
    static constexpr base::core::int32 kMaxDescriptionUnits = 128;

    AsioAudioHostApi() = default;

    /// The probe: channel counts, block-size range, sample rates and latencies of the device's driver.
    void updateDeviceMetadata(AudioIoDevice* device) override;
    /// One "add_selectable_device_from_engine" per installed driver, between begin and finish.
    void listDevices() override;
    /// Probes the selected device, then counts as loaded.
    void load() override;
    void unload() override;
    /// The ASIOIoDevice of "selected_audio_device", or null when its driver is not there; throws IOException.
    base::core::SmartPtr<AudioHostApiIoDevice> createIoDevice(base::core::int64 parentWindowHandle) override;
    /// "show_driver_configuration_panel".
    void showDriverConfigurationPanel(AudioIoDevice* device) override;

    /// A description as listed: cut to 124 UTF-16 units and "..." from 128 units on.
    static base::core::String listedDescription(const base::core::String& description);

private:
    /// Makes the device's driver current and initialised for a probe; ok, and whether it was loaded here.
    bool prepareDriver(AudioIoDevice* device, bool& loadedHere);
};

} // namespace vnl::preferences
