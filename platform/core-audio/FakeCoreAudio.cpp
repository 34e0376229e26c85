/*
 * Plays the part of an audio-endpoint backend whose devices, formats, failures and timing come
 * from settings or a text script. An enumerator hands out endpoints over shared records, an
 * endpoint activates a client, and the client hands out render, clock and session objects that
 * forward to it. Rendered bytes go from getBuffer's scratch memory through releaseBuffer into a
 * recording, while play() drains the padding, advances the clock and signals the event, driven by
 * step() or by a ticker thread. One mutex in the shared state guards records, streams and
 * registrations, and notification callbacks run after it is let go.
 */
#include "platform/core-audio/FakeCoreAudio.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace platform::core_audio {

// Builds a stereo format. A rate of 0 makes a template for the accepted-format lists, where
// sameKind ignores the rate. For a plain tag, `validBits` and `isFloat` have no effect.
WaveFormat makeWaveFormat(uint16 tag, uint16 bits, uint16 validBits, bool isFloat, uint32 rate) {
    WaveFormat f;
    f.wFormatTag = tag;
    f.nChannels = 2;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    // Bytes per frame over both channels: 24 bits give 2 * 24 / 8 = 6, and at 48000 Hz that makes
    // 288000 bytes per second.
    f.nBlockAlign = static_cast<uint16>(2 * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        // The extensible part is the 40-byte layout less the 18 bytes of a plain format.
        f.cbSize = 22;
        f.wValidBitsPerSample = validBits;
        f.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
        f.SubFormat = isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    }
    return f;
}

FakeEndpointSettings::FakeEndpointSettings()
    : mMixFormat(makeWaveFormat(WAVE_FORMAT_EXTENSIBLE, 32, 32, true, 48000)),
      mSharedFormats{makeWaveFormat(WAVE_FORMAT_EXTENSIBLE, 32, 32, true, 0)},
      mExclusiveFormats{makeWaveFormat(WAVE_FORMAT_EXTENSIBLE, 16, 16, false, 0)} {}

namespace {

/// Same kind of samples: tag, channels, container and valid bits, sub-format; the rate is not compared.
bool sameKind(const WaveFormat& a, const WaveFormat& b) {
    if (a.wFormatTag != b.wFormatTag || a.nChannels != b.nChannels || a.wBitsPerSample != b.wBitsPerSample ||
        a.nBlockAlign != b.nBlockAlign)
        return false;
    // A plain format ends before the valid bits and the sub-format, so those fields mean nothing
    // here and must not decide the match.
    if (a.wFormatTag != WAVE_FORMAT_EXTENSIBLE)
        return true;
    return a.wValidBitsPerSample == b.wValidBitsPerSample && a.SubFormat == b.SubFormat;
}

// Converts a frame count to clock ticks: 480 frames at 48000 Hz with a frequency of 10000000 give
// 100000. The product is taken in 128 bits because it can pass 64 bits in a long run. A rate of 0,
// as before a stream is set up, answers 0 instead of dividing by zero.
uint64 ticksFor(uint64 frames, uint64 frequency, uint64 rate) {
    return rate == 0 ? 0 : static_cast<uint64>(static_cast<unsigned __int128>(frames) * frequency / rate);
}

} // namespace

// One endpoint as its endpoints, property stores and clients see it. They share it by pointer, so
// a change of settings reaches objects already handed out, and a removed endpoint's record lives
// on until its last holder goes.
struct EndpointRecord {
    FakeEndpointSettings settings;
    // Separate from the endpoint's state in the settings: this makes stream calls fail, while the
    // state is what enumeration filters on.
    bool invalidated = false;
};

class FakeAudioClient;

struct FakeCoreAudio::State {
    std::mutex lock;
    std::vector<std::shared_ptr<EndpointRecord>> endpoints;
    std::map<int32, std::u16string> defaults; ///< flow * 3 + role
    // Each entry stands for one reference taken at registration and given back when it is
    // unregistered.
    std::vector<NotificationClient*> clients;
    // The latest client activated for each endpoint id. Holding a reference keeps its recording
    // and counters readable after the engine has dropped the stream.
    std::map<std::u16string, SmartPtr<FakeAudioClient>> streams;
    // Atomic because enumerators are counted up and down without the lock.
    std::atomic<int32> enumerators{0};

    // The caller must hold the lock; the mutex is not recursive, so taking it here would hang.
    // With duplicate ids the first endpoint added wins, and an unknown id answers null.
    std::shared_ptr<EndpointRecord> find(const std::u16string& id) {
        for (auto& e : endpoints)
            if (e->settings.mId == id)
                return e;
        return nullptr;
    }
};

// ---- the objects the engine sees ----

class FakePropertyStore : public PropertyStore {
public:
    explicit FakePropertyStore(std::shared_ptr<EndpointRecord> record) : mRecord(std::move(record)) {}
    // Looks the key up among four text properties. An unknown key or an empty text still succeeds,
    // with an empty value, so callers have to look at the type and not just at the result.
    HResult getValue(const PropertyKey& key, PropVariant& value) override {
        std::lock_guard<std::mutex> guard(FakeCoreAudio::instance().state().lock);
        const FakeEndpointSettings& s = mRecord->settings;
        const std::u16string* text = nullptr;
        if (key == PKEY_Device_FriendlyName)
            text = &s.mName;
        else if (key == PKEY_DeviceInterface_FriendlyName)
            text = &s.mParentName;
        else if (key == DEVPKEY_Device_InstanceId)
            text = &s.mInstanceId;
        else if (key == DEVPKEY_Device_DriverProvider)
            text = &s.mVendor;
        value = PropVariant{};
        if (text == nullptr || text->empty())
            return S_OK;
        // Lets a test hand out a number where text is expected; the text fields stay empty in that
        // case.
        if (s.mBadPropertyType) {
            value.vt = VT_UI4;
            return S_OK;
        }
        value.vt = VT_LPWSTR;
        value.hasText = true;
        value.text = *text;
        return S_OK;
    }

private:
    std::shared_ptr<EndpointRecord> mRecord;
};

