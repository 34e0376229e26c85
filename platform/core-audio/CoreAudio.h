#pragma once

// Aims: our layer in place of the platform's audio-endpoint API, shaped by what the WASAPI audio system and its
// output device call: the device enumerator, endpoints and their property stores, endpoint notifications, and the
// audio client with its render client, clock and session.
//
// Notes:
// - Objects are reference-counted (SmartPtr); a call answers an HResult and hands objects out through SmartPtr
//   references, null on failure. Optional interfaces (client 2 and 3, clock 2) are queried and may be null.
// - The notification client is the one interface the engine implements: an IUnknown-style object with its own
//   count, which the enumerator holds one reference to while it is registered. Its callbacks arrive on threads of
//   the backend, never on the thread that registered it.
// - The backend here is the scriptable fake (FakeCoreAudio); createDeviceEnumerator hands out its enumerator.

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "platform/core-audio/AudioEvent.h"
#include "platform/core-audio/CoreAudioTypes.h"

#include <string>

namespace platform::core_audio {

using base::core::SmartPtr;

class PropertyStore : public base::core::Object {
public:
    virtual HResult getValue(const PropertyKey& key, PropVariant& value) = 0;
};

class AudioRenderClient : public base::core::Object {
public:
    /// The next `frames` frames of the endpoint buffer.
    virtual HResult getBuffer(uint32 frames, uint8*& data) = 0;
    /// Hands `frames` frames to the endpoint; AUDCLNT_BUFFERFLAGS_SILENT plays them as silence.
    virtual HResult releaseBuffer(uint32 frames, uint32 flags) = 0;
};

class AudioClock : public base::core::Object {
public:
    virtual HResult getFrequency(uint64& ticksPerSecond) = 0;
    virtual HResult getPosition(uint64& position) = 0;
};

class AudioClock2 : public base::core::Object {
public:
    virtual HResult getDevicePosition(uint64& frames) = 0;
};

class AudioSessionControl : public base::core::Object {
public:
    virtual HResult setDisplayName(const std::u16string& name) = 0;
};

class AudioClient2;
class AudioClient3;

class AudioClient : public base::core::Object {
public:
    virtual HResult initialize(ShareMode mode, uint32 streamFlags, int64 bufferDuration, int64 periodicity,
                               const WaveFormat& format) = 0;
    virtual HResult getBufferSize(uint32& frames) = 0;
    virtual HResult getStreamLatency(int64& latency) = 0;
    virtual HResult getCurrentPadding(uint32& frames) = 0;
    /// S_OK when accepted; S_FALSE with `closest` filled (shared mode only, when `closest` is given); otherwise
    /// AUDCLNT_E_UNSUPPORTED_FORMAT.
    virtual HResult isFormatSupported(ShareMode mode, const WaveFormat& format, WaveFormat* closest,
                                      bool* closestGiven) = 0;
    virtual HResult getMixFormat(WaveFormat& format) = 0;
    /// Both in 100-nanosecond units.
    virtual HResult getDevicePeriod(int64& defaultPeriod, int64& minimumPeriod) = 0;
    virtual HResult start() = 0;
    virtual HResult stop() = 0;
    virtual HResult setEventHandle(AudioEvent* event) = 0;
    virtual HResult getRenderClient(SmartPtr<AudioRenderClient>& client) = 0;
    virtual HResult getClock(SmartPtr<AudioClock>& clock) = 0;
    virtual HResult getSessionControl(SmartPtr<AudioSessionControl>& session) = 0;
    /// The same client as a version 2 or 3 client, or null.
    virtual SmartPtr<AudioClient2> queryClient2() = 0;
    virtual SmartPtr<AudioClient3> queryClient3() = 0;
    /// The clock as a version 2 clock, or null.
    virtual SmartPtr<AudioClock2> queryClock2(AudioClock* clock) = 0;
};

class AudioClient2 : public base::core::Object {
public:
    virtual HResult setClientProperties(const AudioClientProperties& properties) = 0;
};

class AudioClient3 : public base::core::Object {
public:
    virtual HResult getMixFormat(WaveFormat& format) = 0;
    /// All in frames.
    virtual HResult getSharedModeEnginePeriod(const WaveFormat& format, uint32& defaultPeriod,
                                              uint32& fundamentalPeriod, uint32& minimumPeriod,
                                              uint32& maximumPeriod) = 0;
    virtual HResult getCurrentSharedModeEnginePeriod(WaveFormat& format, uint32& period) = 0;
    virtual HResult initializeSharedAudioStream(uint32 streamFlags, uint32 period, const WaveFormat& format) = 0;
};

class Endpoint : public base::core::Object {
public:
    virtual HResult getId(std::u16string& id) = 0;
    virtual HResult openPropertyStore(SmartPtr<PropertyStore>& store) = 0;
    virtual HResult getState(uint32& state) = 0;
    /// A new audio client of the endpoint.
    virtual HResult activate(SmartPtr<AudioClient>& client) = 0;
    /// The endpoint interface's data flow; E_NOINTERFACE without one.
    virtual HResult getDataFlow(DataFlow& flow) = 0;
};

class EndpointCollection : public base::core::Object {
public:
    virtual HResult getCount(uint32& count) = 0;
    virtual HResult item(uint32 index, SmartPtr<Endpoint>& endpoint) = 0;
};

/// The endpoint notifications the engine implements (IUnknown-style: its own count, deleted by its last release).
class NotificationClient {
public:
    virtual HResult queryInterface(const Guid& iid, void** result) = 0;
    virtual uint32 addRef() = 0;
    virtual uint32 release() = 0;
    virtual HResult onDeviceStateChanged(const char16_t* id, uint32 state) = 0;
    virtual HResult onDeviceAdded(const char16_t* id) = 0;
    virtual HResult onDeviceRemoved(const char16_t* id) = 0;
    /// `id` is null when the flow has no default endpoint any more.
    virtual HResult onDefaultDeviceChanged(DataFlow flow, Role role, const char16_t* id) = 0;
    virtual HResult onPropertyValueChanged(const char16_t* id, const PropertyKey& key) = 0;

protected:
    virtual ~NotificationClient() = default;
};

class DeviceEnumerator : public base::core::Object {
public:
    /// The endpoints of `flow` whose state is in `stateMask`.
    virtual HResult enumAudioEndpoints(DataFlow flow, uint32 stateMask, SmartPtr<EndpointCollection>& result) = 0;
    /// E_NOTFOUND when the flow has no default endpoint.
    virtual HResult getDefaultAudioEndpoint(DataFlow flow, Role role, SmartPtr<Endpoint>& result) = 0;
    virtual HResult getDevice(const std::u16string& id, SmartPtr<Endpoint>& result) = 0;
    /// Takes one reference to `client` until it is unregistered.
    virtual HResult registerEndpointNotificationCallback(NotificationClient* client) = 0;
    virtual HResult unregisterEndpointNotificationCallback(NotificationClient* client) = 0;
};

/// A new enumerator of the backend.
HResult createDeviceEnumerator(SmartPtr<DeviceEnumerator>& result);

} // namespace platform::core_audio
