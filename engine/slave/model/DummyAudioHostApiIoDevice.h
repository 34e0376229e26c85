#pragma once

// The test audio device: drives the engine from a thread of its own, with silent inputs and discarded outputs, so
// that the engine runs where there is no sound card (tests, CI, render mode).
//
// Notes:
// - Pacing: one block every P = block size / (speed × rate) seconds on the monotonic clock; the first block runs at
//   once. When the device is not real time and the transport runs, blocks follow back to back. Deadlines are never
//   reset, so after a stall or an unpaced stretch the thread catches up before it sleeps again.
// - The engine's stop request and stop() end the wait at once: the engine waits for a block to acknowledge its
//   request, and a render mode device idles at real-time pace, so that block came up to a period later.
// - Test hook: with "OSTREL_TEST_DEVICE_STALL_AFTER_BLOCKS" set to a positive count N, the thread stalls for good
//   after its first N blocks (as setStalled(true)), so that end-to-end tests can drive the audio watchdog.
// - Test hook: with "OSTREL_TEST_DEVICE_INPUT_LEVELS" set to "true", input channel c carries the constant (c + 1) / 100
//   instead of silence, so that end-to-end tests can tell which inputs were routed where.
// - Test hook: with "OSTREL_TEST_DEVICE_CAPTURE_FILE" naming a file and "OSTREL_TEST_DEVICE_CAPTURE_FRAMES" a positive
//   count N, the outputs are kept from the first frame of the block in which the transport was first asked to start,
//   for N frames (at most 2^24 samples in all), and written to the file as interleaved 32-bit floats, every output
//   channel, when the thread stops. Frame 0 of the file is the frame the device started the transport on, so
//   end-to-end tests can tell where a sound landed against the start by frame counts, whatever the machine's load.
// - The flags that other threads change while the thread runs (stop, transport, real time, speed) are atomics.

#include "base/core/SmartPtr.h"
#include "base/core/Thread.h"
#include "base/core/Types.h"
#include "engine/slave/model/AudioHostApiIoDevice.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace vnl::preferences {

/// The engine device of the test audio system.
class DummyAudioHostApiIoDevice : public AudioHostApiIoDevice {
public:
    /// Channel counts above this are clamped.
    static constexpr base::core::int32 kMaxChannels = 16;

    /// A closed device; inputs and outputs are clamped to 0..16, a block size below 16 becomes 256 and a sample
    /// rate below 44,100 becomes 44,100.
    DummyAudioHostApiIoDevice(base::core::int32 sampleRate, base::core::int32 blockSize, base::core::int32 inputs,
                              base::core::int32 outputs);
    /// Stops a thread that still runs.
    ~DummyAudioHostApiIoDevice() override;

    /// IOException "Dummy error opening device" in that failure mode, else opens.
    void open() override;
    /// IOException "Dummy error starting processing" in that failure mode, else reads the stall test hook and
    /// starts the thread.
    void start() override;
    /// Asks the thread to end and joins it.
    void stop() override;
    /// Closes; the transport counts as stopped.
    void close() override;
    bool isOpen() override { return mOpen; }
    bool isRealTime() override { return mRealTime.load(); }
    base::core::int32 driverCode() override { return 1; }
    base::core::String inputDeviceName() override { return "dummy"; }
    base::core::String outputDeviceName() override { return "dummy"; }
    double sampleRate() override { return mSampleRate; }
    base::core::int32 blockSize() override { return mBlockSize; }
    bool isHardware() override { return false; }
    base::core::int32 inputLatency() override { return mBlockSize + 64; }
    base::core::int32 outputLatency() override { return mBlockSize + 64; }
    /// One silent frame in the constant form, every channel of the buffer (or the channels' levels, see the top of
    /// this header).
    void readInputs(::engine::AudioBuffer& buffer, const base::core::int32* channelMap, base::core::int32 channelCount,
                    base::core::int32 frames, base::core::int32 offset) override;
    /// Discards the output (keeps it for the capture test hook, see the top of this header).
    void writeOutputs(const ::engine::AudioBuffer& buffer, const base::core::int32* channelMap,
                      base::core::int32 channelCount, base::core::int32 frames, base::core::int32 offset) override;
    base::core::int32 inputChannelCount() override { return mInputCount; }
    base::core::int32 outputChannelCount() override { return mOutputCount; }
    /// True while the thread runs.
    bool isProcessing() override;

    /// Clears the transport flag (the transport's own reset comes with the transport).
    void requestTransportStop(vnl::core::TransportNode* node) override;
    /// Keeps the project's transport node asking this device to start and stop (under the engine lock).
    void beforeProcessBlock() override;
    /// Runs the next block now, which acknowledges the request.
    void stopRequested() override;
    /// Lets the project's transport node go; the transport counts as stopped.
    void engineDetached(::engine::Engine* engine) override;
    /// Sets the transport flag; the first call starts the capture test hook's frames.
    void transportStartRequested(vnl::core::TransportNode* node) override;

    /// Sets the pacing: real time or not, and the speed factor.
    void setRealTime(bool realTime, double speed);
    /// Test hook: while stalled the thread calls no block and the device does not answer as processing.
    void setStalled(bool stalled) { mStalled.store(stalled); }
    /// Sets the two failure modes.
    void setFailures(bool failOnOpen, bool failOnStart);
    /// The speed factor.
    double speed() const { return mSpeed.load(); }
    /// Whether the transport runs.
    bool isTransportRunning() const { return mTransportRunning.load(); }
    /// Blocks processed since construction.
    base::core::uint64 processedBlocks() const { return mProcessedBlocks.load(); }
    /// The pacing period in nanoseconds: trunc(block size × 10^9 / (speed × rate)).
    base::core::int64 periodNanos() const;

private:
    /// The thread's loop.
    void run();
    /// Reads the capture test hook and sizes its buffer (before the thread starts).
    void prepareCapture();
    /// Writes the captured frames to the hook's file (after the thread ended).
    void writeCapture() const;
    /// Waits until the monotonic time `deadline` (ns) or a wake, whichever comes first.
    void waitUntil(base::core::int64 deadline);
    /// Ends the thread's current or next wait.
    void wake();

    bool mFailOnOpen = false;
    bool mFailOnStart = false;
    base::core::SmartPtr<base::core::Thread> mThread;
    double mSampleRate;
    base::core::int32 mBlockSize;
    bool mOpen = false;
    std::atomic<bool> mStopRequested{false};
    std::mutex mWakeLock;
    std::condition_variable mWakeCondition;
    bool mWakeRequested = false; // under mWakeLock
    std::atomic<bool> mRealTime{true};
    std::atomic<double> mSpeed{1.0};
    std::atomic<bool> mTransportRunning{false};
    std::atomic<bool> mStalled{false};
    /// Blocks after which the thread stalls (test hook), 0 for never.
    base::core::uint64 mStallAfterBlocks = 0;
    bool mInputLevels = false;
    /// The transport node whose start and stop requests come here (driver thread, under the engine lock).
    vnl::core::TransportNode* mTransportNode = nullptr;
    base::core::int32 mInputCount;
    base::core::int32 mOutputCount;
    std::atomic<base::core::uint64> mProcessedBlocks{0};
    /// Capture test hook: the file, the frames kept (interleaved, every output), and the block in which the
    /// transport was first asked to start (-1 before that).
    std::string mCapturePath;
    std::vector<float> mCapture;
    std::atomic<base::core::int64> mCaptureStartBlock{-1};
};

} // namespace vnl::preferences
