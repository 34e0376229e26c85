#pragma once

// The source of the complex stretcher: the buffered source and, for channel 0, its Hilbert transform, computed by a
// 513-tap FIR transformer as each chunk is buffered. Frame t of the transform ring holds the transform of the source
// at t − 257.

#include "engine/slave/stretch/BufferingTimeStretchReader.h"

namespace engine {

/// The buffering reader with the Hilbert transform of channel 0.
class ComplexTimeStretchReader final : public BufferingTimeStretchReader<65536> {
public:
    static constexpr int32 kTaps = 513;
    /// The transformer's delay.
    static constexpr int32 kDelay = 257;

    /// Zeroed rings and delay line. Throws std::bad_alloc.
    ComplexTimeStretchReader();

    /// Coefficient `k` of the transformer (0 … 512).
    static float coefficient(int32 k) noexcept;
    /// The transform ring's frame `frame` (0 before the start).
    float hilbertAt(int64 frame) const noexcept {
        return frame < 0 ? 0.0f : mHilbert[static_cast<size_t>(frame & (kFrames - 1))];
    }

protected:
    void onChunkAppended(int64 first, int32 count) noexcept override;

private:
    std::unique_ptr<float[]> mHilbert;
    /// The last kTaps source samples, twice over so the newest kTaps are always contiguous.
    float mDelayLine[2 * kTaps] = {};
    int32 mWritePosition = 0;
};

} // namespace engine
