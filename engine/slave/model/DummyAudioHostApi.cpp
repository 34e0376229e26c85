/*
 * Offers a fixed table of devices that need no hardware and builds the engine device for the
 * selected one. Listing publishes the table's rows, the metadata update fills in what a device can
 * do, and creation reads the selection's rate, block size and channel counts back. The identifier
 * string ties the steps together: it decides channel counts, pacing and which failure is
 * simulated.
 */
#include "engine/slave/model/DummyAudioHostApi.h"

#include "base/core/Exception.h"
#include "engine/slave/model/DummyAudioHostApiIoDevice.h"
#include "engine/slave/model/AudioIoDevice.h"

#include <cmath>

namespace vnl::preferences {

using base::core::int32;

namespace {

// The match is exact, and the result points into the static table, so it stays valid for the life
// of the program; null means an identifier the table does not hold.
const DummyDeviceInfo* findDevice(const base::core::String& identifier) {
    for (const DummyDeviceInfo& device : DummyAudioHostApi::kDevices)
        if (identifier == base::core::String(device.identifier))
            return &device;
    return nullptr;
}

} // namespace

void DummyAudioHostApi::listDevices() {
    for (const DummyDeviceInfo& device : kDevices)
        addSelectableDeviceFromEngine(device.name, device.identifier, &SelectableAudioDeviceState::ACTIVE, "", "",
                                      "");
}

void DummyAudioHostApi::updateDeviceMetadata(AudioIoDevice* device) {
    if (device == nullptr)
        return;
    device->setSupportedSampleRates({44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 705600, 768000,
                                     1411200, 1536000});
    // Only the IO rows name their own counts; every other identifier has 16 × 16.
    const DummyDeviceInfo* info = findDevice(device->getIdentifier());
    // "IO12x16" gives 12 inputs and 16 outputs from its row, while "testing" gets 16 and 16 from
    // the fallback.
    const bool ioRow = info != nullptr && device->getIdentifier().startsWith("IO");
    device->setInputCountAndPublish(ioRow ? info->inputs : 16);
    device->setOutputCountAndPublish(ioRow ? info->outputs : 16);
    device->setActiveInputLatencyAndPublish(0);
    device->setActiveOutputLatencyAndPublish(0);
    device->setBlockSizeRange(256, 8, 2048, 1, false);
}

base::core::SmartPtr<AudioHostApiIoDevice> DummyAudioHostApi::createIoDevice(base::core::int64) {
    AudioIoDevice* selected = getSelectedAudioDevice();
    if (selected == nullptr)
        throw base::core::IOException("No device selected.");
    const double rate = selected->getSelectedSampleRate();
    // Truncated to an integer; a value outside int32 (or not a number) becomes 0 and so the device's minimum.
    const int32 truncated = std::isfinite(rate) && rate > -2147483648.0 && rate < 2147483648.0
                                ? static_cast<int32>(rate)
                                : 0;
    base::core::SmartPtr<DummyAudioHostApiIoDevice> device = new DummyAudioHostApiIoDevice(
        truncated, selected->getSelectedBlockSize(), selected->getInputCount(), selected->getOutputCount());
    const base::core::String& identifier = selected->getIdentifier();
    const bool realTime = identifier == base::core::String("real-time") || identifier == base::core::String("real-time-4x");
    // Any identifier but these two is not real time, so its blocks run without pauses while the
    // transport runs; the 4x device's period is a quarter as long.
    device->setRealTime(realTime, identifier == base::core::String("real-time-4x") ? 4.0 : 1.0);
    device->setFailures(identifier == base::core::String("error-on-open"),
                        identifier == base::core::String("error-on-start-processing"));
    return device.get();
}

} // namespace vnl::preferences
