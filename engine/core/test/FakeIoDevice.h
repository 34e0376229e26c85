#pragma once

// Test device: an IoDevice whose blocks the test drives, with a clock the test sets, or that runs its own driver
// thread. Every block runs inside a RealtimeScope, so any heap use on the per-block path ends the test process in
// builds with the real-time allocation trap.

#include "base/core/RealtimeAllocationTrap.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/io/IoDevice.h"

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

namespace engine::test {

/// The format and behaviour of a FakeIoDevice.
struct FakeIoDeviceConfig {
    /// Frames per second.
    double mSampleRate = 48000.0;
    /// Frames per device block.
    int32 mBlockSize = 512;
    /// Output latency in frames.
    int32 mOutputLatency = 0;
    /// Output channels.
    int32 mOutputChannels = 2;
    /// Input channels.
    int32 mInputChannels = 2;
    /// Whether blocks count as paced by hardware time.
    bool mRealTime = true;
    /// Whether the driver thread waits a block's duration after each block; a test that only needs blocks on a
    /// thread of their own runs them as fast as they come.
    bool mDriverPaced = true;
};

/// One writeOutputs call as the device saw it.
struct OutputWrite {
    /// The channels written (the first `mChannelCount`).
    std::array<int32, 8> mChannels{};
    /// Channels in the call.
    int32 mChannelCount = 0;
    /// Frames written.
    int32 mFrames = 0;
    /// Offset in the device block.
    int32 mOffset = 0;
    /// True when every sample of the written channels was zero.
    bool mSilent = false;
};

/// An I/O device driven by the test (runBlock) or by its own thread (startDriver).
class FakeIoDevice : public IoDevice {
public:
    /// Most writes recorded; later ones are counted only.
    static constexpr int32 kMaxRecordedWrites = 64;

    /// A device with `config`.
    explicit FakeIoDevice(const FakeIoDeviceConfig& config = {}) : mConfig(config) {}
    /// Stops a running driver thread.
    ~FakeIoDevice() override { stopDriver(); }

    void open() override {}
    void start() override {}
    void stop() override {}
    void close() override {}
    bool isOpen() override { return true; }
    bool isRealTime() override { return mConfig.mRealTime; }
    int32 driverCode() override { return 1; }
    base::core::String inputDeviceName() override { return base::core::String("fake"); }
    base::core::String outputDeviceName() override { return base::core::String("fake"); }
    double sampleRate() override { return mConfig.mSampleRate; }
    int32 blockSize() override { return mConfig.mBlockSize; }
    bool isHardware() override { return false; }
    int32 inputLatency() override { return 0; }
    int32 outputLatency() override { return mConfig.mOutputLatency; }
    void readInputs(AudioBuffer&, const int32*, int32, int32, int32) override {}
    void writeOutputs(const AudioBuffer& buffer, const int32* channelMap, int32 channelCount, int32 frames,
                      int32 offset) override {
        const int32 index = mWriteCount.fetch_add(1);
        if (index >= kMaxRecordedWrites) {
            return;
        }
        OutputWrite& write = mWrites[static_cast<size_t>(index)];
        write.mChannelCount = channelCount;
        write.mFrames = frames;
        write.mOffset = offset;
        write.mSilent = true;
        for (int32 c = 0; c < channelCount && c < 8; ++c) {
            write.mChannels[static_cast<size_t>(c)] = channelMap[c];
            for (int32 f = 0; f < frames; ++f) {
                write.mSilent = write.mSilent && buffer.sample(f, c) == 0.0f;
            }
        }
    }
    int32 inputChannelCount() override { return mConfig.mInputChannels; }
    int32 outputChannelCount() override { return mConfig.mOutputChannels; }
    bool isProcessing() override { return mDriver.joinable(); }
    void engineAttached(Engine* engine) override {
        mLastAttached = engine;
        ++mAttachCount;
    }
    void engineDetached(Engine* engine) override {
        mLastDetached = engine;
        ++mDetachCount;
    }
    void beforeProcessBlock() override { ++mBeforeBlockCount; }

    // ---- Driven by the test

    /// The monotonic time the next runBlock() sees.
    void setNow(int64 nanos) noexcept { mNow = nanos; }
    /// The time runBlock() sees.
    int64 now() const noexcept { return mNow; }
    /// One device block of `frames` at the test's time, marked real-time; whether an engine ran.
    bool runBlock(uint32 frames, int64 hostTimeNanos = 0) {
        base::core::RealtimeScope realtime;
        return processBlockAt(frames, hostTimeNanos, mNow);
    }
    /// One device block of the configured size at the test's time.
    bool runBlock() { return runBlock(static_cast<uint32>(mConfig.mBlockSize)); }
    /// Makes the next block take the measured time and drop the previous-deadline bound.
    void resetClock() noexcept { requestClockReset(); }
    /// Makes the next block take the measured time.
    void resyncClock() noexcept { requestClockResync(); }

    // ---- Free-running driver thread

    /// Starts a thread calling processBlock() once per block duration (monotonic clock) until stopDriver().
    void startDriver() {
        mRunning.store(true);
        mDriver = std::thread([this] {
            const auto period = std::chrono::nanoseconds(
                static_cast<int64>(static_cast<double>(mConfig.mBlockSize) * 1e9 / mConfig.mSampleRate));
            while (mRunning.load()) {
                {
                    base::core::RealtimeScope realtime;
                    processBlock(static_cast<uint32>(mConfig.mBlockSize), 0);
                }
                ++mDriverBlocks;
                if (mConfig.mDriverPaced)
                    std::this_thread::sleep_for(period);
                else
                    std::this_thread::yield();
            }
        });
    }
    /// Stops and joins the driver thread (a dead driver, as far as the engine can tell).
    void stopDriver() {
        mRunning.store(false);
        if (mDriver.joinable()) {
            mDriver.join();
        }
    }
    /// Blocks the driver thread has run.
    int64 driverBlocks() const noexcept { return mDriverBlocks.load(); }
    /// Waits (polling) until the driver has run `count` more blocks than `since`.
    void waitForDriverBlocks(int64 since, int64 count) const {
        while (mDriverBlocks.load() < since + count) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // ---- What the device saw

    /// writeOutputs calls so far.
    int32 writeCount() const noexcept { return mWriteCount.load(); }
    /// Recorded write `index` (below kMaxRecordedWrites).
    const OutputWrite& writeAt(int32 index) const { return mWrites.at(static_cast<size_t>(index)); }
    /// Forgets the recorded writes.
    void clearWrites() noexcept { mWriteCount.store(0); }

    FakeIoDeviceConfig mConfig;
    std::atomic<int32> mBeforeBlockCount{0};
    std::atomic<int32> mAttachCount{0};
    std::atomic<int32> mDetachCount{0};
    Engine* mLastAttached = nullptr;
    Engine* mLastDetached = nullptr;

private:
    int64 mNow = 1000000000;
    std::array<OutputWrite, kMaxRecordedWrites> mWrites{};
    std::atomic<int32> mWriteCount{0};
    std::thread mDriver;
    std::atomic<bool> mRunning{false};
    std::atomic<int64> mDriverBlocks{0};
};

} // namespace engine::test