class FakeRenderClient;
class FakeClock;

// The stream itself. Its helper objects (render client, clocks, session, client 2 and 3) each hold
// a reference to it and it holds none to them, so no reference cycle forms.
class FakeAudioClient : public AudioClient {
public:
    explicit FakeAudioClient(std::shared_ptr<EndpointRecord> record) : mRecord(std::move(record)) {}
    // The ticker runs on `this`, and destroying a std::thread that is still joinable ends the
    // process, so it has to be joined first.
    ~FakeAudioClient() override { stopTicking(); }

    std::mutex& lock() { return FakeCoreAudio::instance().state().lock; }
    const FakeEndpointSettings& settings() const { return mRecord->settings; }

    // The rate must be listed for the mode before the format is looked at, even for the mix
    // format. Then a format of the same kind is enough, or, in shared mode, one that equals the
    // mix format byte for byte.
    bool accepts(ShareMode mode, const WaveFormat& format) const {
        const auto& formats = mode == ShareMode::Exclusive ? settings().mExclusiveFormats : settings().mSharedFormats;
        const auto& rates = mode == ShareMode::Exclusive ? settings().mExclusiveRates : settings().mSharedRates;
        if (std::find(rates.begin(), rates.end(), format.nSamplesPerSec) == rates.end())
            return false;
        for (const WaveFormat& f : formats)
            if (sameKind(f, format))
                return true;
        return mode == ShareMode::Shared && std::memcmp(&format, &settings().mMixFormat, sizeof(WaveFormat)) == 0;
    }

    // The common end of both ways to initialise; the caller holds the lock. A refused format
    // leaves the client uninitialised, so another format can be tried on it, but after one success
    // further calls are refused.
    HResult setUp(ShareMode mode, const WaveFormat& format, uint32 bufferFrames, uint32 period) {
        if (mInitialized)
            return AUDCLNT_E_ALREADY_INITIALIZED;
        if (!accepts(mode, format))
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        mInitialized = true;
        mInfo.exists = true;
        mInfo.mode = mode;
        mInfo.format = format;
        mInfo.bufferFrames = bufferFrames;
        mInfo.period = period;
        // Sized for the whole endpoint buffer, which is the most getBuffer can grant at once.
        mScratch.assign(static_cast<std::size_t>(bufferFrames) * format.nBlockAlign, 0);
        // Allocated in full up front, so that releaseBuffer copies on the render thread without
        // allocating.
        mRecorded.assign(static_cast<std::size_t>(FakeCoreAudio::kRecordFrames) * format.nBlockAlign, 0);
        mRecordedBytes = 0;
        return S_OK;
    }

    HResult initialize(ShareMode mode, uint32 streamFlags, int64 bufferDuration, int64 periodicity,
                       const WaveFormat& format) override {
        std::lock_guard<std::mutex> guard(lock());
        // Counted and noted before the checks, so refused attempts show up in the stream info too.
        ++mInfo.initializeCalls;
        mInfo.bufferDuration = bufferDuration;
        mInfo.periodicity = periodicity;
        if ((streamFlags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) == 0)
            return E_INVALIDARG;
        const uint32 rate = format.nSamplesPerSec;
        if (mode == ShareMode::Exclusive) {
            // A duration of 0 picks the default period and skips the comparison with
            // `periodicity`; any other duration has to equal it.
            const int64 duration = bufferDuration == 0 ? settings().mDefaultPeriod : bufferDuration;
            if (duration != periodicity && bufferDuration != 0)
                return hresult(0x88890013u);
            // Rounds to the nearest frame, because a duration worked out from a frame count is
            // rarely whole. 512 frames at 48000 Hz are 106666.67 units; passing 106667 gives 512
            // again.
            const uint32 frames = static_cast<uint32>(static_cast<double>(duration) * rate / 1e7 + 0.5);
            const uint32 align = settings().mExclusiveAlignment;
            if (align != 0 && frames % align != 0) {
                // Rounds up to the next multiple and keeps it for getBufferSize. With 480 frames
                // and an alignment of 128, 480 / 128 is 3, so the answer is 4 * 128 = 512.
                mUnalignedFrames = (frames / align + 1) * align;
                return AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED;
            }
            return setUp(mode, format, frames, frames);
        }
        // Shared mode ignores the requested duration when sizing the buffer. A default period of
        // 100000 units at 48000 Hz gives 480 frames, and without a configured size the buffer
        // holds two periods, 960 frames.
        const uint32 period = static_cast<uint32>(settings().mDefaultPeriod * rate / 10000000);
        const uint32 frames = settings().mSharedBufferFrames != 0 ? settings().mSharedBufferFrames : 2 * period;
        return setUp(mode, format, frames, period);
    }

