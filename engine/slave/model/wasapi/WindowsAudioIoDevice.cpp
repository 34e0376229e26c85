/*
 * Plays engine blocks through one WASAPI endpoint. open activates a client, negotiates a format,
 * creates the stream and fetches its services; start queues one silent block and launches the
 * callback thread, which calls renderBlock on each stream event. renderBlock borrows a block of
 * the endpoint buffer through mRenderBuffer, runs processBlock, and hands the block back;
 * writeOutputs fills that borrowed memory and records it in mBlockWritten. The frame and clock
 * counters are used without a lock, so the control methods join the thread before they replace or
 * release what it uses.
 */
#include "engine/slave/model/wasapi/WindowsAudioIoDevice.h"

#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "base/core/StringBuilder.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/slave/model/AudioIoDevice.h"
#include "engine/slave/model/asio/AsioSampleConversion.h"
#include "engine/slave/model/wasapi/WasapiAudioHostApi.h"
#include "engine/slave/model/wasapi/WasapiCallbackThread.h"
#include "engine/slave/model/wasapi/WasapiErrors.h"
#include "platform/asio/AsioTypes.h"
#include "schema/vantel_preferences/AudioIoDeviceBase.h"
#include "solvane/lib/core/ObjectManager.h"

#include <algorithm>
#include <cstring>

