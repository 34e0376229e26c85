#pragma once

#include "base/core/Types.h"

namespace vnl::preferences {

/// Smooths the host time a driver reports per device block (the same law as IoDevice::processBlock): the first
/// update, and one more than 50 ms off the prediction, take the measured time; otherwise a one-pole step toward it.
/// Times are on the monotonic clock the engine's device base measures blocks with. One driver thread only.
class HostTimeFilter {
public:
    /// Back to the state of construction: the next update takes its time unchanged.
    void reset() noexcept { mReset = true; }
    /// The smoothed time after `frames` frames at `sampleRate` (>= 1), measured at `timeNs` when `hasTime`, else now.
    base::core::int64 update(base::core::uint64 frames, base::core::uint64 sampleRate, bool hasTime,
                             base::core::int64 timeNs) noexcept;
    base::core::int64 lastTimeNs() const noexcept { return mLastTimeNs; }

private:
    base::core::int64 mLastTimeNs = 0;
    bool mReset = true;
};

} // namespace vnl::preferences
