#pragma once

// Aims: the engine device of an ASIO driver: opens the driver's double buffers, runs one engine block per buffer
// switch on the driver's thread and converts between the driver's sample types and the engine's float buffers.
//
// Notes:
// - One device per process: the driver callbacks carry no user pointer and reach the device through
//   currentAsioDevice, set by the constructor and cleared by close (and by the destructor of a device never closed).
// - Output halves are cleared only when they hold stale samples (a per-half dirty set), so a channel the engine
//   stops writing is silenced once in each half and then left alone; without an engine every half is cleared.
// - The bookkeeping covers the first kTrackedOutputs outputs. Outputs beyond them are never written: they keep the
//   silence open cleared them to.
// - Host times are on the monotonic clock of IoDevice::processBlock; the driver's time stamps are on that clock too,
//   so the 1 ms timer period of the driver model is always there and its clock offset is 0.
// - readInputs and writeOutputs honour the map length and the run's bounds in the half-buffer; a bad run is ignored.

#include "base/core/String.h"
#include "base/core/Types.h"
#include "engine/slave/model/AudioHostApiIoDevice.h"
#include "engine/slave/model/HostTimeFilter.h"
#include "platform/asio/AsioTypes.h"

#include <atomic>
#include <bitset>
#include <vector>

namespace vnl::preferences {

class AudioIoDevice;

/// The engine device of the ASIO audio system.
class ASIOIoDevice : public AudioHostApiIoDevice {
public:
    /// Output channels whose halves the device tracks.
    static constexpr base::core::int32 kTrackedOutputs = 256;

    /// Takes the model device's settings and the driver's channel counts; the driver is initialised already.
    /// Throws IOException "ASIOGetChannels returned error code: ...".
    explicit ASIOIoDevice(AudioIoDevice* modelDevice);
    ~ASIOIoDevice() override;

    /// Rate, buffer size, buffers, channel types and latencies; throws IOException.
    void open() override;
    /// Throws IOException "ASIOStart returned error code: ...".
    void start() override;
    /// Never throws.
    void stop() override;
    /// Disposes the buffers and releases the driver; never throws.
    void close() override;
    bool isOpen() override { return mIsOpen; }
    bool isRealTime() override { return true; }
    base::core::int32 driverCode() override { return 4; }
    base::core::String inputDeviceName() override { return mIdentifier; }
    base::core::String outputDeviceName() override { return mName; }
    double sampleRate() override { return mSampleRate; }
    base::core::int32 blockSize() override { return mBlockSize; }
    bool isHardware() override { return true; }
    base::core::int32 inputLatency() override { return mInputLatency; }
    base::core::int32 outputLatency() override { return mOutputLatency; }
    void readInputs(::engine::AudioBuffer& buffer, const base::core::int32* channelMap, base::core::int32 mapLength,
                    base::core::int32 frames, base::core::int32 frameOffset) override;
    void writeOutputs(const ::engine::AudioBuffer& buffer, const base::core::int32* channelMap,
                      base::core::int32 mapLength, base::core::int32 frames, base::core::int32 frameOffset) override;
    base::core::int32 inputChannelCount() override { return mInputCount; }
    base::core::int32 outputChannelCount() override { return mOutputCount; }
    bool isProcessing() override { return mIsOpen && mStarted.load(); }

    /// One buffer switch (driver's thread): host time, the engine's block, stale halves cleared.
    void processBuffers(base::core::int32 index, base::core::int64 position, bool hasTimeStamp,
                        base::core::int64 timeStampNanos);
    /// The answer to a driver message (see asioMessage).
    base::core::int32 handleMessage(base::core::int32 selector, base::core::int32 value);

    /// Frames handed to the engine since start.
    base::core::int64 framesPlayed() const { return mFramesPlayed; }
    /// The host time the last buffer switch passed to the engine.
    base::core::int64 lastHostTime() const { return mLastHostTime; }

    // The driver callbacks.
    static void bufferSwitch(base::core::int32 index, bool directProcess);
    static platform::asio::AsioTime* bufferSwitchTimeInfo(platform::asio::AsioTime* time, base::core::int32 index,
                                                          bool directProcess);
    static void sampleRateDidChange(double rate);
    static base::core::int32 asioMessage(base::core::int32 selector, base::core::int32 value, void* message,
                                         double* opt);

private:
    /// The misbehaving-driver check of the first switch; the position to use.
    base::core::int64 checkStartPosition(base::core::int64 position);
    void readInputChannel(::engine::AudioBuffer& buffer, base::core::int32 channel, base::core::int32 input,
                          base::core::int32 frames, base::core::int32 frameOffset);
    void writeOutputChannel(const ::engine::AudioBuffer& buffer, base::core::int32 channel, base::core::int32 output,
                            base::core::int32 frames, base::core::int32 frameOffset);
    /// Fills half `half` of output `output` with silence.
    void clearOutputHalf(base::core::int32 output, base::core::int32 half);
    /// Whether the run lies inside the half-buffers and the buffer.
    bool isValidRun(const ::engine::AudioBuffer& buffer, base::core::int32 frames, base::core::int32 frameOffset) const;

    base::core::String mIdentifier;
    base::core::String mName;
    double mSampleRate = 0.0;
    base::core::int32 mBlockSize = 0;
    base::core::int32 mInputCount = 0;
    base::core::int32 mOutputCount = 0;
    base::core::int32 mInputLatency = 0;
    base::core::int32 mOutputLatency = 0;
    bool mIsOpen = false;
    std::atomic<bool> mStarted{false};
    bool mOverrideDriverTiming = false;
    AudioIoDevice* mModelDevice;
    platform::asio::AsioCallbacks mCallbacks;
    std::vector<platform::asio::AsioBufferInfo> mBufferInfos;
    std::vector<platform::asio::AsioChannelInfo> mChannelInfos;
    base::core::int32 mBufferIndex = 0;
    bool mOutputReadySupported = false;
    HostTimeFilter mHostTimeFilter;
    base::core::int64 mLastSamplePosition = 0;
    base::core::int64 mFramesPlayed = 0;
    base::core::int64 mLastHostTime = 0;
    std::bitset<kTrackedOutputs> mWrittenOutputs;
    std::bitset<kTrackedOutputs> mDirtyOutputs[2];
};

/// The device whose driver is initialised, or null.
ASIOIoDevice* currentAsioDevice();

/// The line call + " returned error code: " + text on standard output and true for an error; false for ASE_OK.
bool checkAsioError(base::core::int32 code, const char* call);
/// The text of an ASIO result code.
base::core::String asioErrorText(base::core::int32 code);

} // namespace vnl::preferences
