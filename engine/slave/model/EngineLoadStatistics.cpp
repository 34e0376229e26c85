/*
 * Measures how busy and how regular the audio blocks are and packs the result into a fixed binary
 * record. addBlock overwrites the oldest entry of two rings that share one index, then recomputes
 * load and jitter from the whole rings. writeStatus only reads those results and adds the caller's
 * report and the media manager's figures.
 */
#include "engine/slave/model/EngineLoadStatistics.h"

#include "engine/core/media/MediaManager.h"

#include <algorithm>
#include <cstring>

namespace vnl::core {

using base::core::int32;
using base::core::int64;
using base::core::uint64;
using base::core::uint8;

namespace {

// Copies bytes because the record's 64-bit fields sit at offsets 12 and 20, which are not
// multiples of 8.
template <typename T> void store(uint8* record, base::core::uint32 offset, T value) noexcept {
    std::memcpy(record + offset, &value, sizeof(T));
}

} // namespace

void EngineLoadStatistics::addBlock(uint64 startMicros, uint64 endMicros, int32 frames,
                                    double secondsPerFrame) noexcept {
    // In microseconds: 480 frames at 1/48000 s last 10000, so 5000 spent gives a ratio of 0.5.
    const double duration = static_cast<double>(frames) * 1000000.0 * secondsPerFrame;
    const uint64 spent = endMicros > startMicros ? endMicros - startMicros : 0;
    const auto slot = static_cast<std::size_t>(mIndex);
    mRatios[slot] = duration > 0.0 ? static_cast<float>(static_cast<double>(spent) / duration) : 0.0f;
    // 0 marks an interval that can't be measured, for the first block or a clock that went back;
    // the scan below skips it.
    mIntervals[slot] = mLastStart == 0 || startMicros < mLastStart ? 0 : startMicros - mLastStart;
    mLastStart = startMicros;
    mIndex = (mIndex + 1) % kBlocks;

    float sum = 0.0f;
    for (float ratio : mRatios)
        sum += ratio;
    // 0.0625 is 1/16 and must follow kBlocks. Unfilled slots count as 0, so a first block at 0.8
    // shows a load of 0.05.
    mLoad = sum * 0.0625f;
    uint64 shortest = 100000000;
    uint64 longest = 0;
    for (uint64 interval : mIntervals) {
        if (interval == 0)
            continue;
        shortest = std::min(shortest, interval);
        longest = std::max(longest, interval);
    }
    // Intervals from 10000 to 12500 give 0.25, and a longest of twice the shortest or more gives
    // 1. With no interval recorded, longest stays 0 and the result is 0.
    mJitter =
        shortest > 0 && shortest < longest
            ? std::min(static_cast<float>(static_cast<double>(longest) / static_cast<double>(shortest) - 1.0), 1.0f)
            : 0.0f;
}

void EngineLoadStatistics::writeStatus(uint8* record, const Report& report) const noexcept {
    store<float>(record, 0, mLoad);
    store<int32>(record, 4, report.overloadIndicator ? 1 : 0);
    store<float>(record, 8, mJitter);
    store<int64>(record, 12, static_cast<int64>(engine::MediaManager::readRate()));
    store<int64>(record, 20, static_cast<int64>(engine::MediaManager::loadedBytes()));
    store<int32>(record, 28, engine::MediaManager::hasReadUnderrun() ? 1 : 0);
    store<float>(record, 32, static_cast<float>(engine::MediaManager::writerFill()));
    store<int32>(record, 36, engine::MediaManager::hasWriteUnderrun() ? 1 : 0);
    store<float>(record, 40, report.midiClockTempo);
    store<float>(record, 44, report.linkTempo);
    store<int32>(record, 48, report.compiling);
    // The last field ends at byte 56, which is kStatusBytes; the caller's buffer must hold that
    // many.
    store<int32>(record, 52, report.clockInStep ? 1 : 0);
}

} // namespace vnl::core