    HResult getBufferSize(uint32& frames) override {
        std::lock_guard<std::mutex> guard(lock());
        if (!mInitialized) {
            // After an alignment refusal the size is readable although the client is not
            // initialised, so the caller can learn which size to retry with.
            if (mUnalignedFrames != 0) {
                frames = mUnalignedFrames;
                return S_OK;
            }
            return AUDCLNT_E_NOT_INITIALIZED;
        }
        frames = mInfo.bufferFrames;
        return S_OK;
    }
    HResult getStreamLatency(int64& latency) override {
        latency = settings().mStreamLatency;
        return mInitialized ? S_OK : AUDCLNT_E_NOT_INITIALIZED;
    }
    HResult getCurrentPadding(uint32& frames) override {
        std::lock_guard<std::mutex> guard(lock());
        if (mRecord->invalidated)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        // Frames released but not yet played; the caller may ask getBuffer for the buffer size
        // less this.
        frames = mPadding;
        return S_OK;
    }
    HResult isFormatSupported(ShareMode mode, const WaveFormat& format, WaveFormat* closest,
                              bool* closestGiven) override {
        std::lock_guard<std::mutex> guard(lock());
        // Cleared first, so that the flag is true only together with S_FALSE and a filled
        // `closest`.
        if (closestGiven != nullptr)
            *closestGiven = false;
        if (accepts(mode, format))
            return S_OK;
        // A closest match with format tag 0 counts as none configured.
        if (mode == ShareMode::Shared && closest != nullptr && settings().mClosestMatch.wFormatTag != 0) {
            *closest = settings().mClosestMatch;
            if (closestGiven != nullptr)
                *closestGiven = true;
            return S_FALSE;
        }
        return AUDCLNT_E_UNSUPPORTED_FORMAT;
    }
    HResult getMixFormat(WaveFormat& format) override {
        format = settings().mMixFormat;
        return S_OK;
    }
    HResult getDevicePeriod(int64& defaultPeriod, int64& minimumPeriod) override {
        defaultPeriod = settings().mDefaultPeriod;
        minimumPeriod = settings().mMinimumPeriod;
        return S_OK;
    }
    HResult start() override {
        std::lock_guard<std::mutex> guard(lock());
        if (!mInitialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (mRecord->invalidated)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        if (failed(settings().mStartResult))
            return settings().mStartResult;
        // Also keeps a second start from reaching the thread assignment below; assigning over a
        // std::thread that is still joinable ends the process.
        if (mInfo.started)
            return AUDCLNT_E_NOT_STOPPED;
        mInfo.started = true;
        if (settings().mFreeRunning) {
            // Must be true before the thread exists, otherwise its loop could read false and end
            // at once.
            mTicking = true;
            mTicker = std::thread([this] { tick(); });
        }
        return S_OK;
    }
    HResult stop() override {
        {
            std::lock_guard<std::mutex> guard(lock());
            if (!mInitialized)
                return AUDCLNT_E_NOT_INITIALIZED;
            mInfo.started = false;
        }
        // Outside the lock on purpose: the ticker takes the same lock in each round, so joining it
        // while holding the lock would deadlock.
        stopTicking();
        // A configured failure is reported after the stream has really stopped. Queued frames, the
        // played count and the recording are kept.
        return settings().mStopResult;
    }
    HResult setEventHandle(AudioEvent* event) override {
        std::lock_guard<std::mutex> guard(lock());
        if (!mInitialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        // The client keeps its own reference to the event. A null event is stored as well, which
        // ends the signalling, and is answered with an error.
        mEvent = event;
        return event == nullptr ? E_INVALIDARG : S_OK;
    }
    HResult getRenderClient(SmartPtr<AudioRenderClient>& client) override;
    HResult getClock(SmartPtr<AudioClock>& clock) override;
    HResult getSessionControl(SmartPtr<AudioSessionControl>& session) override;
    SmartPtr<AudioClient2> queryClient2() override;
    SmartPtr<AudioClient3> queryClient3() override;
    SmartPtr<AudioClock2> queryClock2(AudioClock* clock) override;

    // ---- the render client (under the lock) ----
    HResult getBuffer(uint32 frames, uint8*& data) {
        std::lock_guard<std::mutex> guard(lock());
        data = nullptr;
        if (mRecord->invalidated)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        if (!mInitialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        // Failure on demand, counted in granted buffers: with a limit of 3, three calls succeed
        // and the fourth answers the configured error.
        if (failed(settings().mBufferFailure) && mBufferCalls >= settings().mFailBufferAfter)
            return settings().mBufferFailure;
        if (mPending != 0)
            return hresult(0x8889000Bu);
        // The subtraction cannot wrap, because padding grows only by frames granted here and so
        // never passes the buffer size. With 960 frames and 480 queued, up to 480 are granted.
        if (frames > mInfo.bufferFrames - mPadding)
            return AUDCLNT_E_BUFFER_TOO_LARGE;
        ++mBufferCalls;
        mPending = frames;
        // A non-zero fill, so that frames the caller forgets to write do not turn up in the
        // recording as silence.
        std::memset(mScratch.data(), 0xA5, static_cast<std::size_t>(frames) * mInfo.format.nBlockAlign);
        data = mScratch.data();
        return S_OK;
    }
    HResult releaseBuffer(uint32 frames, uint32 flags) {
        std::lock_guard<std::mutex> guard(lock());
        // Releasing fewer frames than were granted is allowed and drops the rest. Asking for more
        // leaves the grant pending, so a corrected release can follow.
        if (frames > mPending)
            return AUDCLNT_E_INVALID_SIZE;
        mPending = 0;
        const std::size_t bytes = static_cast<std::size_t>(frames) * mInfo.format.nBlockAlign;
        const std::size_t room = mRecorded.size() - mRecordedBytes;
        // Once the recording is full the excess is dropped, but padding and counters below still
        // advance, so a long stream keeps playing normally.
        const std::size_t kept = std::min(bytes, room);
        if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0) {
            // The scratch memory is not read for a silent release, as it may still hold the fill
            // pattern.
            std::memset(mRecorded.data() + mRecordedBytes, 0, kept);
            ++mInfo.silentReleases;
        } else {
            std::memcpy(mRecorded.data() + mRecordedBytes, mScratch.data(), kept);
        }
        mRecordedBytes += kept;
        ++mInfo.releases;
        mPadding += frames;
        return S_OK;
    }

    /// Plays up to `frames` queued frames and signals the event (under the lock).
    void play(uint32 frames) {
        // A count of 0 means one period. With a period of 480 and 300 frames queued, 300 are
        // played and the padding falls to 0, while the clock moves on by 480.
        const uint32 played = std::min(frames == 0 ? mInfo.period : frames, mPadding);
        mPadding -= played;
        mFramesPlayed += frames == 0 ? mInfo.period : frames; // an underrun plays silence, the clock runs on
        if (mEvent != nullptr)
            mEvent->set();
    }

    // Needs the lock held by the caller, like play(), which changes the count it reads.
    uint64 position() const { return ticksFor(mFramesPlayed, settings().mClockFrequency, mInfo.format.nSamplesPerSec); }

    void tick();
    void stopTicking() {
        mTicking = false;
        // A thread cannot join itself, hence the comparison of ids. Calling this with no ticker,
        // or a second time, does nothing more.
        if (mTicker.joinable() && mTicker.get_id() != std::this_thread::get_id())
            mTicker.join();
    }

    std::shared_ptr<EndpointRecord> mRecord;
    bool mInitialized = false;
    // The size offered after an alignment refusal; 0 when there was none.
    uint32 mUnalignedFrames = 0;
    uint32 mPadding = 0;
    // Frames granted by getBuffer and not yet released; while it is non-zero another getBuffer is
    // refused.
    uint32 mPending = 0;
    // Includes the silent frames of underruns, so it may exceed what was released.
    uint64 mFramesPlayed = 0;
    int32 mBufferCalls = 0;
    SmartPtr<AudioEvent> mEvent;
    std::vector<uint8> mScratch;
    std::vector<uint8> mRecorded;
    std::size_t mRecordedBytes = 0;
    FakeCoreAudio::StreamInfo mInfo;
    // Atomic because the ticker's loop reads it without the lock.
    std::atomic<bool> mTicking{false};
    std::thread mTicker;
};

class FakeRenderClient : public AudioRenderClient {
public:
    explicit FakeRenderClient(FakeAudioClient* client) : mClient(client) {}
    HResult getBuffer(uint32 frames, uint8*& data) override { return mClient->getBuffer(frames, data); }
    HResult releaseBuffer(uint32 frames, uint32 flags) override { return mClient->releaseBuffer(frames, flags); }

private:
    // Keeps the stream alive for as long as the engine holds the render client, even if it lets go
    // of the audio client first.
    SmartPtr<FakeAudioClient> mClient;
};

class FakeClock : public AudioClock {
public:
    explicit FakeClock(FakeAudioClient* client) : mClient(client) {}
    HResult getFrequency(uint64& ticksPerSecond) override {
        ticksPerSecond = mClient->settings().mClockFrequency;
        return S_OK;
    }
    HResult getPosition(uint64& position) override {
        std::lock_guard<std::mutex> guard(mClient->lock());
        position = mClient->position();
        return S_OK;
    }

    SmartPtr<FakeAudioClient> mClient;
};

class FakeClock2 : public AudioClock2 {
public:
    explicit FakeClock2(FakeAudioClient* client) : mClient(client) {}
    // The same count that FakeClock reports in ticks, here in plain frames, so both clocks agree.
    HResult getDevicePosition(uint64& frames) override {
        std::lock_guard<std::mutex> guard(mClient->lock());
        frames = mClient->mFramesPlayed;
        return S_OK;
    }

private:
    SmartPtr<FakeAudioClient> mClient;
};

class FakeSession : public AudioSessionControl {
public:
    explicit FakeSession(FakeAudioClient* client) : mClient(client) {}
    HResult setDisplayName(const std::u16string& name) override {
        std::lock_guard<std::mutex> guard(mClient->lock());
        mClient->mInfo.displayName = name;
        return S_OK;
    }

private:
    SmartPtr<FakeAudioClient> mClient;
};

class FakeClient2 : public AudioClient2 {
public:
    explicit FakeClient2(FakeAudioClient* client) : mClient(client) {}
    HResult setClientProperties(const AudioClientProperties& properties) override {
        std::lock_guard<std::mutex> guard(mClient->lock());
        // Counted even when raw mode is then refused; a refusal keeps the properties of the last
        // accepted call.
        ++mClient->mInfo.propertiesCalls;
        if (properties.Options == AUDCLNT_STREAMOPTIONS_RAW && !mClient->settings().mRawModeSupported)
            return AUDCLNT_E_RAW_MODE_UNSUPPORTED;
        mClient->mInfo.properties = properties;
        return S_OK;
    }

private:
    SmartPtr<FakeAudioClient> mClient;
};

class FakeClient3 : public AudioClient3 {
public:
    explicit FakeClient3(FakeAudioClient* client) : mClient(client) {}
    HResult getMixFormat(WaveFormat& format) override { return mClient->getMixFormat(format); }
    HResult getSharedModeEnginePeriod(const WaveFormat&, uint32& defaultPeriod, uint32& fundamentalPeriod,
                                      uint32& minimumPeriod, uint32& maximumPeriod) override {
        const FakeEndpointSettings& s = mClient->settings();
        defaultPeriod = s.mEngineDefaultPeriod;
        fundamentalPeriod = s.mEngineFundamentalPeriod;
        minimumPeriod = s.mEngineMinimumPeriod;
        maximumPeriod = s.mEngineMaximumPeriod;
        return S_OK;
    }
    HResult getCurrentSharedModeEnginePeriod(WaveFormat& format, uint32& period) override {
        std::lock_guard<std::mutex> guard(mClient->lock());
        format = mClient->settings().mMixFormat;
        // The stream's own period is answered only if it was initialised through this interface;
        // otherwise the engine default is.
        period = mClient->mInitialized && mClient->mInfo.viaClient3 ? mClient->mInfo.period
                                                                     : mClient->settings().mEngineDefaultPeriod;
        return S_OK;
    }
    HResult initializeSharedAudioStream(uint32 streamFlags, uint32 period, const WaveFormat& format) override {
        std::lock_guard<std::mutex> guard(mClient->lock());
        ++mClient->mInfo.initializeCalls;
        const FakeEndpointSettings& s = mClient->settings();
        if ((streamFlags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) == 0)
            return E_INVALIDARG;
        // The period has to lie in the configured range and be a multiple of the fundamental
        // period, except that the default period needs no multiple. With a range of 128 to 480 and
        // a fundamental of 32, 160 passes and 150 does not, unless 150 is the default.
        if (period < s.mEngineMinimumPeriod || period > s.mEngineMaximumPeriod ||
            (s.mEngineFundamentalPeriod != 0 && period % s.mEngineFundamentalPeriod != 0 &&
             period != s.mEngineDefaultPeriod))
            return AUDCLNT_E_INVALID_DEVICE_PERIOD;
        // The buffer always holds two periods here, so a period of 128 gives 256 frames; the
        // configured shared buffer size is not used.
        const HResult result = mClient->setUp(ShareMode::Shared, format, 2 * period, period);
        if (!failed(result))
            mClient->mInfo.viaClient3 = true;
        return result;
    }

private:
    SmartPtr<FakeAudioClient> mClient;
};

HResult FakeAudioClient::getRenderClient(SmartPtr<AudioRenderClient>& client) {
    // Before initialisation the output is set to null along with the error, so a caller's older
    // pointer does not survive the call.
    client = mInitialized ? new FakeRenderClient(this) : nullptr;
    return mInitialized ? S_OK : AUDCLNT_E_NOT_INITIALIZED;
}
HResult FakeAudioClient::getClock(SmartPtr<AudioClock>& clock) {
    clock = mInitialized ? new FakeClock(this) : nullptr;
    return mInitialized ? S_OK : AUDCLNT_E_NOT_INITIALIZED;
}
HResult FakeAudioClient::getSessionControl(SmartPtr<AudioSessionControl>& session) {
    session = mInitialized ? new FakeSession(this) : nullptr;
    return mInitialized ? S_OK : AUDCLNT_E_NOT_INITIALIZED;
}
SmartPtr<AudioClient2> FakeAudioClient::queryClient2() {
    // A client that offers version 3 offers version 2 as well, whatever the version 2 setting
    // says.
    return settings().mHasClient2 || settings().mHasClient3 ? new FakeClient2(this) : nullptr;
}
SmartPtr<AudioClient3> FakeAudioClient::queryClient3() {
    return settings().mHasClient3 ? new FakeClient3(this) : nullptr;
}
SmartPtr<AudioClock2> FakeAudioClient::queryClock2(AudioClock* clock) {
    // The given clock is only tested for null; the new one reads from this client.
    return clock != nullptr && settings().mHasClock2 ? new FakeClock2(this) : nullptr;
}

// Plays one period per round until stopTicking() clears the flag. The count starts at 0 for each
// start(), so the report and invalidation limits apply to a single run.
void FakeAudioClient::tick() {
    int32 periods = 0;
    while (mTicking) {
        // One period in seconds, such as 480 / 48000 = 10 ms. The sleep is done without the lock,
        // so the render thread can fill the buffer meanwhile.
        const double seconds = mInfo.format.nSamplesPerSec == 0
                                   ? 0.01
                                   : static_cast<double>(mInfo.period) / mInfo.format.nSamplesPerSec;
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        bool invalidate = false;
        {
            std::lock_guard<std::mutex> guard(lock());
            // A stopped or invalidated stream is not played, but the loop goes on until the flag
            // is cleared.
            if (!mInfo.started || mRecord->invalidated)
                continue;
            play(0);
            ++periods;
            if (settings().mReportAfter != 0 && periods == settings().mReportAfter)
            {
                std::printf("Fake audio endpoint: %d periods played\n", periods);
                std::fflush(stdout);
            }
            // Equality makes this fire once per run; a limit of 0 turns it off.
            if (settings().mInvalidateAfter != 0 && periods == settings().mInvalidateAfter) {
                mRecord->invalidated = true;
                invalidate = true;
            }
        }
        if (invalidate) {
            // From here on the lock is free, which setState() needs, since it takes the lock
            // itself and then calls out to the registered clients.
            const std::u16string id = settings().mId;
            // Wakes a waiting render thread, whose next buffer call then meets the invalidated
            // error.
            if (mEvent != nullptr)
                mEvent->set();
            FakeCoreAudio::instance().setState(id, DEVICE_STATE_UNPLUGGED, true);
        }
    }
}

class FakeEndpoint : public Endpoint {
public:
    explicit FakeEndpoint(std::shared_ptr<EndpointRecord> record) : mRecord(std::move(record)) {}
    HResult getId(std::u16string& id) override {
        std::lock_guard<std::mutex> guard(FakeCoreAudio::instance().state().lock);
        id = mRecord->settings.mId;
        return S_OK;
    }
    HResult openPropertyStore(SmartPtr<PropertyStore>& store) override {
        store = new FakePropertyStore(mRecord);
        return S_OK;
    }
    HResult getState(uint32& state) override {
        std::lock_guard<std::mutex> guard(FakeCoreAudio::instance().state().lock);
        state = mRecord->settings.mState;
        return S_OK;
    }
    HResult activate(SmartPtr<AudioClient>& client) override {
        FakeCoreAudio::State& state = FakeCoreAudio::instance().state();
        std::lock_guard<std::mutex> guard(state.lock);
        // Null first, so that both refusals below leave nothing in the output.
        client = nullptr;
        if (mRecord->invalidated)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        if (failed(mRecord->settings.mActivateResult))
            return mRecord->settings.mActivateResult;
        SmartPtr<FakeAudioClient> made = new FakeAudioClient(mRecord);
        // Replaces an earlier client of the same id, so step(), playedBytes() and streamInfo()
        // follow the newest stream.
        state.streams[mRecord->settings.mId] = made;
        client = made.get();
        return S_OK;
    }
    HResult getDataFlow(DataFlow& flow) override {
        if (!mRecord->settings.mHasEndpointInterface)
            return E_NOINTERFACE;
        flow = mRecord->settings.mFlow;
        return S_OK;
    }

private:
    std::shared_ptr<EndpointRecord> mRecord;
};

// A snapshot: endpoints added or removed later do not change its count, though the records in it
// are shared and show later changes of their settings.
class FakeCollection : public EndpointCollection {
public:
    explicit FakeCollection(std::vector<std::shared_ptr<EndpointRecord>> records) : mRecords(std::move(records)) {}
    HResult getCount(uint32& count) override {
        count = static_cast<uint32>(mRecords.size());
        return S_OK;
    }
    HResult item(uint32 index, SmartPtr<Endpoint>& endpoint) override {
        if (index >= mRecords.size()) {
            endpoint = nullptr;
            return E_INVALIDARG;
        }
        endpoint = new FakeEndpoint(mRecords[index]);
        return S_OK;
    }

private:
    std::vector<std::shared_ptr<EndpointRecord>> mRecords;
};

class FakeEnumerator : public DeviceEnumerator {
public:
    FakeEnumerator() { ++FakeCoreAudio::instance().state().enumerators; }
    ~FakeEnumerator() override {
        // A client still registered when the enumerator goes is released with it.
        const std::vector<NotificationClient*> registered = mRegistered;
        // Walks a copy because each unregistration erases its entry from mRegistered.
        for (NotificationClient* client : registered)
            unregisterEndpointNotificationCallback(client);
        --FakeCoreAudio::instance().state().enumerators;
    }
    HResult enumAudioEndpoints(DataFlow flow, uint32 stateMask, SmartPtr<EndpointCollection>& result) override {
        FakeCoreAudio::State& state = FakeCoreAudio::instance().state();
        std::lock_guard<std::mutex> guard(state.lock);
        // A record is chosen if its state bit is in the mask. With ACTIVE and UNPLUGGED, mask 9, a
        // disabled endpoint (2) is left out because 2 & 9 is 0.
        std::vector<std::shared_ptr<EndpointRecord>> chosen;
        for (auto& e : state.endpoints)
            if ((flow == DataFlow::All || e->settings.mFlow == flow) && (e->settings.mState & stateMask) != 0)
                chosen.push_back(e);
        result = new FakeCollection(std::move(chosen));
        return S_OK;
    }
    HResult getDefaultAudioEndpoint(DataFlow flow, Role role, SmartPtr<Endpoint>& result) override {
        FakeCoreAudio::State& state = FakeCoreAudio::instance().state();
        std::lock_guard<std::mutex> guard(state.lock);
        result = nullptr;
        // The key matches the one configure() and setDefault() build: Capture with Communications
        // is 1 * 3 + 2 = 5. An empty id counts as no default.
        const auto it = state.defaults.find(static_cast<int32>(flow) * 3 + static_cast<int32>(role));
        if (it == state.defaults.end() || it->second.empty())
            return E_NOTFOUND;
        // The default may name an endpoint that has since been removed, since removal does not
        // touch the defaults.
        auto record = state.find(it->second);
        if (record == nullptr)
            return E_NOTFOUND;
        result = new FakeEndpoint(record);
        return S_OK;
    }
    HResult getDevice(const std::u16string& id, SmartPtr<Endpoint>& result) override {
        FakeCoreAudio::State& state = FakeCoreAudio::instance().state();
        std::lock_guard<std::mutex> guard(state.lock);
        auto record = state.find(id);
        result = record == nullptr ? nullptr : new FakeEndpoint(record);
        return record == nullptr ? E_NOTFOUND : S_OK;
    }
    HResult registerEndpointNotificationCallback(NotificationClient* client) override {
        if (client == nullptr)
            return E_POINTER;
        FakeCoreAudio::State& state = FakeCoreAudio::instance().state();
        // Done before taking the lock, so none of the client's code runs under it. Registering the
        // same client twice takes two references and needs two unregistrations.
        client->addRef();
        std::lock_guard<std::mutex> guard(state.lock);
        state.clients.push_back(client);
        mRegistered.push_back(client);
        return S_OK;
    }
    HResult unregisterEndpointNotificationCallback(NotificationClient* client) override {
        FakeCoreAudio::State& state = FakeCoreAudio::instance().state();
        {
            std::lock_guard<std::mutex> guard(state.lock);
            auto it = std::find(state.clients.begin(), state.clients.end(), client);
            if (it == state.clients.end())
                return E_NOTFOUND;
            state.clients.erase(it);
            mRegistered.erase(std::find(mRegistered.begin(), mRegistered.end(), client));
        }
        // This may be the last reference and delete the client, so it comes after the lock is let
        // go. A notification in progress holds a reference of its own.
        client->release();
        return S_OK;
    }

private:
    std::vector<NotificationClient*> mRegistered;
};

// ---- the control surface ----

namespace {

// Drops empty pieces, so doubled or trailing separators do no harm: "a;;b" gives "a" and "b". A
// missing separator is clamped to the end of the text, after which `from` passes the size and ends
// the loop.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t to = std::min(text.find(separator, from), text.size());
        if (to > from)
            parts.push_back(text.substr(from, to - from));
        from = to + 1;
    }
    return parts;
}

// Takes the whole text or nothing: "48k", "-1" and an empty text are refused. The upper limit lets
// callers cast to int32 or uint32 without loss. `value` is written even on refusal, so check the
// answer first.
bool parseNumber(const std::string& text, long long& value) {
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return end != text.c_str() && *end == 0 && value >= 0 && value <= 0x7fffffff;
}

std::u16string widen(const std::string& text) {
    // One unit per byte, so ASCII text comes through as it is.
    return std::u16string(text.begin(), text.end());
}

/// One endpoint of the script.
FakeEndpointSettings parseEndpoint(const std::string& text) {
    FakeEndpointSettings s;
    std::string format = "f32";
    uint32 rate = 48000;
    // Pairs without "=" and unknown keys are ignored, and a repeated key takes its last valid
    // value.
    for (const std::string& pair : split(text, ',')) {
        const std::size_t eq = pair.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = pair.substr(0, eq);
        const std::string value = pair.substr(eq + 1);
        long long number = 0;
        if (key == "id")
            s.mId = widen(value);
        else if (key == "name")
            s.mName = widen(value);
        else if (key == "flow")
            s.mFlow = value == "capture" ? DataFlow::Capture : DataFlow::Render;
        else if (key == "format" && (value == "f32" || value == "i16" || value == "i24" || value == "i32"))
            format = value;
        else if (key == "rates") {
            // Rates are separated by colons, as the comma already separates pairs. The list
            // replaces the defaults of both modes, and entries that are not numbers are left out.
            std::vector<uint32> rates;
            for (const std::string& r : split(value, ':'))
                if (parseNumber(r, number))
                    rates.push_back(static_cast<uint32>(number));
            s.mSharedRates = s.mExclusiveRates = rates;
        } else if (!parseNumber(value, number)) {
            // The keys tested after this point read `number`, so a new numeric key belongs below
            // and a text key above.
            continue;
        } else if (key == "state")
            s.mState = static_cast<uint32>(number);
        else if (key == "rate")
            rate = static_cast<uint32>(number);
        else if (key == "shared_buffer")
            s.mSharedBufferFrames = static_cast<uint32>(number);
        else if (key == "client3")
            s.mHasClient3 = number != 0;
        else if (key == "engine_period")
            s.mEngineDefaultPeriod = static_cast<uint32>(number);
        else if (key == "free_running")
            s.mFreeRunning = number != 0;
        else if (key == "report_after")
            s.mReportAfter = static_cast<int32>(number);
        else if (key == "invalidate_after")
            s.mInvalidateAfter = static_cast<int32>(number);
    }
    // Applied after the loop, so `format` and `rate` may stand in either order.
    // "format=i16,rate=44100" gives a 16-bit integer mix format with 4 bytes per frame.
    const bool isFloat = format == "f32";
    const uint16 bits = format == "i16" ? 16 : format == "i24" ? 24 : 32;
    s.mMixFormat = makeWaveFormat(WAVE_FORMAT_EXTENSIBLE, bits, bits, isFloat, rate);
    s.mSharedFormats = {makeWaveFormat(WAVE_FORMAT_EXTENSIBLE, bits, bits, isFloat, 0)};
    s.mExclusiveFormats = s.mSharedFormats;
    if (std::find(s.mSharedRates.begin(), s.mSharedRates.end(), rate) == s.mSharedRates.end())
        s.mSharedRates.push_back(rate);
    return s;
}

} // namespace

