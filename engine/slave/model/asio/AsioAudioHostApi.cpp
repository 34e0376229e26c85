/*
 * Lists the installed ASIO drivers as selectable devices, probes a driver for its capabilities and
 * opens the selected one. The probe and the configuration panel both go through prepareDriver,
 * which either accepts the driver of the device already open or makes the wanted driver current
 * and initialises it; its loadedHere flag tells the caller whether the driver was started for this
 * call. Opening a device takes a separate path, where an absent driver gives null and another
 * failure becomes an exception. These paths share one process-wide current driver, so replacing it
 * affects whatever else relies on it.
 */
#include "engine/slave/model/asio/AsioAudioHostApi.h"

#include "base/core/Exception.h"
#include "base/core/StringBuilder.h"
#include "engine/slave/model/asio/ASIOIoDevice.h"
#include "platform/asio/AsioHost.h"
#include "engine/slave/model/AudioIoDevice.h"
#include "schema/vantel_preferences/Enums.h"

namespace vnl::preferences {

using base::core::int32;
using base::core::String;
using base::core::StringBuilder;
using namespace platform::asio;

namespace {

/// Instantiates list entry `index` unless it is current already; false when that fails or the entry is in use.
bool makeCurrent(int32 index) {
    if (index < 0)
        return false;
    if (asioCurrentDriverIndex() == index && asioCurrentDriver() != nullptr)
        return true;
    // The old driver goes before the new one is instantiated, since only one can be current. When
    // a later step fails, the old one is not brought back.
    asioRemoveCurrentDriver();
    if (asioDriverList().at(index).mDriver != nullptr)
        return false;
    return asioInstantiateDriver(index);
}

} // namespace

String AsioAudioHostApi::listedDescription(const String& description) {
    const std::u16string units = description.toStdU16String();
    if (static_cast<int32>(units.size()) < kMaxDescriptionUnits)
        return description;
    // The result stays below the limit: a description of 128 units becomes 124 units plus three
    // dots, 127 in all, while one of 127 units is returned unchanged.
    return String(StringBuilder().append(units.substr(0, 124).c_str()).append("..."));
}

void AsioAudioHostApi::listDevices() {
    AsioDriverList& list = asioDriverList();
    beginAddingSelectableDevicesFromEngine();
    for (int32 i = 0; i < list.size(); ++i) {
        const AsioDriverEntry& entry = list.at(i);
        const String description = listedDescription(entry.mDescription);
        addSelectableDeviceFromEngine(description, entry.mIdentifier, &SelectableAudioDeviceState::ACTIVE, description,
                                      entry.mIdentifier, "");
    }
    finishAddingSelectableDevicesFromEngine();
}

bool AsioAudioHostApi::prepareDriver(AudioIoDevice* device, bool& loadedHere) {
    loadedHere = false;
    // An open device keeps its driver. Its own identifier succeeds with loadedHere still false, so
    // the caller does not shut down a driver in use; any other identifier is refused.
    if (ASIOIoDevice* open = currentAsioDevice())
        return open->inputDeviceName() == device->getIdentifier();
    if (!makeCurrent(asioDriverList().find(device->getIdentifier())))
        return false;
    AsioDriverInfo info;
    info.mAsioVersion = 2;
    info.mSysRef = 0;
    const AsioError result = asioInit(info);
    // An absent driver is reported on the device first and then still passes through
    // checkAsioError, which ends the probe.
    if (result == ASE_NotPresent)
        audioDeviceNotConnected(device);
    if (checkAsioError(result, "AsioInit"))
        return false;
    loadedHere = true;
    return true;
}

void AsioAudioHostApi::updateDeviceMetadata(AudioIoDevice* device) {
    if (device == nullptr)
        return;
    bool loadedHere = false;
    if (!prepareDriver(device, loadedHere))
        return;
    // A selected rate of 0 is not sent to the driver. A rate the driver refuses is replaced by 0
    // and published.
    if (device->getSelectedSampleRate() > 0.0 && asioSetSampleRate(device->getSelectedSampleRate()) != ASE_OK)
        device->setSelectedSampleRateAndPublish(0.0);
    int32 inputs = 0;
    int32 outputs = 0;
    const AsioError channels = asioGetChannels(inputs, outputs);
    if (channels == ASE_NotPresent)
        audioDeviceNotConnected(device);
    if (checkAsioError(channels, "ASIOGetChannels"))
        return;
    device->setInputCountAndPublish(inputs);
    device->setOutputCountAndPublish(outputs);
    int32 minimum = 0;
    int32 maximum = 0;
    int32 preferred = 0;
    int32 granularity = 0;
    if (checkAsioError(asioGetBufferSize(minimum, maximum, preferred, granularity), "ASIOGetBufferSize"))
        return;
    // The preferred size comes first here, whereas asioGetBufferSize fills it in third, so the
    // arguments must not be passed on in the same order.
    device->setBlockSizeRange(preferred, minimum, maximum, granularity, false);
    std::vector<double> rates;
    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0})
        if (asioCanSampleRate(rate) == ASE_OK)
            rates.push_back(rate);
    device->setSupportedSampleRates(rates);
    int32 inputLatency = 0;
    int32 outputLatency = 0;
    // Latencies are optional: when the driver gives none, the values published earlier stay and
    // the probe still ends with the device available.
    if (asioGetLatencies(inputLatency, outputLatency) == ASE_OK) {
        device->setActiveInputLatencyAndPublish(inputLatency);
        device->setActiveOutputLatencyAndPublish(outputLatency);
    }
    if (loadedHere)
        asioExit();
    audioDeviceAvailable(device);
}

