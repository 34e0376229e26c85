/*
 * Drives the attached engine block by block and checks which device formats it can run with. For a
 * real-time device each block gets a smoothed clock, predicted from the previous block and nudged
 * towards the measured time, and an output deadline taken from the host or derived from the
 * latency. Engine changes and block processing share one lock, so an engine is not swapped or
 * detached in the middle of a block. The format checks all rest on splitting the device block into
 * equal internal blocks.
 */
#include "engine/core/io/IoDevice.h"

#include "base/core/Assert.h"
#include "base/core/Clock.h"
#include "base/core/Exception.h"
#include "base/core/StringBuilder.h"
#include "engine/core/core/Engine.h"

#include <mutex>
#include <numbers>

namespace engine {

namespace {

constexpr int64 kNanosPerSecond = 1000000000;

/// Rates at or above this are no device rate; keeps the integer rate and the nanosecond products in range.
constexpr double kMaxClockRate = 2147483647.0;

} // namespace

void IoDevice::setDriverHandle(void*) {}

bool IoDevice::isProcessing() {
    BASE_ASSERT(false, "Not implemented");
    return false;
}

void IoDevice::engineAttached(Engine*) {}

void IoDevice::engineDetached(Engine*) {}

void IoDevice::blockStarting(const ProcessContext&) {}

void IoDevice::beforeProcessBlock() {}

void IoDevice::stopRequested() {}

bool IoDevice::processBlock(uint32 frames, int64 hostTimeNanos) {
    return processBlockAt(frames, hostTimeNanos, static_cast<int64>(base::core::getTimeNanos(false)));
}

bool IoDevice::processBlockAt(uint32 frames, int64 hostTimeNanos, int64 nowNanos) {
    int64 clock = nowNanos;
    // Used as it stands when the device has no usable real-time rate.
    int64 deadline = nowNanos + 1;
    bool fromHost = false;

    // A rate below 1 frame per second would divide by zero below: such a device is clocked as if not real time.
    const double rate = isRealTime() ? sampleRate() : 0.0;
    if (rate >= 1.0 && rate < kMaxClockRate) {
        const int64 integerRate = static_cast<int64>(rate);
        bool resetTaken = false;
        // A reset and a resync both restart the clock from the measured time, but only a reset
        // also lets the deadline fall behind the previous one. A reset clears a waiting resync
        // too, as it covers it.
        if (mReset) {
            mReset = false;
            mResync = false;
            resetTaken = true;
        } else if (mResync) {
            mResync = false;
        } else {
            // The previous clock plus the block's duration: 480 frames at 48000 Hz add 10,000,000
            // ns.
            const int64 predicted = mClockNanos + static_cast<int64>(static_cast<base::core::uint64>(frames) *
                                                                     static_cast<base::core::uint64>(kNanosPerSecond) /
                                                                     static_cast<base::core::uint64>(integerRate));
            const int64 error = nowNanos - predicted;
            // A larger error counts as a jump rather than jitter: clock keeps the measured time
            // and smoothing starts afresh from there.
            if (error <= kResyncThresholdNanos && error >= -kResyncThresholdNanos) {
                // One-pole low-pass of the block clock; longer blocks trust the measurement more.
                const double length = static_cast<double>(frames) * std::numbers::pi / static_cast<double>(integerRate);
                // For 480 frames at 48000 Hz length is about 0.0314, so about 3% of the error is
                // applied: a block arriving 100,000 ns late moves the clock by roughly 3,050 ns.
                clock = predicted + static_cast<int64>(static_cast<double>(error) * length / (length + 1.0));
            }
        }
        mClockNanos = clock;

        const int64 latency = outputLatency();
        // Latency is in frames. With 960 frames at 48000 Hz the fallback deadline lies 20 ms after
        // the clock and the horizon 60 ms after it.
        const int64 horizon = clock + 3 * latency * kNanosPerSecond / integerRate;
        // The host's time is used only if it is set, still ahead, later than the last deadline
        // (unless just reset) and before the horizon; otherwise the latency decides.
        if (hostTimeNanos != 0 && hostTimeNanos > nowNanos && (resetTaken || hostTimeNanos > mLastDeadlineNanos) &&
            hostTimeNanos < horizon) {
            deadline = hostTimeNanos;
            fromHost = true;
        } else {
            deadline = clock + latency * kNanosPerSecond / integerRate;
        }
        // Deadlines must keep rising between resets, even when the smoothed clock steps back, so a
        // late one becomes the previous deadline plus 1 ns.
        if (!resetTaken && deadline <= mLastDeadlineNanos) {
            deadline = mLastDeadlineNanos + 1;
        }
    }

    bool attached = false;
    {
        // Held for the whole engine call, so setEngine and detachEngine wait until the block is
        // done. The hook below runs under it too, with or without an engine.
        std::lock_guard<base::core::SpinLock> guard(mEngineLock);
        beforeProcessBlock();
        if (mEngine != nullptr) {
            attached = true;
            mEngine->processBlock(frames, clock, deadline, fromHost);
        }
    }
    mLastDeadlineNanos = deadline;
    return attached;
}

void IoDevice::setEngine(Engine* engine) {
    std::lock_guard<base::core::SpinLock> guard(mEngineLock);
    // The old engine is told it is detached before the new one is attached, both under the lock,
    // so no block runs between the two calls.
    if (mEngine != nullptr) {
        engineDetached(mEngine);
    }
    mEngine = engine;
    if (engine != nullptr) {
        engineAttached(engine);
    }
}

bool IoDevice::detachEngine(Engine* engine) {
    std::lock_guard<base::core::SpinLock> guard(mEngineLock);
    // Detaches only the engine that is current, so a caller whose engine was already replaced
    // cannot remove its successor.
    if (engine == nullptr || mEngine != engine) {
        return false;
    }
    engineDetached(engine);
    mEngine = nullptr;
    return true;
}

int32 IoDevice::internalBlockSizeFor(int32 deviceBlockSize) noexcept {
    if (deviceBlockSize < kMinInternalBlockSize) {
        return 0;
    }
    // Divisors are tried in rising order, so the result is the largest internal size that fits the
    // limits and divides the device block evenly. Zero means there is none.
    for (int32 divisor = 1; divisor <= kMaxBlockDivisor; ++divisor) {
        if (deviceBlockSize % divisor == 0) {
            const int32 size = deviceBlockSize / divisor;
            if (size >= kMinInternalBlockSize && size <= kMaxInternalBlockSize) {
                return size;
            }
        }
    }
    return 0;
}

int32 IoDevice::findInternalBlockSize(int32 deviceBlockSize) {
    const int32 size = internalBlockSizeFor(deviceBlockSize);
    if (size == 0) {
        throw base::core::IOException(
            base::core::StringBuilder("Could not find a suitable internal buffer size for buffer size: ")
            << deviceBlockSize);
    }
    return size;
}

bool IoDevice::isSupportedSampleRate(int32 sampleRate) noexcept {
    // The lower bound is needed because 0 is a multiple of everything. 96000 passes as 2 x 48000,
    // while 22050 fails both tests.
    return sampleRate >= 1 && (sampleRate % 44100 == 0 || sampleRate % 48000 == 0);
}

bool IoDevice::isSupportedBlockSize(int32 blockSize) noexcept {
    return blockSize >= kMinBlockSize && blockSize <= kMaxBlockSize && internalBlockSizeFor(blockSize) != 0;
}

int32 IoDevice::validateFormat(int32 sampleRate, int32 blockSize) {
    if (!isSupportedSampleRate(sampleRate)) {
        throw base::core::IOException(base::core::StringBuilder("Unsupported sample rate: ")
                                      << sampleRate << " must be a multiple of 44100Hz or 48000Hz");
    }
    if (!isSupportedBlockSize(blockSize)) {
        throw base::core::IOException(base::core::StringBuilder("Unsupported block size: ")
                                      << blockSize << " is not in the range " << kMinBlockSize << " to "
                                      << kMaxBlockSize);
    }
    // Cannot throw here, since the check above already found a nonzero internal size.
    return findInternalBlockSize(blockSize);
}

} // namespace engine