FakeCoreAudio::FakeCoreAudio() : mState(std::make_unique<State>()) {}

FakeCoreAudio& FakeCoreAudio::instance() {
    // Never deleted, so streams and enumerators destroyed late in the process can still reach the
    // shared state.
    static FakeCoreAudio* fake = [] {
        auto* made = new FakeCoreAudio();
        // Runs while the static is still being initialised, so reset() and configure() must use
        // mState directly and must not call instance().
        made->reset();
        return made;
    }();
    return *fake;
}

void FakeCoreAudio::configure(const std::vector<FakeEndpointSettings>& endpoints) {
    // Declared outside the locked block so that old streams are destroyed after the lock is
    // released: their destructors join a ticker that may be waiting for it.
    std::map<std::u16string, SmartPtr<FakeAudioClient>> old;
    {
        std::lock_guard<std::mutex> guard(mState->lock);
        mState->endpoints.clear();
        mState->defaults.clear();
        for (const FakeEndpointSettings& s : endpoints) {
            auto record = std::make_shared<EndpointRecord>();
            record->settings = s;
            mState->endpoints.push_back(record);
            for (int32 role = 0; role < 3; ++role) {
                auto& slot = mState->defaults[static_cast<int32>(s.mFlow) * 3 + role];
                // The first active endpoint of a flow becomes its default for all three roles;
                // later ones do not displace it.
                if (slot.empty() && s.mState == DEVICE_STATE_ACTIVE)
                    slot = s.mId;
            }
        }
        old.swap(mState->streams);
    }
}

