#pragma once

// Step-rate histories of the onset detector: plain power-of-two rings of floats.
//
// The detector runs one step per four input frames and needs, per step, the value written a fixed number of steps
// ago (moving averages, the delayed short-term mean) and, at an onset, a walk back over older values. Both read the
// same ring: push() reads the delayed value and then writes the new one, as the engine's delay line does for one
// frame of one channel, and written() reads any value still in the ring.

#include "base/core/Types.h"

#include <memory>

namespace onsetmarker {

using base::core::int32;
using base::core::uint32;

/// A ring of one float per step; every value of its capacity stays readable.
class ValueHistory {
public:
    /// A zeroed ring of at least `capacity` values (rounded up to a power of two, at least 8) whose push() returns
    /// the value pushed `delay` pushes earlier; 0 ≤ delay ≤ capacity. Throws std::bad_alloc.
    ValueHistory(int32 capacity, int32 delay);

    /// Returns the value pushed `delay` pushes ago (0 before that) and stores `value`.
    float push(float value) noexcept {
        const float delayed = mValues[(mWriteIndex - mDelay) & mMask];
        mValues[mWriteIndex] = value;
        mWriteIndex = (mWriteIndex + 1) & mMask;
        return delayed;
    }

    /// The value written `writesAgo` writes ago (1 is the last one; 0 before the first);
    /// 1 ≤ writesAgo ≤ capacity().
    float written(int32 writesAgo) const noexcept {
        return mValues[(mWriteIndex - static_cast<uint32>(writesAgo)) & mMask];
    }

    /// The ring's length in values.
    int32 capacity() const noexcept { return static_cast<int32>(mMask + 1); }

private:
    std::unique_ptr<float[]> mValues; ///< The ring.
    uint32 mMask;                     ///< Ring length − 1.
    uint32 mDelay;                    ///< Pushes between a value's write and its return by push().
    uint32 mWriteIndex = 0;           ///< Where the next value goes.
};

/// The mean of the last L values pushed, by a running sum over a ValueHistory of delay L.
class MovingAverage {
public:
    /// A mean over `length` values held in a ring of at least `capacity` values (length ≤ capacity), all zero.
    MovingAverage(int32 length, int32 capacity);

    /// Adds `value`, drops the value pushed `length` pushes ago (0 before that) and returns the new mean.
    float push(float value) noexcept {
        const float dropped = mHistory.push(value);
        mSum = value + mSum - dropped;
        return mSum * mScale;
    }

private:
    ValueHistory mHistory; ///< The values still in the sum.
    float mSum = 0.0f;     ///< Sum of the last `length` values.
    float mScale;          ///< 1 / length.
};

} // namespace onsetmarker
