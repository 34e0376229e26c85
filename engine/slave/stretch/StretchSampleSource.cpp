/*
 * Guards sample data for concurrent readers, serves samples held in memory and counts read
 * underruns. lockShared() adds one to mReadLock per reader and waits while it holds kExclusive,
 * and waitForJobs() blocks until no job pins the sample. The underrun counters are shared by all
 * sources in the process.
 */
#include "engine/slave/stretch/StretchSampleSource.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace engine {

namespace {

std::atomic<int32> gUnderrunCountdown{0};
std::atomic<int64> gUnderrunReports{0};

} // namespace

void StretchSampleSource::lockShared() noexcept {
    int32 value = mReadLock.load(std::memory_order_acquire);
    for (;;) {
        if (value == kExclusive) {
            std::this_thread::yield();
            value = mReadLock.load(std::memory_order_acquire);
            continue;
        }
        // A failed exchange stores the current lock word in value, so the next pass checks again
        // for kExclusive before counting this reader in.
        if (mReadLock.compare_exchange_weak(value, value + 1, std::memory_order_acquire)) {
            return;
        }
    }
}

void StretchSampleSource::waitForJobs() const noexcept {
    // The jobs are due within the engine's latency; a job the pool never runs is released and lets go as well.
    while (mJobPins.load(std::memory_order_acquire) > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

InMemorySampleSource::InMemorySampleSource(std::vector<std::vector<float>> channels, float sampleRate)
    : mChannels(std::move(channels)), mSampleRate(sampleRate),
      mFrames(mChannels.empty() ? 0 : static_cast<int64>(mChannels[0].size())) {}

const float* InMemorySampleSource::readFrames(bool reverse, int32 channel, int64 position, int32 count,
                                              float* copyTarget, bool& notLoaded) {
    notLoaded = false;
    if (channel < 0 || channel >= channelCount() || count <= 0) {
        std::fill(copyTarget, copyTarget + std::max(count, 0), 0.0f);
        return copyTarget;
    }
    const std::vector<float>& data = mChannels[static_cast<size_t>(channel)];
    for (int32 k = 0; k < count; ++k) {
        // Reversed, position 0 is the last frame: with 1000 frames, position 10 reads frame 989.
        const int64 frame = reverse ? mFrames - 1 - (position + k) : position + k;
        if (frame >= mMissingFrom && frame < mMissingTo) {
            notLoaded = true;
        }
        copyTarget[k] = frame >= 0 && frame < mFrames ? data[static_cast<size_t>(frame)] : 0.0f;
    }
    return copyTarget;
}

void reportReadUnderrun() noexcept {
    // fetch_sub returns the old value: without concurrent calls, the first underrun finds 0 and is
    // counted, and the next five find 5 down to 1 and are not.
    if (gUnderrunCountdown.fetch_sub(1, std::memory_order_relaxed) <= 0) {
        gUnderrunCountdown.store(5, std::memory_order_relaxed);
        gUnderrunReports.fetch_add(1, std::memory_order_relaxed);
    }
}

int64 readUnderrunReportCount() noexcept { return gUnderrunReports.load(std::memory_order_relaxed); }

} // namespace engine
