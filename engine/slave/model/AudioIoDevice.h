#pragma once

// Aims: the model side of an audio device: bus insertions and removals reach the engine device that serves this
// model device, so that a device with ports of its own (JACK) can follow them while it is open.
//
// Notes:
// - Everything runs on the "Object Manager" thread inside the application's change set.
// - The back pointer to the engine device is borrowed: the engine device clears it when it goes (forgetEngineDevice),
//   and keeps this model device alive meanwhile, so the pointer never names a destroyed device.

#include "base/core/Types.h"
#include "schema/vantel_preferences/AudioIoDeviceBase.h"

#include <utility>
#include <vector>

namespace vnl::preferences {

class AudioHostApiIoDevice;

/// The engine class of "audio_io_device".
class AudioIoDevice : public AudioIoDeviceBase {
public:
    AudioIoDevice() = default;

    /// The generated insert, then the engine device's inputBusAdded.
    void insertUserDefinedAudioInputBus(UserDefinedAudioBus* item, base::core::int32 index) override;
    /// The generated remove, then the engine device's inputBusRemoved.
    void removeUserDefinedAudioInputBus(UserDefinedAudioBus* item, base::core::int32 index, bool deleted) override;
    /// The generated insert, then the engine device's outputBusAdded.
    void insertUserDefinedAudioOutputBus(UserDefinedAudioBus* item, base::core::int32 index) override;
    /// The generated remove, then the engine device's outputBusRemoved.
    void removeUserDefinedAudioOutputBus(UserDefinedAudioBus* item, base::core::int32 index, bool deleted) override;

    /// Sends only the rates of the 44.1 kHz and 48 kHz families: the engine's tables know no others.
    void setSupportedSampleRates(const std::vector<double>& sampleRates) override;
    /// Sends only the sizes the engine can run, and a preferred size among them (256 when none is left).
    void setSupportedBlockSizes(base::core::int32 preferredSize,
                                const std::vector<base::core::int32>& blockSizes) override;

    /// The rates of `rates` whose integer part is a multiple of 44,100 or 48,000, in order.
    static std::vector<double> supportedSampleRates(const std::vector<double>& rates);
    /// The preferred size and the sizes of `sizes` that the engine's internal-block rule accepts.
    static std::pair<base::core::int32, std::vector<base::core::int32>>
    supportedBlockSizes(base::core::int32 preferredSize, const std::vector<base::core::int32>& sizes);

    /// The engine device that hears of bus and connection changes, or null.
    AudioHostApiIoDevice* engineDevice() const { return mEngineDevice; }
    /// Set by an audio system when it creates the engine device; replaces an earlier one.
    void setEngineDevice(AudioHostApiIoDevice* device) { mEngineDevice = device; }
    /// Clears the back pointer when it still names `device` (called as that device goes).
    void forgetEngineDevice(AudioHostApiIoDevice* device);

private:
    AudioHostApiIoDevice* mEngineDevice = nullptr;
};

} // namespace vnl::preferences