// Without the script variable the fake ends up with no endpoints. Registered clients and live
// enumerators are kept.
void FakeCoreAudio::reset() {
    std::vector<FakeEndpointSettings> endpoints;
    if (const char* script = std::getenv(kScriptVariable))
        for (const std::string& text : split(script, ';'))
            endpoints.push_back(parseEndpoint(text));
    configure(endpoints);
}

// Plays by hand in place of the ticker and answers 1, or 0 when the id has no started stream.
// Passing 0 frames plays one period.
int32 FakeCoreAudio::step(const std::u16string& id, uint32 frames) {
    std::lock_guard<std::mutex> guard(mState->lock);
    auto it = mState->streams.find(id);
    if (it == mState->streams.end() || !it->second->mInfo.started)
        return 0;
    it->second->play(frames);
    return 1;
}

// Wakes the stream's waiter after setting the flag, so the waiter finds the error on its next
// call. Neither the endpoint's state nor the registered clients are touched.
void FakeCoreAudio::invalidate(const std::u16string& id) {
    std::lock_guard<std::mutex> guard(mState->lock);
    if (auto record = mState->find(id))
        record->invalidated = true;
    auto it = mState->streams.find(id);
    if (it != mState->streams.end() && it->second->mEvent != nullptr)
        it->second->mEvent->set();
}