void AsioAudioHostApi::load() {
    if (AudioIoDevice* selected = getSelectedAudioDevice())
        updateDeviceMetadata(selected);
    mLoaded = true;
}

void AsioAudioHostApi::unload() {
    mLoaded = false;
}

base::core::SmartPtr<AudioHostApiIoDevice> AsioAudioHostApi::createIoDevice(base::core::int64 parentWindowHandle) {
    AudioIoDevice* selected = getSelectedAudioDevice();
    if (selected == nullptr)
        throw base::core::IOException("No ASIO device selected.");
    const int32 index = asioDriverList().find(selected->getIdentifier());
    if (index >= 0 && !(asioCurrentDriverIndex() == index && asioCurrentDriver() != nullptr)) {
        asioRemoveCurrentDriver();
        if (asioDriverList().at(index).mDriver == nullptr)
            asioInstantiateDriver(index);
    } else if (index < 0) {
        // The selected driver is no longer listed. Dropping the current one keeps asioInit from
        // initialising a driver that belongs to another device.
        asioRemoveCurrentDriver();
    }
    AsioDriverInfo info;
    info.mAsioVersion = 2;
    info.mSysRef = parentWindowHandle;
    const AsioError result = asioInit(info);
    if (result == ASE_NotPresent) {
        audioDeviceNotConnected(selected);
        return nullptr;
    }
    if (result != ASE_OK) {
        const std::string current = asioCurrentDriverName();
        StringBuilder text("Could not load ASIO driver: ");
        // With a driver current the message opens with at most 32 characters of that driver's
        // name; otherwise the name of the selected device stands in.
        if (asioCurrentDriverIndex() >= 0)
            text.append(current.substr(0, 32));
        else
            text.append(selected->getName());
        text.append("\n")
            .append("Error: ")
            .append(asioErrorText(result))
            .append("\n")
            .append(info.mErrorMessage)
            .append("\n")
            .append("Name: ")
            .append(selected->getName())
            .append("\n")
            .append("Identifier: ")
            .append(selected->getIdentifier())
            .append("\n");
        throw base::core::IOException(String(text));
    }
    return new ASIOIoDevice(selected);
}

void AsioAudioHostApi::showDriverConfigurationPanel(AudioIoDevice* device) {
    if (device == nullptr)
        return;
    bool loadedHere = false;
    if (!prepareDriver(device, loadedHere))
        return;
    const AsioError result = asioControlPanel();
    if (result == ASE_OK || result == ASE_SUCCESS) {
        // The panel can change buffer size, rate or channels, so the metadata is probed again
        // after it succeeds.
        updateDeviceMetadata(device);
    } else {
        checkAsioError(result, "ASIOControlPanel");
        return;
    }
    if (loadedHere)
        asioExit();
}

} // namespace vnl::preferences
