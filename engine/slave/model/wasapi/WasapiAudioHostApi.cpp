/*
 * Connects the Core Audio endpoints to the preferences model. load creates the shared enumerator
 * that listing, probing and endpoint lookup depend on, and unload takes it down again. listDevices
 * pushes endpoints and defaults into the model, while updateDeviceMetadata opens one endpoint's
 * audio client to learn its channel count and block sizes. Listing and lookup turn failed calls
 * into exceptions, whereas probing returns quietly. The exclusive mode setting decides which block
 * sizes a probe offers and is passed to each device made by createIoDevice.
 */
#include "engine/slave/model/wasapi/WasapiAudioHostApi.h"

#include "base/core/Exception.h"
#include "base/core/WindowsHelpers.h"
#include "engine/slave/model/AudioIoDevice.h"
#include "engine/slave/model/wasapi/OstrelWasapiNotificationClient.h"
#include "engine/slave/model/wasapi/WasapiErrors.h"
#include "engine/slave/model/wasapi/WindowsAudioIoDevice.h"
#include "schema/vantel_preferences/AudioIoDeviceBase.h"

#include <vector>

namespace vnl::preferences {

using base::core::int32;
using base::core::IOException;
using base::core::SmartPtr;
using base::core::String;
using namespace platform::core_audio;

namespace {

SmartPtr<DeviceEnumerator> sDeviceEnumerator;
// A raw pointer because the client counts its own references. This variable stands for the
// creator's reference, which releaseNotificationClient gives back.
OstrelWasapiNotificationClient* sNotificationClient = nullptr;

// Unregistering comes first so that the enumerator stops using the client. detach then drops the
// client's counted reference to the audio system, which would otherwise keep that system alive for
// as long as anyone still holds the client. The object is released rather than deleted because
// other references may remain.
void releaseNotificationClient() {
    if (sNotificationClient == nullptr)
        return;
    if (sDeviceEnumerator != nullptr)
        sDeviceEnumerator->unregisterEndpointNotificationCallback(sNotificationClient);
    sNotificationClient->detach();
    sNotificationClient->release();
    sNotificationClient = nullptr;
}

} // namespace

DeviceEnumerator* WasapiAudioHostApi::deviceEnumerator() {
    return sDeviceEnumerator.get();
}

NotificationClient* WasapiAudioHostApi::notificationClient() {
    return sNotificationClient;
}

SelectableAudioDeviceState* WasapiAudioHostApi::mapState(uint32 state) {
    switch (state) {
    case DEVICE_STATE_ACTIVE:
        return &SelectableAudioDeviceState::ACTIVE;
    case DEVICE_STATE_DISABLED:
        return &SelectableAudioDeviceState::DISABLED;
    case DEVICE_STATE_UNPLUGGED:
        return &SelectableAudioDeviceState::UNPLUGGED;
    // Also reached for DEVICE_STATE_NOTPRESENT and for a value of 0.
    default:
        return &SelectableAudioDeviceState::NOT_PRESENT;
    }
}

void WasapiAudioHostApi::load() {
    base::core::initializeComForThread();
    sDeviceEnumerator = nullptr;
    SmartPtr<DeviceEnumerator> made;
    const HResult result = createDeviceEnumerator(made);
    // A call can report success and still deliver no object. E_POINTER then stands in, so that the
    // error never carries a success code.
    if (failed(result) || made == nullptr)
        throwWasapiError("CoCreateInstance", failed(result) ? result : E_POINTER);
    releaseNotificationClient();
    sDeviceEnumerator = made;
    sNotificationClient = new OstrelWasapiNotificationClient(this);
    sDeviceEnumerator->registerEndpointNotificationCallback(sNotificationClient);
    // Set only after the enumerator exists, since a failed creation has already thrown.
    // createIoDevice refuses to work while this is false.
    mLoaded = true;
    // The probe looks up its endpoint through sDeviceEnumerator, so it has to follow the
    // assignment above.
    if (AudioIoDevice* selected = getSelectedAudioOutputDevice())
        updateDeviceMetadata(selected);
}

void WasapiAudioHostApi::unload() {
    mLoaded = false;
    // Must run while sDeviceEnumerator is still set, because unregistering goes through it. The
    // enumerator in turn is let go before COM is shut down for this thread.
    releaseNotificationClient();
    sDeviceEnumerator = nullptr;
    base::core::uninitializeComForThread();
}

void WasapiAudioHostApi::getEndpoint(AudioIoDevice* device, SmartPtr<Endpoint>& held) {
    held = nullptr;
    if (sDeviceEnumerator == nullptr || device == nullptr)
        throwWasapiError("GetDevice", E_POINTER);
    const HResult result = sDeviceEnumerator->getDevice(device->getIdentifier().toStdU16String(), held);
    if (failed(result) || held == nullptr)
        throwWasapiError("GetDevice", failed(result) ? result : E_NOTFOUND);
}

String WasapiAudioHostApi::readStringProperty(PropertyStore* store, const PropertyKey& key) {
    PropVariant value;
    const HResult result = store->getValue(key, value);
    if (failed(result))
        throwWasapiError("GetValue", result);
    // A property store answers a missing property with success and VT_EMPTY, so absence gives an
    // empty string. A value of another type is an error instead.
    if (value.vt == VT_EMPTY)
        return String("");
    if (value.vt != VT_LPWSTR || !value.hasText)
        throw IOException("PropertyStore value for key is not of type VT_LPWSTR");
    return String(value.text.c_str());
}

void WasapiAudioHostApi::reportEndpoint(Endpoint* endpoint, DataFlow flow) {
    SmartPtr<PropertyStore> store;
    HResult result = endpoint->openPropertyStore(store);
    if (failed(result) || store == nullptr)
        throwWasapiError("OpenPropertyStore", failed(result) ? result : E_POINTER);
    std::u16string id;
    result = endpoint->getId(id);
    if (failed(result))
        throwWasapiError("GetId", result);
    const String name = readStringProperty(store.get(), PKEY_Device_FriendlyName);
    const String parentName = readStringProperty(store.get(), PKEY_DeviceInterface_FriendlyName);
    const String instanceId = readStringProperty(store.get(), DEVPKEY_Device_InstanceId);
    const String vendor = readStringProperty(store.get(), DEVPKEY_Device_DriverProvider);
    // Starts at 0, which mapState turns into NOT_PRESENT, in case getState fails and leaves it
    // untouched.
    uint32 state = 0;
    endpoint->getState(state);
    // Endpoints without a friendly name are not listed. The check follows all the property reads,
    // so a failing read throws even for a nameless endpoint.
    if (name.length() == 0)
        return;
    if (flow == DataFlow::Capture)
        addSelectableInputDeviceFromEngine(name, String(id.c_str()), mapState(state), parentName, instanceId, vendor);
    else
        addSelectableOutputDeviceFromEngine(name, String(id.c_str()), mapState(state), parentName, instanceId,
                                            vendor);
}

void WasapiAudioHostApi::reportEndpoints(DataFlow flow) {
    SmartPtr<EndpointCollection> collection;
    // Disabled endpoints are left out of the listing. mapState still knows that state because a
    // change notification can carry it.
    const HResult result =
        sDeviceEnumerator->enumAudioEndpoints(flow, DEVICE_STATE_ACTIVE | DEVICE_STATE_UNPLUGGED, collection);
    if (failed(result) || collection == nullptr)
        throwWasapiError("EnumAudioEndpoints", failed(result) ? result : E_POINTER);
    uint32 count = 0;
    collection->getCount(count);
    for (uint32 i = 0; i < count; ++i) {
        SmartPtr<Endpoint> endpoint;
        // An index that yields no endpoint is skipped, but an exception from reportEndpoint is not
        // caught here and ends the listing.
        if (!failed(collection->item(i, endpoint)) && endpoint != nullptr)
            reportEndpoint(endpoint.get(), flow);
    }
}

void WasapiAudioHostApi::reportDefault(DataFlow flow) {
    SmartPtr<Endpoint> endpoint;
    HResult result = sDeviceEnumerator->getDefaultAudioEndpoint(flow, Role::Multimedia, endpoint);
    String id("");
    // E_NOTFOUND means that no default exists for this flow. That is a normal result: id stays
    // empty and is still passed on below.
    if (result != E_NOTFOUND) {
        if (failed(result) || endpoint == nullptr)
            throwWasapiError("GetDevice", failed(result) ? result : E_POINTER);
        std::u16string text;
        result = endpoint->getId(text);
        if (failed(result))
            throwWasapiError("GetId", result);
        id = String(text.c_str());
    }
    if (flow == DataFlow::Render)
        defaultRendererDeviceChanged(id);
    else
        defaultCaptureDeviceChanged(id);
}

void WasapiAudioHostApi::listDevices() {
    if (sDeviceEnumerator == nullptr)
        throw IOException("Internal error: API not loaded.");
    beginAddingSelectableDevicesFromEngine();
    reportEndpoints(DataFlow::Capture);
    reportEndpoints(DataFlow::Render);
    // Defaults follow the endpoints, so the devices they name have been reported by then.
    reportDefault(DataFlow::Render);
    reportDefault(DataFlow::Capture);
    finishAddingSelectableDevicesFromEngine();
}

void WasapiAudioHostApi::updateDeviceMetadata(AudioIoDevice* device) {
    SmartPtr<Endpoint> endpoint;
    // A null device, a missing enumerator and a failed lookup all arrive as exceptions from
    // getEndpoint. Each ends the probe with the device unchanged.
    try {
        getEndpoint(device, endpoint);
    } catch (const base::core::Exception&) {
        return;
    }
    SmartPtr<AudioClient> client;
    if (failed(endpoint->activate(client)) || client == nullptr)
        return;
    DataFlow flow = DataFlow::Render;
    if (failed(endpoint->getDataFlow(flow)))
        return;
    SmartPtr<AudioClient2> client2 = client->queryClient2();
    SmartPtr<AudioClient3> client3 = client->queryClient3();
    WaveFormat mix;
    if (failed(client->getMixFormat(mix)))
        return;
    // Published before the block sizes are known, so a later early return leaves the new channel
    // count in place.
    if (flow == DataFlow::Capture)
        device->setInputCountAndPublish(mix.nChannels);
    else
        device->setOutputCountAndPublish(mix.nChannels);
    if (client2 != nullptr) {
        AudioClientProperties properties;
        properties.Options = AUDCLNT_STREAMOPTIONS_RAW;
        // Raw mode is tried first. Only the answer that it is unsupported leads to a second call
        // with the option cleared; other results are ignored.
        if (client2->setClientProperties(properties) == AUDCLNT_E_RAW_MODE_UNSUPPORTED) {
            properties.Options = AUDCLNT_STREAMOPTIONS_NONE;
            client2->setClientProperties(properties);
        }
    }
    setHasAudioclient3InterfaceAndPublish(client3 != nullptr);
    // In shared mode AudioClient3 gives its periods directly in frames, as a range with a step. If
    // either query fails, the block sizes stay as they were, because the return below skips the
    // older path in both cases. Exclusive mode always takes that older path.
    if (client3 != nullptr && !getExclusiveMode()) {
        WaveFormat format;
        uint32 defaultPeriod = 0;
        uint32 fundamental = 0;
        uint32 minimum = 0;
        uint32 maximum = 0;
        if (!failed(client3->getMixFormat(format)) &&
            !failed(client3->getSharedModeEnginePeriod(format, defaultPeriod, fundamental, minimum, maximum)))
            device->setBlockSizeRange(static_cast<int32>(defaultPeriod), static_cast<int32>(minimum),
                                      static_cast<int32>(maximum), static_cast<int32>(fundamental), false);
        return;
    }
    int64 defaultPeriod = 0;
    int64 minimumPeriod = 0;
    if (failed(client->getDevicePeriod(defaultPeriod, minimumPeriod)))
        return;
    // Device periods count units of 100 nanoseconds, ten million to a second. At 48000 Hz a period
    // of 100000 gives 480 frames. The cast cuts fractions: 30000 at 44100 Hz is 132.3 and becomes
    // 132.
    const auto frames = [&](int64 period) {
        return static_cast<int32>(static_cast<double>(period) * mix.nSamplesPerSec / 1e7);
    };
    const int32 preferred = frames(defaultPeriod);
    const int32 smallest = frames(minimumPeriod);
    // The device's default period is always offered and comes first. In shared mode it is the only
    // size.
    std::vector<int32> sizes{preferred};
    if (getExclusiveMode())
        for (int32 size : {64, 96, 128, 192, 256, 384, 512, 768, 1024})
            if (size > smallest && size != preferred)
                sizes.push_back(size);
    device->setSupportedBlockSizes(preferred, sizes);
}

void WasapiAudioHostApi::setExclusiveMode(bool value) {
    // The base setter runs only on a real change, but the probe below runs either way. The
    // qualified name is needed, since a plain call would enter this override again.
    if (value != getExclusiveMode())
        WasapiAudioHostApiBase::setExclusiveMode(value);
    if (AudioIoDevice* selected = getSelectedAudioOutputDevice())
        updateDeviceMetadata(selected);
}

SmartPtr<AudioHostApiIoDevice> WasapiAudioHostApi::createIoDevice(base::core::int64) {
    if (!mLoaded)
        throw IOException("Internal error: API not loaded.");
    AudioIoDevice* selected = getSelectedAudioOutputDevice();
    if (selected == nullptr)
        throw IOException("No Output Device selected.");
    // The device receives the exclusive mode as it stands at this moment. The window handle
    // argument is not used.
    return new WindowsAudioIoDevice(selected, getExclusiveMode(), this);
}

} // namespace vnl::preferences