void FakeCoreAudio::restore(const std::u16string& id) {
    std::lock_guard<std::mutex> guard(mState->lock);
    if (auto record = mState->find(id))
        record->invalidated = false;
}

// Must be called without the lock. The list is copied and referenced under it, so a client
// unregistered meanwhile stays alive, and callbacks are free to call the enumerator.
void FakeCoreAudio::notifyAll(const std::function<void(NotificationClient*)>& call) {
    std::vector<NotificationClient*> clients;
    {
        std::lock_guard<std::mutex> guard(mState->lock);
        clients = mState->clients;
        for (NotificationClient* client : clients)
            client->addRef();
    }
    // Callbacks come from a thread other than the caller's, as the interface promises. Joining at
    // once makes the call synchronous and keeps the captured locals valid.
    std::thread([&] {
        for (NotificationClient* client : clients)
            call(client);
    }).join();
    for (NotificationClient* client : clients)
        client->release();
}

// An unknown id changes nothing but is still announced when `notify` is set.
void FakeCoreAudio::setState(const std::u16string& id, uint32 state, bool notify) {
    {
        std::lock_guard<std::mutex> guard(mState->lock);
        if (auto record = mState->find(id))
            record->settings.mState = state;
    }
    if (notify)
        notifyAll([&](NotificationClient* c) { c->onDeviceStateChanged(id.c_str(), state); });
}

