#pragma once

// Step-rate histories of the onset detector, kept in the engine's delay line.
//
// The detector runs one step per four input frames and needs, per step, the value written a fixed number of steps
// ago (moving averages, the delayed short-term mean) and, at an onset, a walk back over older values. Both read the
// same ring, so the history is the delay line itself: push() runs one frame through it, written() reads the ring.

#include "base/core/Types.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/dsp/Delay.h"

#include <memory>

namespace onsetmarker {

using base::core::int32;

/// A mono delay line fed one value per step; every value of its capacity stays readable.
class ValueHistory {
public:
    /// A zeroed ring of at least `capacity` values (rounded up to a power of two) whose push() returns the value
    /// pushed `delay` pushes earlier; delay ≤ capacity. Throws std::bad_alloc.
    ValueHistory(int32 capacity, int32 delay);

    /// Returns the value pushed `delay` pushes ago (0 before that) and stores `value`.
    float push(float value) noexcept;

    /// The value written `writesAgo` writes ago (1 is the last one; 0 before the first);
    /// 1 ≤ writesAgo ≤ capacity().
    float written(int32 writesAgo) const noexcept;

    /// The ring's length in values.
    int32 capacity() const noexcept { return mDelay.cbufLen(); }

private:
    /// Frees a buffer of AudioBuffer::create.
    struct DestroyBuffer {
        void operator()(engine::AudioBuffer* buffer) const noexcept { engine::AudioBuffer::destroy(buffer); }
    };
    /// A one-frame mono buffer.
    using FrameBuffer = std::unique_ptr<engine::AudioBuffer, DestroyBuffer>;

    engine::Delay mDelay; ///< The ring and its write index.
    FrameBuffer mInput;   ///< The value pushed, as one frame.
    FrameBuffer mOutput;  ///< The delayed value, as one frame.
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
