#pragma once

// The engine's view of an audio device.
//
// Every audio back end derives from IoDevice and enters the engine once per device block through processBlock(),
// on the driver's own thread. The base owns the link to the attached Engine, guarded by a spin lock so attaching
// and detaching never race with a block; it smooths the device's block clock, derives each block's deadline, and
// checks the sample rates and block sizes the engine accepts, including the choice of the internal block size.

#include "base/core/Object.h"
#include "base/core/SpinLock.h"
#include "base/core/String.h"
#include "base/core/Types.h"

namespace engine {

using base::core::int32;
using base::core::int64;
using base::core::uint32;

class AudioBuffer;
class Engine;
class ProcessContext;

/// An audio device the engine runs on; reference-counted.
class IoDevice : public base::core::Object {
public:
    /// The smallest internal block size.
    static constexpr int32 kMinInternalBlockSize = 32;
    /// The largest internal block size.
    static constexpr int32 kMaxInternalBlockSize = 1024;
    /// The smallest accepted device block size.
    static constexpr int32 kMinBlockSize = 32;
    /// The largest accepted device block size.
    static constexpr int32 kMaxBlockSize = 2048;
    /// The largest divisor tried when cutting a device block into internal blocks.
    static constexpr int32 kMaxBlockDivisor = 15;
    /// A measured block start further than this from the predicted one resynchronises the clock.
    static constexpr int64 kResyncThresholdNanos = 50000000;

    /// A device with no engine; the first block takes the measured time as its clock.
    IoDevice() = default;
    /// Devices are destroyed through their last reference.
    ~IoDevice() override = default;

    /// Hands the device a driver-specific pointer; ignored by default.
    virtual void setDriverHandle(void* handle);
    /// Opens the device.
    virtual void open() = 0;
    /// Starts the driver calling processBlock().
    virtual void start() = 0;
    /// Stops the driver.
    virtual void stop() = 0;
    /// Closes the device.
    virtual void close() = 0;
    /// True while open.
    virtual bool isOpen() = 0;
    /// True when blocks arrive paced by hardware time.
    virtual bool isRealTime() = 0;
    /// The driver kind: test device 1, WASAPI 3, ASIO 4, JACK 8, rendering 1.
    virtual int32 driverCode() = 0;
    /// The input device's name.
    virtual base::core::String inputDeviceName() = 0;
    /// The output device's name.
    virtual base::core::String outputDeviceName() = 0;
    /// Frames per second.
    virtual double sampleRate() = 0;
    /// Frames per device block.
    virtual int32 blockSize() = 0;
    /// True for hardware devices.
    virtual bool isHardware() = 0;
    /// The input latency in frames.
    virtual int32 inputLatency() = 0;
    /// The output latency in frames.
    virtual int32 outputLatency() = 0;
    /// Reads device inputs channelMap[0..channelCount) into the buffer's channels, `frames` frames from `offset`
    /// frames into the device block; called on the driver's thread inside processBlock().
    virtual void readInputs(AudioBuffer& buffer, const int32* channelMap, int32 channelCount, int32 frames,
                            int32 offset) = 0;
    /// Writes the buffer's channels to device outputs channelMap[0..channelCount), `frames` frames at `offset`;
    /// called on the driver's thread inside processBlock().
    virtual void writeOutputs(const AudioBuffer& buffer, const int32* channelMap, int32 channelCount, int32 frames,
                              int32 offset) = 0;
    /// The number of input channels.
    virtual int32 inputChannelCount() = 0;
    /// The number of output channels.
    virtual int32 outputChannelCount() = 0;
    /// Whether the driver is calling back; the base reports the assertion "Not implemented" and answers false.
    virtual bool isProcessing();
    /// Told under the engine lock that `engine` was attached; nothing by default.
    virtual void engineAttached(Engine* engine);
    /// Told under the engine lock that `engine` was detached; nothing by default.
    virtual void engineDetached(Engine* engine);
    /// Called under the engine lock at the start of every block, before the engine runs; nothing by default.
    virtual void beforeProcessBlock();
    /// Called by the engine right after it asked for a stop, which the device's next block acknowledges: a device
    /// that waits for its next block on a timer of its own runs that block now. Nothing by default.
    virtual void stopRequested();
    /// Called by the project's root before its graph runs each internal block, with the project's context of
    /// that block (the transport's fields filled in); nothing by default.
    virtual void blockStarting(const ProcessContext& context);

    /// One device block on the driver's thread: reads the monotonic clock and runs processBlockAt().
    bool processBlock(uint32 frames, int64 hostTimeNanos);
    /// One device block with the monotonic time `nowNanos` given: smooths the block clock, derives the deadline
    /// (from `hostTimeNanos` when usable; 0 means the driver has none) and runs the attached engine under the lock.
    /// True when an engine was attached and ran.
    bool processBlockAt(uint32 frames, int64 hostTimeNanos, int64 nowNanos);

    /// Attaches `engine` (null: none) under the lock, telling engineDetached() about the previous one and
    /// engineAttached() about the new one.
    void setEngine(Engine* engine);
    /// Detaches `engine` under the lock when it is the attached one (telling engineDetached()); whether it was.
    bool detachEngine(Engine* engine);
    /// The attached engine, or null; stable only while the caller holds engineLock().
    Engine* engine() const noexcept { return mEngine; }
    /// The lock every block runs under; holding it keeps blocks out (hold it only for a few instructions).
    base::core::SpinLock& engineLock() noexcept { return mEngineLock; }

    /// The smoothed start time (ns, monotonic) of the last real-time block.
    int64 clockNanos() const noexcept { return mClockNanos; }
    /// The deadline (ns, monotonic) of the last block.
    int64 lastDeadlineNanos() const noexcept { return mLastDeadlineNanos; }

    /// The largest internal block size n / i (i = 1 to 15, n divisible by i) within 32 to 1024; throws
    /// IOException "Could not find a suitable internal buffer size for buffer size: " + n when none fits.
    static int32 findInternalBlockSize(int32 deviceBlockSize);
    /// Checks a device format and returns its internal block size; throws IOException "Unsupported sample rate:
    /// ..." or "Unsupported block size: ..." (see isSupportedSampleRate() and isSupportedBlockSize()).
    static int32 validateFormat(int32 sampleRate, int32 blockSize);
    /// True for a positive multiple of 44100 or 48000.
    static bool isSupportedSampleRate(int32 sampleRate) noexcept;
    /// True for 32 to 2048 frames that have an internal block size.
    static bool isSupportedBlockSize(int32 blockSize) noexcept;

protected:
    /// Makes the next block take the measured time as its clock (after the driver skipped or restarted).
    void requestClockResync() noexcept { mResync = true; }
    /// Makes the next block take the measured time and drop the bound by the previous deadline.
    void requestClockReset() noexcept { mReset = true; }

private:
    /// The internal block size for `deviceBlockSize`, or 0 when none fits.
    static int32 internalBlockSizeFor(int32 deviceBlockSize) noexcept;

    base::core::SpinLock mEngineLock;
    Engine* mEngine = nullptr;
    int64 mClockNanos = 0;
    bool mResync = true;
    bool mReset = true;
    int64 mLastDeadlineNanos = 0;
};

} // namespace engine