// The new endpoint never becomes a default by itself, unlike in configure(); that takes a
// setDefault() call.
void FakeCoreAudio::addEndpoint(const FakeEndpointSettings& endpoint, bool notify) {
    {
        std::lock_guard<std::mutex> guard(mState->lock);
        auto record = std::make_shared<EndpointRecord>();
        record->settings = endpoint;
        mState->endpoints.push_back(record);
    }
    if (notify)
        notifyAll([&](NotificationClient* c) { c->onDeviceAdded(endpoint.mId.c_str()); });
}

// Endpoints and streams already handed out keep their record, and the last stream's recording
// stays readable under the id.
void FakeCoreAudio::removeEndpoint(const std::u16string& id, bool notify) {
    {
        std::lock_guard<std::mutex> guard(mState->lock);
        auto& list = mState->endpoints;
        list.erase(std::remove_if(list.begin(), list.end(), [&](auto& e) { return e->settings.mId == id; }),
                   list.end());
    }
    if (notify)
        notifyAll([&](NotificationClient* c) { c->onDeviceRemoved(id.c_str()); });
}

// The id is not checked against the endpoints. An empty one means no default: it is stored as such
// and announced as null.
void FakeCoreAudio::setDefault(DataFlow flow, Role role, const std::u16string& id, bool notify) {
    {
        std::lock_guard<std::mutex> guard(mState->lock);
        mState->defaults[static_cast<int32>(flow) * 3 + static_cast<int32>(role)] = id;
    }
    if (notify)
        notifyAll([&](NotificationClient* c) { c->onDefaultDeviceChanged(flow, role, id.empty() ? nullptr : id.c_str()); });
}

