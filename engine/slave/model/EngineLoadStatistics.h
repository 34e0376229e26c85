#pragma once

// Aims: the engine's load as the application shows it: the processing time of each block against the block's
// duration, averaged over the last 16 blocks, the jitter of the blocks' start times, and the status record the
// document node writes into the application's shared memory about every 15 ms.
//
// Notes
// - Audio thread only; the figures are plain fields.
// - Jitter compares the longest with the shortest interval between block starts over the last 16 blocks and is
//   capped at 1.

#include "base/core/Types.h"

#include <array>

namespace vnl::core {

class EngineLoadStatistics {
public:
    using int32 = base::core::int32;

    /// Bytes of the status record.
    static constexpr base::core::uint32 kStatusBytes = 56;
    /// Blocks the load and the jitter are taken over.
    static constexpr int32 kBlocks = 16;

    /// One block that started at `startMicros` and ended at `endMicros` (monotonic), `frames` frames long at
    /// `secondsPerFrame`.
    void addBlock(base::core::uint64 startMicros, base::core::uint64 endMicros, int32 frames,
                  double secondsPerFrame) noexcept;
    /// Mean processing time over block duration of the last 16 blocks.
    float load() const noexcept { return mLoad; }
    /// Processing time over duration of the last block: above 1 it took longer than it lasts.
    float lastRatio() const noexcept { return mRatios[static_cast<std::size_t>((mIndex + kBlocks - 1) % kBlocks)]; }
    /// Spread of the intervals between block starts, 0 to 1.
    float jitter() const noexcept { return mJitter; }
    /// What the status record carries besides the figures kept here.
    struct Report {
        bool overloadIndicator = false;
        /// Fulgor atoms being compiled.
        int32 compiling = 0;
        /// The device block's deadline came from the driver's clock.
        bool clockInStep = false;
        /// The tempo the transport's MIDI clock follower estimates from the clocks it receives (0: no follower).
        float midiClockTempo = 0.0f;
        /// The tempo of the transport's Link session as its node last took it (0: no Link component).
        float linkTempo = 0.0f;
    };
    /// Writes the status record (kStatusBytes): load, the overload indicator, jitter, the media and recording
    /// figures, the two clock followers' tempos, the compile count and the clock flag.
    void writeStatus(base::core::uint8* record, const Report& report) const noexcept;

private:
    int32 mIndex = 0;
    std::array<float, kBlocks> mRatios{};
    std::array<base::core::uint64, kBlocks> mIntervals{};
    base::core::uint64 mLastStart = 0;
    float mLoad = 0.0f;
    float mJitter = 0.0f;
};

} // namespace vnl::core