namespace vnl::preferences {

using base::core::int32;
using base::core::int64;
using base::core::IOException;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;
using base::core::uint32;
using base::core::uint64;
using namespace platform::core_audio;

namespace {

constexpr const char* kNoFormat = "Couldn't find compatible format with AudioClient.";

/// "audio_backend_died" on the "Object Manager" thread; holds the audio system.
class BackendDiedAction : public solvane::core::ObjectManagerAction {
public:
    BackendDiedAction(WasapiAudioHostApi* audioSystem, String reason)
        : mAudioSystem(audioSystem), mReason(std::move(reason)) {}
    void execute(solvane::core::ObjectManager*) override { mAudioSystem->audioBackendDied(mReason); }

private:
    SmartPtr<WasapiAudioHostApi> mAudioSystem;
    // Kept by value because the reason may come from a local of the callback thread, which can be
    // gone before execute runs.
    String mReason;
};

/// The sample type of the shared conversions for an endpoint format, or -1 for one we do not write.
int32 sampleTypeOf(const WaveFormat& format) {
    using namespace platform::asio;
    // Chosen by container size, not by valid bits: 24 valid bits in a 32-bit container are written
    // as 32-bit samples.
    if (isPcmFormat(format)) {
        switch (format.wBitsPerSample) {
        case 16:
            return ASIOSTInt16LSB;
        case 24:
            return ASIOSTInt24LSB;
        case 32:
            return ASIOSTInt32LSB;
        default:
            return -1;
        }
    }
    if (isFloatFormat(format) && format.wBitsPerSample == 32)
        return ASIOSTFloat32LSB;
    return -1;
}

// Rounds to the nearest whole unit for values of zero or more, which is what the callers pass. 128
// frames at 44100 Hz last 29024.94 units of 100 ns and become 29025, where a plain cast would give
// 29024.
int64 roundUnits(double value) {
    return static_cast<int64>(value + 0.5);
}

} // namespace

WindowsAudioIoDevice::WindowsAudioIoDevice(AudioIoDevice* modelDevice, bool exclusiveMode,
                                           WasapiAudioHostApi* audioSystem)
    : mExclusiveMode(exclusiveMode), mModelDevice(modelDevice), mAudioHostApi(audioSystem) {
    // Identifier, name and timing override are copied once here, so later changes in the model
    // device do not reach them. The selected rate and block size are read anew by each open.
    if (modelDevice != nullptr) {
        mIdentifier = modelDevice->getIdentifier();
        mName = modelDevice->getName();
        mOverrideDriverTiming = modelDevice->getOverrideDriverTiming();
    }
    mHostTimeFilter.reset();
}

WindowsAudioIoDevice::~WindowsAudioIoDevice() {
    close();
    // close returns at once when the device is not open, so the thread is checked here as well. It
    // holds a plain pointer to this device and must have ended before the members are destroyed.
    if (mCallbackThread != nullptr) {
        mCallbackThread->signalStop();
        mCallbackThread->join();
        mCallbackThread = nullptr;
    }
}

// Clamps the request to the endpoint's range, then rounds up to a multiple of `fundamental`. With
// a range of 128 to 480 and a fundamental of 32, a request of 200 becomes (200 + 31) / 32 = 7
// steps, so 224. Rounding up stays within the range as long as `maximum` is itself a multiple.
uint32 WindowsAudioIoDevice::choosePeriod(int32 requested, uint32 defaultPeriod, uint32 fundamental, uint32 minimum,
                                          uint32 maximum) {
    if (requested <= 0)
        return defaultPeriod;
    const auto size = static_cast<uint32>(requested);
    if (size < minimum)
        return minimum;
    if (size > maximum)
        return maximum;
    // Without a step size there is nothing to round to, and the division below would be by zero.
    if (fundamental == 0)
        return size;
    return (size + fundamental - 1) / fundamental * fundamental;
}

// Divides the buffer by the smallest of 2, 3, 5 and 7 that fits evenly, so it holds a whole number
// of blocks and one can be refilled while another plays. 1056 frames give 528, and 441 give 147. A
// size none of them divides, such as 143, is used as one block.
int32 WindowsAudioIoDevice::sharedBlockSize(int32 frames) {
    for (int32 divisor : {2, 3, 5, 7})
        if (frames % divisor == 0)
            return frames / divisor;
    return frames;
}

// Turns the minimum period into whole frames, rounds up to a multiple of 8 and adds 128 frames of
// margin. A minimum of 30000 (3 ms) at 44100 Hz is 132 frames, rounded to 136, plus 128 is 264,
// which gives 59864 units.
int64 WindowsAudioIoDevice::exclusiveDuration(int64 minimumPeriod, int32 rate) {
    const auto minimumFrames = static_cast<int64>(static_cast<double>(minimumPeriod) * rate / 1e7);
    const int64 frames = (minimumFrames + 7) / 8 * 8 + 128;
    return roundUnits(static_cast<double>(frames) * 1e7 / rate);
}

bool WindowsAudioIoDevice::negotiateFormat() {
    // A rate of 0 means none was selected; the false result makes open try its own rates. With a
    // rate set, shared mode either returns true or throws, so false then comes from exclusive mode
    // alone.
    if (mSampleRate == 0)
        return false;
    const ShareMode mode = mExclusiveMode ? ShareMode::Exclusive : ShareMode::Shared;
    struct Candidate {
        uint16 tag;
        uint16 bits;
        uint16 validBits;
        bool isFloat;
    };
    // Tried in order, and the first accepted one wins: 32-bit float first, then integers from wide
    // to narrow, with the extensible form ahead of the plain one. The order therefore decides the
    // sample type that writeOutputs must produce.
    static constexpr Candidate kCandidates[] = {
        {WAVE_FORMAT_EXTENSIBLE, 32, 32, true}, {WAVE_FORMAT_IEEE_FLOAT, 32, 0, true},
        {WAVE_FORMAT_EXTENSIBLE, 32, 32, false}, {WAVE_FORMAT_PCM, 32, 0, false},
        {WAVE_FORMAT_EXTENSIBLE, 32, 24, false}, {WAVE_FORMAT_PCM, 32, 0, false},
        {WAVE_FORMAT_EXTENSIBLE, 24, 24, false}, {WAVE_FORMAT_PCM, 24, 0, false},
        {WAVE_FORMAT_EXTENSIBLE, 16, 16, false}, {WAVE_FORMAT_PCM, 16, 0, false},
    };
    for (const Candidate& c : kCandidates) {
        WaveFormat format;
        format.wFormatTag = c.tag;
        format.nChannels = 2;
        format.nSamplesPerSec = static_cast<uint32>(mSampleRate);
        format.wBitsPerSample = c.bits;
        // Samples are packed without gaps: two 24-bit channels take 6 bytes per frame, so 48000 Hz
        // gives 288000 bytes per second.
        format.nBlockAlign = static_cast<uint16>(2 * c.bits / 8);
        format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
        if (c.tag == WAVE_FORMAT_EXTENSIBLE) {
            // The extension after the basic header takes 22 bytes: 2 for the valid bits, 4 for the
            // channel mask and 16 for the sub-format GUID.
            format.cbSize = 22;
            format.wValidBitsPerSample = c.validBits;
            format.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
            format.SubFormat = c.isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
        }
        // Tested against S_OK itself because S_FALSE is also a success code, yet means that only a
        // similar format is available.
        if (mAudioClient->isFormatSupported(mode, format, nullptr, nullptr) == S_OK) {
            mFormat = format;
            return true;
        }
    }
    if (mExclusiveMode)
        return false;
    // The mix format may have another rate and channel count than was asked for, so open reads the
    // rate back from mFormat afterwards.
    const HResult mix = mAudioClient->getMixFormat(mFormat);
    if (failed(mix))
        throwWasapiError("IAudioClient::GetMixFormat", mix);
    WaveFormat closest;
    bool closestGiven = false;
    if (mAudioClient->isFormatSupported(ShareMode::Shared, mFormat, &closest, &closestGiven) == S_OK)
        return true;
    StringBuilder text(kNoFormat);
    text.append("\n\nGetMixFormat returned:\n").append(describeWaveFormat(mFormat));
    if (closestGiven)
        text.append("\n\nIsFormatSupported returned closest match:\n").append(describeWaveFormat(closest));
    throw IOException(String(text));
}

void WindowsAudioIoDevice::createStream() {
    if (mAudioClient3 != nullptr && !mExclusiveMode) {
        WaveFormat mix;
        mAudioClient3->getMixFormat(mix);
        uint32 defaultPeriod = 0;
        uint32 fundamental = 0;
        uint32 minimum = 0;
        uint32 maximum = 0;
        HResult result = mAudioClient3->getSharedModeEnginePeriod(mix, defaultPeriod, fundamental, minimum, maximum);
        if (failed(result))
            throwWasapiError("IAudioClient3::GetSharedModeEnginePeriod", result);
        // mBlockSize still holds the request here, and 0 selects the default period. Once the
        // stream exists it is overwritten with the period really used.
        const uint32 period = choosePeriod(mBlockSize, defaultPeriod, fundamental, minimum, maximum);
        result = mAudioClient3->initializeSharedAudioStream(AUDCLNT_STREAMFLAGS_EVENTCALLBACK, period, mFormat);
        if (result == AUDCLNT_E_INVALID_DEVICE_PERIOD)
            throw IOException(StringBuilder("WASAPI error calling IAudioClient::InitializeSharedAudioStream\n")
                                  .append("Invalid device period\n\n")
                                  .append(describeWaveFormat(mFormat)));
        if (failed(result))
            throwWasapiError("IAudioClient::InitializeSharedAudioStream", result);
        mBlockSize = static_cast<int32>(period);
        return;
    }
    const ShareMode mode = mExclusiveMode ? ShareMode::Exclusive : ShareMode::Shared;
    // Stays 0 in shared mode, where an event-driven stream requires both durations to be zero and
    // the audio engine sizes the buffer.
    int64 duration = 0;
    if (mExclusiveMode) {
        if (mBlockSize > 0) {
            // Frames to units of 100 ns: 256 frames at 48000 Hz become 53333.
            duration = roundUnits(static_cast<double>(mBlockSize) * 1e7 / mSampleRate);
        } else {
            int64 defaultPeriod = 0;
            int64 minimumPeriod = 0;
            const HResult result = mAudioClient->getDevicePeriod(defaultPeriod, minimumPeriod);
            if (failed(result))
                throwWasapiError("IAudioClient::GetDevicePeriod", result);
            duration = exclusiveDuration(minimumPeriod, mSampleRate);
        }
    }
    // An exclusive event-driven stream needs equal buffer duration and period, hence the same
    // value twice.
    HResult result = mAudioClient->initialize(mode, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, duration, duration, mFormat);
    // After this error the client reports the next aligned buffer size, but it cannot be
    // initialized a second time. The size is read first, then a new client is activated with the
    // matching duration: 448 frames at 48000 Hz become 93333 units. A failure of this second
    // attempt is thrown below and not retried.
    if (result == AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED) {
        uint32 frames = 0;
        const HResult size = mAudioClient->getBufferSize(frames);
        if (failed(size))
            throwWasapiError("IAudioClient::GetBufferSize", size);
        mAudioClient3 = nullptr;
        mAudioClient = nullptr;
        duration = roundUnits(1e7 / mSampleRate * frames);
        SmartPtr<Endpoint> endpoint;
        WasapiAudioHostApi::getEndpoint(mModelDevice, endpoint);
        const HResult activated = endpoint->activate(mAudioClient);
        if (failed(activated) || mAudioClient == nullptr)
            throwWasapiError("Activate", failed(activated) ? activated : E_POINTER);
        // Fetched again from the new client, because open still consults it for the block size and
        // the latency.
        mAudioClient3 = mAudioClient->queryClient3();
        result = mAudioClient->initialize(mode, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, duration, duration, mFormat);
    }
    if (failed(result))
        throwWasapiError("IAudioClient::Initialize", result);
}

void WindowsAudioIoDevice::open() {
    SmartPtr<Endpoint> endpoint;
    try {
        WasapiAudioHostApi::getEndpoint(mModelDevice, endpoint);
    } catch (const base::core::Exception&) {
        throw IOException("Could not aquire MMDevice for output device.");
    }
    // Clients left from an earlier open are dropped before a new one is activated.
    mAudioClient3 = nullptr;
    mAudioClient = nullptr;
    HResult result = endpoint->activate(mAudioClient);
    if (result == AUDCLNT_E_DEVICE_INVALIDATED)
        throw IOException(StringBuilder("Output device ").append(mName).append(" unavailable."));
    if (failed(result))
        throwWasapiError("Activate", result);
    if (mAudioClient == nullptr)
        throw IOException("Could not aquire AudioClient for output device.");
    mAudioClient3 = mAudioClient->queryClient3();

    const double selectedRate = mModelDevice->getSelectedSampleRate();
    // The range is checked before the cast, since converting a double outside int32 is undefined.
    // Zero, negative, oversized and NaN rates all end as 0, which means no selected rate.
    mSampleRate = selectedRate > 0.0 && selectedRate < 2147483647.0 ? static_cast<int32>(selectedRate) : 0;
    // 0 stands for no requested block size and lets createStream pick one.
    mBlockSize = std::max(mModelDevice->getSelectedBlockSize(), 0);
    if (!negotiateFormat()) {
        // A refused selected rate is an error rather than a reason to change it. Only without a
        // selection are 44100 and then 48000 tried.
        if (mSampleRate != 0)
            throw IOException(kNoFormat);
        mSampleRate = 44100;
        if (!negotiateFormat()) {
            mSampleRate = 48000;
            if (!negotiateFormat())
                throw IOException(kNoFormat);
        }
    }
    mSampleRate = static_cast<int32>(mFormat.nSamplesPerSec);
    // The conversions address the endpoint buffer by the format's own frame size: it must fit the samples.
    if (mSampleRate <= 0 || mFormat.nChannels == 0 ||
        mFormat.nBlockAlign < mFormat.nChannels * ((mFormat.wBitsPerSample + 7) / 8))
        throw IOException(StringBuilder(kNoFormat).append("\n\n").append(describeWaveFormat(mFormat)));

    // Must come before the services below: they need an initialized client, and the alignment
    // retry may replace mAudioClient with a new object.
    createStream();

    result = mAudioClient->getSessionControl(mSessionControl);
    if (failed(result) || mSessionControl == nullptr)
        throwWasapiError("GetService", failed(result) ? result : E_NOINTERFACE);
    mSessionControl->setDisplayName(u"Ostrel Suite");

    mEvent = new platform::core_audio::AudioEvent(false, false);
    // A stream created with the event flag cannot start until it has its event, so this has to be
    // done before the callback thread starts the client.
    result = mAudioClient->setEventHandle(mEvent.get());
    if (failed(result))
        throwWasapiError("IAudioClient::SetEventHandle", result);

    uint32 frames = 0;
    result = mAudioClient->getBufferSize(frames);
    if (failed(result))
        throwWasapiError("IAudioClient::GetBufferSize", result);
    mBufferFrames = static_cast<int32>(frames);
    // A client-3 stream keeps the period createStream chose.
    if (mExclusiveMode)
        mBlockSize = mBufferFrames;
    else if (mAudioClient3 == nullptr)
        mBlockSize = sharedBlockSize(mBufferFrames);
    // renderBlock relies on this range. With a block size of 0 its loop would never use up the
    // room, and a block larger than the buffer would never fit.
    if (mBlockSize <= 0 || mBlockSize > mBufferFrames)
        throw IOException(StringBuilder("WASAPI: invalid endpoint buffer of ").append(mBufferFrames).append(" frames"));

    result = mAudioClient->getRenderClient(mRenderClient);
    if (failed(result) || mRenderClient == nullptr)
        throwWasapiError("GetService", failed(result) ? result : E_NOINTERFACE);
    // Set before the latency and clock calls, so that if one of them throws, close still releases
    // the clients.
    mIsOpen = true;

    // Takes the first source that answers: the stream latency, the current engine period, or two
    // blocks as an estimate. The stream latency comes in units of 100 ns, so 100000 at 48000 Hz
    // becomes 480 frames.
    int64 latency = 0;
    uint32 period = 0;
    WaveFormat current;
    if (!failed(mAudioClient->getStreamLatency(latency)) && latency != 0)
        mOutputLatency = static_cast<int32>(static_cast<double>(latency) * mSampleRate / 1e7);
    else if (mAudioClient3 != nullptr && !failed(mAudioClient3->getCurrentSharedModeEnginePeriod(current, period)))
        mOutputLatency = static_cast<int32>(period);
    else
        mOutputLatency = 2 * mBlockSize;
    mModelDevice->setActiveOutputLatencyAndPublish(mOutputLatency);

    result = mAudioClient->getClock(mClock);
    if (failed(result) || mClock == nullptr)
        throwWasapiError("GetService", failed(result) ? result : E_NOINTERFACE);
    result = mClock->getFrequency(mClockFrequency);
    if (failed(result))
        throwWasapiError("GetFrequency", result);
    // hostTime divides by the frequency, so it must not be 0.
    if (mClockFrequency == 0)
        mClockFrequency = 1;
    // Optional: a missing second clock is logged and open still succeeds, as hostTime reads mClock
    // alone.
    mClock2 = mAudioClient->queryClock2(mClock.get());
    if (mClock2 == nullptr)
        base::core::standardErrorStream().writeLine("WASAPI: failed to get IAudioClock2 service");
}

void WindowsAudioIoDevice::start() {
    if (!mIsOpen || mRenderClient == nullptr)
        throw IOException("No outputAudioClient set.");
    mHostTimeFilter.reset();
    uint8* data = nullptr;
    // Queues one block before the stream runs, so the endpoint has something to play until the
    // first event is served. The stream itself is started by the callback thread.
    HResult result = mRenderClient->getBuffer(static_cast<uint32>(mBlockSize), data);
    if (failed(result))
        throwWasapiError("IAudioRenderClient::GetBuffer", result);
    // With the silent flag the endpoint ignores the buffer's contents, so `data` need not be
    // filled.
    result = mRenderClient->releaseBuffer(static_cast<uint32>(mBlockSize), AUDCLNT_BUFFERFLAGS_SILENT);
    if (failed(result))
        throwWasapiError("IAudioRenderClient::ReleaseBuffer", result);
    // Both counters must be set before the new thread starts, because hostTime compares them
    // there. The queue count begins with the silent block, which plays ahead of the first engine
    // block.
    mLastClockPosition = 0;
    mFramesQueued = mBlockSize;
    // A thread from an earlier start is ended first, so that two threads do not render into the
    // same client.
    if (mCallbackThread != nullptr) {
        mCallbackThread->signalStop();
        mCallbackThread->join();
    }
    mCallbackThread = new WasapiCallbackThread(this, mEvent.get());
    mCallbackThread->start();
}

// Must not be called on the callback thread, which it joins. The stream's result is kept until the
// thread has ended and only then thrown, so a caller that catches the exception finds isProcessing
// false.
void WindowsAudioIoDevice::stop() {
    if (mAudioClient == nullptr)
        throw IOException("No outputAudioClient set.");
    const HResult result = mAudioClient->stop();
    // The thread goes whatever the stream answered: a stopped device never keeps rendering.
    if (mCallbackThread != nullptr) {
        mCallbackThread->signalStop();
        mCallbackThread->join();
        mCallbackThread = nullptr;
    }
    if (failed(result))
        throwWasapiError("IAudioClient::Stop", result);
}

// A second call does nothing. After closing, start and stop both throw until the next open.
void WindowsAudioIoDevice::close() {
    if (!mIsOpen)
        return;
    if (mCallbackThread != nullptr) {
        // Closing a running device: the thread must not touch the released clients.
        mCallbackThread->signalStop();
        mCallbackThread->join();
        mCallbackThread = nullptr;
    }
    mAudioClient = nullptr;
    mRenderClient = nullptr;
    mEvent = nullptr;
    mIsOpen = false;
}

// ---- the callback thread ----

int64 WindowsAudioIoDevice::hostTime() {
    // With the override set the clock is not read, and the counters it would update keep their
    // values.
    if (mOverrideDriverTiming)
        return 0;
    uint64 position = 0;
    // A failed reading repeats the last position, so this block counts as zero elapsed ticks.
    if (failed(mClock->getPosition(position)))
        position = mLastClockPosition;
    // A position that moved backwards also counts as zero; the unsigned subtraction would
    // otherwise wrap to a huge value.
    const uint64 ticks = position >= mLastClockPosition ? position - mLastClockPosition : 0;
    const int64 filtered = mHostTimeFilter.update(ticks, mClockFrequency, false, 0);
    mLastClockPosition = position;
    using Wide = __int128;
    // Works out how far the queue reaches ahead of the play position. 960 queued frames at 48000
    // Hz with a 10 MHz clock are 200000 ticks; at position 100000 the remaining 100000 ticks make
    // 10000000 ns. The arithmetic is signed, so a position beyond the queued frames gives a
    // negative lead.
    const Wide queuedTicks = static_cast<Wide>(mFramesQueued) * static_cast<Wide>(mClockFrequency) / mSampleRate;
    const Wide ahead = (queuedTicks - static_cast<Wide>(position)) * 1000000000 / static_cast<Wide>(mClockFrequency);
    mLastLeadNanos = static_cast<int64>(ahead);
    return filtered + mLastLeadNanos;
}

// Has two ways to fail: a lost endpoint is reported here and returns false, while other errors are
// thrown and reported by the thread's run.
bool WindowsAudioIoDevice::renderBlock() {
    uint32 padding = 0;
    HResult result = mAudioClient->getCurrentPadding(padding);
    if (result == AUDCLNT_E_DEVICE_INVALIDATED) {
        reportDeviceUnavailable();
        return false;
    }
    // A failed or impossible reading counts as an empty buffer, which also keeps `room` from going
    // negative.
    if (failed(result) || padding > static_cast<uint32>(mBufferFrames))
        padding = 0;
    int32 room = mBufferFrames - static_cast<int32>(padding);
    const std::size_t blockBytes = static_cast<std::size_t>(mBlockSize) * mFormat.nBlockAlign;
    // Fills whole blocks only and leaves a smaller rest for a later event. With a buffer of 1056
    // and blocks of 528, a padding of 0 renders two blocks, 528 renders one and 700 renders none.
    while (room >= mBlockSize) {
        mBufferFlags = 0;
        result = mRenderClient->getBuffer(static_cast<uint32>(mBlockSize), mRenderBuffer);
        if (result == AUDCLNT_E_DEVICE_INVALIDATED) {
            // Cleared so that writeOutputs refuses to write when there is no block.
            mRenderBuffer = nullptr;
            reportDeviceUnavailable();
            return false;
        }
        if (result == AUDCLNT_E_BUFFER_TOO_LARGE)
            throw IOException("AUDCLNT_E_BUFFER_TOO_LARGE");
        if (failed(result))
            throwWasapiError("IAudioRenderClient::GetBuffer", result);
        if (mRenderBuffer == nullptr)
            throwWasapiError("IAudioRenderClient::GetBuffer", E_POINTER);
        std::memset(mRenderBuffer, 0, blockBytes);
        // Reset for each block; writeOutputs sets it during processBlock, and the silent flag
        // below depends on it.
        mBlockWritten = false;
        // Taken before mFramesQueued grows, so the time is that of this block's first frame and
        // not of the one after it.
        const int64 time = hostTime();
        mLastHostTime = time;
        bool attached = false;
        {
            // The braces confine this scope to the engine's work; the error paths after it build
            // strings and stay outside.
            base::core::RealtimeScope realtime;
            attached = processBlock(static_cast<uint32>(mBlockSize), time);
        }
        // Without engine output the endpoint is told to treat the block as silence.
        if (!attached || !mBlockWritten)
            mBufferFlags = AUDCLNT_BUFFERFLAGS_SILENT;
        mFramesQueued += mBlockSize;
        result = mRenderClient->releaseBuffer(static_cast<uint32>(mBlockSize), mBufferFlags);
        mRenderBuffer = nullptr;
        if (failed(result))
            throwWasapiError("IAudioRenderClient::ReleaseBuffer", result);
        room -= mBlockSize;
    }
    return true;
}

void WindowsAudioIoDevice::readInputs(::engine::AudioBuffer& buffer, const int32*, int32, int32, int32) {
    buffer.clear();
}

void WindowsAudioIoDevice::writeOutputs(const ::engine::AudioBuffer& buffer, const int32* channelMap,
                                        int32 mapLength, int32 frames, int32 frameOffset) {
    // Refuses calls outside a block and ranges that do not fit it. The bound is written as a
    // subtraction so that offset plus frames cannot overflow: in a block of 512, 256 frames fit at
    // offset 256 but not at 257. An early return leaves mBlockWritten false, so the block goes out
    // as silent.
    if (mRenderBuffer == nullptr || channelMap == nullptr || frames <= 0 || frameOffset < 0 ||
        frameOffset > mBlockSize - frames || frames > buffer.maxFrames() || buffer.bytesPerSample() != 4)
        return;
    const int32 type = sampleTypeOf(mFormat);
    if (type < 0)
        return; // left as the cleared block: silence
    const int32 endpointChannels = mFormat.nChannels;
    const int32 frameBytes = mFormat.nBlockAlign;
    const int32 sampleBytes = platform::asio::asioBytesPerSample(type);
    uint8* target = mRenderBuffer + static_cast<std::size_t>(frameOffset) * frameBytes;
    // Map entries beyond the engine buffer's channels are ignored.
    const int32 count = std::min(mapLength, buffer.channels());
    // Set even if the map then skips every channel; the block is released without the silent flag
    // but holds the zeros written by renderBlock.
    mBlockWritten = true;
    // The single run is valid only if both layouts match exactly: same channel count and order,
    // and no padding bytes in an endpoint frame. 512 stereo frames are then converted as 1024
    // consecutive samples.
    if (!buffer.isConstant() && buffer.frameStride() == endpointChannels && count == endpointChannels && buffer.channels() == endpointChannels &&
        frameBytes == endpointChannels * sampleBytes && buffer.isIdentityMap(count, channelMap)) {
        // Both sides interleaved alike: one run over every sample of the block.
        writeAsioSamplesStrided(type, buffer.samples(), 1, target, sampleBytes, frames * endpointChannels);
        return;
    }
    // `i` is the engine channel and the map entry its endpoint channel. With 32-bit samples the
    // map {1, 0} writes engine channel 0 at byte 4 of each frame and channel 1 at byte 0.
    for (int32 i = 0; i < count; ++i) {
        const int32 channel = channelMap[i];
        // Entries outside the endpoint's channels, such as -1, are skipped, and an endpoint
        // channel nobody writes keeps its zeros.
        if (channel < 0 || channel >= endpointChannels)
            continue;
        writeAsioSamplesStrided(type, buffer.samples() + i, buffer.frameStride(), target + channel * sampleBytes,
                                frameBytes, frames);
    }
}

void WindowsAudioIoDevice::reportDeviceUnavailable(const String& reason) {
    solvane::core::ObjectManager* manager = solvane::core::ObjectManager::forObject(mAudioHostApi.get());
    // Without an object manager there is nobody to notify, and the report is dropped.
    if (manager == nullptr)
        return;
    // Posted rather than called directly, because this may run on the callback thread, and that
    // thread cannot carry out a stop that waits for its own end.
    manager->postAction(std::make_unique<BackendDiedAction>(mAudioHostApi.get(), reason));
}

} // namespace vnl::preferences