// Announces a changed name without changing any setting.
void FakeCoreAudio::notifyPropertyChanged(const std::u16string& id) {
    notifyAll([&](NotificationClient* c) { c->onPropertyValueChanged(id.c_str(), PKEY_Device_FriendlyName); });
}

std::vector<uint8> FakeCoreAudio::playedBytes(const std::u16string& id) {
    std::lock_guard<std::mutex> guard(mState->lock);
    auto it = mState->streams.find(id);
    if (it == mState->streams.end())
        return {};
    const FakeAudioClient& c = *it->second;
    // The recording is allocated at full size from the start, so just the part written so far is
    // copied out.
    return std::vector<uint8>(c.mRecorded.begin(), c.mRecorded.begin() + static_cast<std::ptrdiff_t>(c.mRecordedBytes));
}

FakeCoreAudio::StreamInfo FakeCoreAudio::streamInfo(const std::u16string& id) {
    std::lock_guard<std::mutex> guard(mState->lock);
    auto it = mState->streams.find(id);
    if (it == mState->streams.end())
        return StreamInfo{};
    StreamInfo info = it->second->mInfo;
    // The client tracks padding outside mInfo, so it is filled into the copy here.
    info.padding = it->second->mPadding;
    return info;
}

int32 FakeCoreAudio::registeredClients() {
    std::lock_guard<std::mutex> guard(mState->lock);
    // Counts registrations, so a client registered twice counts as two.
    return static_cast<int32>(mState->clients.size());
}

int32 FakeCoreAudio::liveEnumerators() {
    return mState->enumerators.load();
}

HResult createDeviceEnumerator(SmartPtr<DeviceEnumerator>& result) {
    result = new FakeEnumerator();
    return S_OK;
}

} // namespace platform::core_audio
