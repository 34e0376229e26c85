#pragma once

// Aims: the engine device of the WASAPI audio system: plays the engine's output through one endpoint with an
// event-driven stream (a low-latency shared stream through client 3 when offered and exclusive mode is off, else a
// shared or exclusive stream), rendering every free device block of the endpoint buffer on each period event.
//
// Notes:
// - open, start, stop and close run on the "Object Manager" thread; renderBlock and writeOutputs on the callback
//   thread only. The device has no inputs: the engine reads silence.
// - Every block handed to the endpoint is cleared first, so endpoint channels nobody maps, formats we do not
//   convert and blocks the engine does not write go out as silence, never as what the buffer held.
// - Host times use the exact frame clock: frames × frequency / rate in 128-bit arithmetic, never a truncated
//   ticks-per-frame factor that drifts at rates that do not divide the clock.
// - stop always wakes and joins the callback thread, also when stopping the stream fails.
// - A failure on the callback thread ends that thread only and reaches the application as "audio_backend_died".

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "engine/slave/model/AudioHostApiIoDevice.h"
#include "engine/slave/model/HostTimeFilter.h"
#include "platform/core-audio/CoreAudio.h"

namespace vnl::preferences {

class AudioIoDevice;
class WasapiAudioHostApi;
class WasapiCallbackThread;

class WindowsAudioIoDevice : public AudioHostApiIoDevice {
public:
    /// The reason sent when the endpoint goes away under a running stream.
    static constexpr const char* kUnavailableReason = "Device made unavailable";

    /// A closed device of `audioSystem` (counted) for the output `modelDevice` (borrowed).
    WindowsAudioIoDevice(AudioIoDevice* modelDevice, bool exclusiveMode, WasapiAudioHostApi* audioSystem);
    ~WindowsAudioIoDevice() override;

    /// Throws IOException.
    void open() override;
    /// Pre-rolls one silent block and starts the callback thread; throws IOException.
    void start() override;
    /// Throws IOException "No outputAudioClient set." before open, or for a failing stop of the stream.
    void stop() override;
    void close() override;
    bool isOpen() override { return mIsOpen; }
    bool isRealTime() override { return true; }
    base::core::int32 driverCode() override { return 3; }
    base::core::String inputDeviceName() override { return mIdentifier; }
    base::core::String outputDeviceName() override { return mName; }
    double sampleRate() override { return mSampleRate; }
    base::core::int32 blockSize() override { return mBlockSize; }
    bool isHardware() override { return true; }
    base::core::int32 inputLatency() override { return 0; }
    base::core::int32 outputLatency() override { return mOutputLatency; }
    void readInputs(::engine::AudioBuffer& buffer, const base::core::int32* channelMap, base::core::int32 mapLength,
                    base::core::int32 frames, base::core::int32 frameOffset) override;
    void writeOutputs(const ::engine::AudioBuffer& buffer, const base::core::int32* channelMap,
                      base::core::int32 mapLength, base::core::int32 frames, base::core::int32 frameOffset) override;
    base::core::int32 inputChannelCount() override { return 0; }
    base::core::int32 outputChannelCount() override { return mFormat.nChannels; }
    bool isProcessing() override { return mCallbackThread != nullptr; }

    /// One wake-up of the callback thread: renders every free block; false when the endpoint went away.
    bool renderBlock();
    /// Posts "audio_backend_died"(`reason`) to the audio system's object manager; any thread.
    void reportDeviceUnavailable(const base::core::String& reason = kUnavailableReason);

    platform::core_audio::AudioClient* audioClient() const { return mAudioClient.get(); }
    const platform::core_audio::WaveFormat& format() const { return mFormat; }
    base::core::int32 bufferFrames() const { return mBufferFrames; }
    /// Frames released since start, the silent pre-roll included.
    base::core::int64 framesQueued() const { return mFramesQueued; }
    /// The host time the last block passed to the engine.
    base::core::int64 lastHostTime() const { return mLastHostTime; }
    /// The part of the last host time that is the wait until its first frame plays (ns).
    base::core::int64 lastLeadNanos() const { return mLastLeadNanos; }

    /// The period of a client-3 shared stream for a requested block size (0: the default period).
    static base::core::uint32 choosePeriod(base::core::int32 requested, base::core::uint32 defaultPeriod,
                                           base::core::uint32 fundamental, base::core::uint32 minimum,
                                           base::core::uint32 maximum);
    /// The block size of a shared stream through the plain client for an endpoint buffer of `frames`.
    static base::core::int32 sharedBlockSize(base::core::int32 frames);
    /// The buffer duration (100 ns) of an exclusive stream without a requested block size.
    static base::core::int64 exclusiveDuration(base::core::int64 minimumPeriod, base::core::int32 rate);

private:
    /// The first accepted stereo candidate at mSampleRate, or in shared mode the mix format; throws IOException.
    bool negotiateFormat();
    void createStream();
    /// The time until the first frame of the coming block is played, from the endpoint clock.
    base::core::int64 hostTime();

    base::core::int32 mSampleRate = 0;
    base::core::int32 mBlockSize = 0;
    base::core::int32 mBufferFrames = 0;
    base::core::int32 mOutputLatency = 0;
    base::core::SmartPtr<platform::core_audio::AudioClient> mAudioClient;
    base::core::SmartPtr<platform::core_audio::AudioClient3> mAudioClient3;
    base::core::SmartPtr<platform::core_audio::AudioRenderClient> mRenderClient;
    base::core::SmartPtr<platform::core_audio::AudioSessionControl> mSessionControl;
    base::core::SmartPtr<platform::core_audio::AudioClock> mClock;
    base::core::uint64 mClockFrequency = 1;
    base::core::SmartPtr<platform::core_audio::AudioClock2> mClock2;
    bool mIsOpen = false;
    bool mExclusiveMode;
    bool mOverrideDriverTiming = false;
    base::core::int64 mFramesQueued = 0;
    base::core::uint64 mLastClockPosition = 0;
    AudioIoDevice* mModelDevice;
    base::core::String mIdentifier;
    base::core::String mName;
    base::core::SmartPtr<platform::core_audio::AudioEvent> mEvent;
    base::core::SmartPtr<WasapiCallbackThread> mCallbackThread;
    base::core::uint8* mRenderBuffer = nullptr;
    base::core::uint32 mBufferFlags = 0;
    bool mBlockWritten = false;
    platform::core_audio::WaveFormat mFormat;
    base::core::SmartPtr<WasapiAudioHostApi> mAudioHostApi;
    HostTimeFilter mHostTimeFilter;
    base::core::int64 mLastHostTime = 0;
    base::core::int64 mLastLeadNanos = 0;
};

} // namespace vnl::preferences
