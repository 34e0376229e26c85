#pragma once

// Aims: the scriptable backend of the endpoint layer, for tests and for running the engine without sound hardware:
// endpoints with their properties, states and defaults, the formats and periods their clients accept, the odd
// endpoint buffer sizes real drivers pick, invalidation, and notifications delivered from a thread of its own.
//
// Notes:
// - One process-wide instance. Without configure() it takes its endpoints from the environment variable
//   kScriptVariable: endpoints separated by ';', each comma-separated key=value pairs (id, name, flow
//   (render|capture), state, rate, rates (colon-separated, accepted in both modes), format (f32|i16|i24|i32, the
//   mix format), shared_buffer, client3, engine_period, free_running, report_after, invalidate_after). Unknown
//   keys and bad values are ignored.
// - Manual-step mode: the endpoint plays only when step() is called; free-running: a thread of the stream plays
//   one period at the pace of the rate. Playing consumes queued frames, advances the clock and signals the event.
// - Every getBuffer fills the handed-out area with a 0xA5 pattern, so samples nobody wrote are seen as garbage.
//   Released frames are kept (up to kRecordFrames per stream) for tests to read back; silent ones as zeros.
// - Calls of the engine's thread take one lock and never allocate once the stream is initialised.

#include "platform/core-audio/CoreAudio.h"

#include <memory>
#include <string>
#include <vector>

namespace platform::core_audio {

/// What one fake endpoint is and what its clients accept.
struct FakeEndpointSettings {
    std::u16string mId = u"{0.0.0.00000000}.{fake-render}";
    /// Empty: the friendly name property is empty (VT_EMPTY).
    std::u16string mName = u"Fake Speakers";
    std::u16string mParentName = u"Fake Audio Device";
    std::u16string mInstanceId = u"FAKE\\AUDIO\\0001";
    std::u16string mVendor = u"Ostrel";
    /// A property read of this key answers a non-string type (VT_UI4) when set.
    bool mBadPropertyType = false;
    DataFlow mFlow = DataFlow::Render;
    uint32 mState = DEVICE_STATE_ACTIVE;
    WaveFormat mMixFormat;
    /// The formats isFormatSupported accepts (the rate is taken from the rate lists), per share mode.
    std::vector<WaveFormat> mSharedFormats;
    std::vector<WaveFormat> mExclusiveFormats;
    std::vector<uint32> mSharedRates{48000};
    std::vector<uint32> mExclusiveRates{44100, 48000};
    /// The mix format's closest match offered when shared mode refuses it (none when cbSize stays 0 and tag 0).
    WaveFormat mClosestMatch;
    bool mHasClient2 = true;
    bool mHasClient3 = false;
    bool mRawModeSupported = true;
    bool mHasEndpointInterface = true;
    /// IAudioClient::GetDevicePeriod, 100-ns units.
    int64 mDefaultPeriod = 100000;
    int64 mMinimumPeriod = 30000;
    /// IAudioClient3::GetSharedModeEnginePeriod, frames.
    uint32 mEngineDefaultPeriod = 480;
    uint32 mEngineFundamentalPeriod = 48;
    uint32 mEngineMinimumPeriod = 144;
    uint32 mEngineMaximumPeriod = 4800;
    /// The endpoint buffer of a shared stream through IAudioClient (0: two default periods).
    uint32 mSharedBufferFrames = 0;
    /// Exclusive buffers must be a multiple of this (0: any size); others answer AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED.
    uint32 mExclusiveAlignment = 0;
    int64 mStreamLatency = 0;
    uint64 mClockFrequency = 10000000;
    bool mHasClock2 = true;
    HResult mActivateResult = S_OK;
    /// getBuffer answers this after mFailBufferAfter successful calls (S_OK: never).
    HResult mBufferFailure = S_OK;
    int32 mFailBufferAfter = 0;
    HResult mStartResult = S_OK;
    HResult mStopResult = S_OK;
    bool mFreeRunning = false;
    /// Free-running: a line on standard output after this many played periods (0: never).
    int32 mReportAfter = 0;
    /// Free-running: the endpoint is invalidated after this many played periods (0: never).
    int32 mInvalidateAfter = 0;

    FakeEndpointSettings();
};

/// A stereo format of the candidates the engine asks for: tag, container bits, valid bits, float or integer.
WaveFormat makeWaveFormat(uint16 tag, uint16 bits, uint16 validBits, bool isFloat, uint32 rate);

class FakeStream;

/// The fake backend's control surface.
class FakeCoreAudio {
public:
    static constexpr const char* kScriptVariable = "OSTREL_FAKE_CORE_AUDIO";
    static constexpr uint32 kRecordFrames = 1 << 16;

    static FakeCoreAudio& instance();

    /// Takes these endpoints (the first render and capture ones become the defaults); forgets every stream.
    void configure(const std::vector<FakeEndpointSettings>& endpoints);
    /// Back to the endpoints of the environment (none without a script).
    void reset();

    /// Plays `frames` frames (0: one period) of every started stream of endpoint `id` on the calling thread and
    /// signals its event; the number of streams stepped.
    int32 step(const std::u16string& id, uint32 frames = 0);
    /// Makes the endpoint's clients answer AUDCLNT_E_DEVICE_INVALIDATED and wakes its streams; restore undoes it.
    void invalidate(const std::u16string& id);
    void restore(const std::u16string& id);

    /// Each changes the endpoint list and, when `notify`, calls every registered client from a new thread and
    /// waits for it.
    void setState(const std::u16string& id, uint32 state, bool notify);
    void addEndpoint(const FakeEndpointSettings& endpoint, bool notify);
    void removeEndpoint(const std::u16string& id, bool notify);
    /// Empty `id`: the flow has no default endpoint.
    void setDefault(DataFlow flow, Role role, const std::u16string& id, bool notify);
    /// Calls onPropertyValueChanged of every registered client from a new thread.
    void notifyPropertyChanged(const std::u16string& id);

    /// Frames released to the endpoint's latest stream (silent ones as zeros), up to kRecordFrames.
    std::vector<uint8> playedBytes(const std::u16string& id);
    /// What the latest stream of the endpoint was initialised with, and what it saw.
    struct StreamInfo {
        bool exists = false;
        ShareMode mode = ShareMode::Shared;
        bool viaClient3 = false;
        int64 bufferDuration = 0;
        int64 periodicity = 0;
        uint32 period = 0;
        uint32 bufferFrames = 0;
        WaveFormat format;
        int32 initializeCalls = 0;
        int32 silentReleases = 0;
        int32 releases = 0;
        /// Frames queued and not yet played.
        uint32 padding = 0;
        bool started = false;
        std::u16string displayName;
        AudioClientProperties properties;
        int32 propertiesCalls = 0;
    };
    StreamInfo streamInfo(const std::u16string& id);
    /// Registered notification clients.
    int32 registeredClients();
    /// Live enumerators.
    int32 liveEnumerators();

    struct State;
    State& state() { return *mState; }

private:
    FakeCoreAudio();
    void notifyAll(const std::function<void(NotificationClient*)>& call);
    std::unique_ptr<State> mState;
};

} // namespace platform::core_audio
