#pragma once

// Delay-line allpass kernels for the allpass filter atoms: a Schroeder allpass with one circular line, and a
// nested allpass whose delay path holds a second allpass.
//
// Lines have a power-of-two length, so positions wrap with a mask, and keep a copy of their first four samples
// behind the end, so four consecutive samples can be read from any position. Blocks run four frames per step: the
// four delayed samples are read as one group and the four new ones written as one. Delays of one to three frames
// would read samples of the group being written, so they run frame by frame. Block lengths that are no multiple of
// four finish frame by frame, so the position always advances by exactly the frame count.

#include "base/core/Types.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"

namespace engine {

using base::core::int32;
using base::core::uint32;

/// A Schroeder allpass: w = x − g·d, y = g·w + d, the line takes w (d the sample `delay` frames back).
class AllpassDelay {
public:
    /// Allocates a zeroed line of `size` (a power of two, at least 4) samples plus the copy; delay and position 0.
    /// Throws std::invalid_argument for another size, std::bad_alloc.
    void init(uint32 size);
    /// Zero-fills the line.
    void clear() noexcept;
    /// Sets the delay in frames (taken modulo the size).
    void setDelay(int32 frames) noexcept { mDelay = frames; }
    /// Runs `frames` frames of channel 0 of `input` with channel 0 of `gain` (constant or per frame) into channel 0
    /// of `output`, which becomes a full buffer; before init the output becomes constant zero.
    void process(const AudioBuffer& gain, const AudioBuffer& input, AudioBuffer& output, int32 frames) noexcept;

    /// The line length.
    uint32 size() const noexcept { return mSize; }
    /// The next position written.
    int32 writePosition() const noexcept { return mWritePosition; }

private:
    FloatArray mLine;
    uint32 mSize = 0;
    int32 mDelay = 0;
    int32 mWritePosition = 0;
};

/// A nested allpass: v = x − g1·b, y = g1·v + b, w = v − g2·c; the outer line takes g2·w + c, the inner line w
/// (b and c the samples outerDelay and innerDelay frames back).
class NestedAllpassDelay {
public:
    /// Allocates both zeroed lines as AllpassDelay::init; delays and position 0. Throws std::invalid_argument,
    /// std::bad_alloc.
    void init(uint32 size);
    /// Zero-fills both lines.
    void clear() noexcept;
    /// Sets the outer and inner delays in frames (taken modulo the size).
    void setDelays(int32 outer, int32 inner) noexcept {
        mOuterDelay = outer;
        mInnerDelay = inner;
    }
    /// Runs `frames` frames of channel 0 of `input` with the outer and inner gains (constant or per frame) into
    /// channel 0 of `output`, which becomes a full buffer; before init the output becomes constant zero.
    void process(const AudioBuffer& input, AudioBuffer& output, const AudioBuffer& outerGain,
                 const AudioBuffer& innerGain, int32 frames) noexcept;

    /// The line length.
    uint32 size() const noexcept { return mSize; }
    /// The next position written.
    int32 writePosition() const noexcept { return mWritePosition; }

private:
    FloatArray mOuterLine;
    FloatArray mInnerLine;
    uint32 mSize = 0;
    int32 mOuterDelay = 0;
    int32 mInnerDelay = 0;
    int32 mWritePosition = 0;
};

} // namespace engine
