#pragma once

// A polyphase IIR half-band low-pass for two channels: two paths of second-order allpass sections in z², the
// second path delayed by one frame, averaged. Both channels and both paths run as one vector of four floats per
// stage.

#include "base/core/Types.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"

#include <emmintrin.h>

namespace engine {

using base::core::uint32;

/// A stereo half-band low-pass, six stages of set 1 once initialised.
class HalfbandFilter {
public:
    /// The most stages.
    static constexpr uint32 kMaxStages = 6;

    /// One allpass section of both paths and both channels; lanes 0 and 2 run path A, lanes 1 and 3 path B.
    struct Stage {
        __m128 mCoefficients = _mm_setzero_ps(); ///< (a, b, a, b)
        __m128 mX1 = _mm_setzero_ps();           ///< the previous input of each lane
        __m128 mX2 = _mm_setzero_ps();           ///< the input before that
        __m128 mY1 = _mm_setzero_ps();           ///< the previous output of each lane
        __m128 mY2 = _mm_setzero_ps();           ///< the output before that
    };

    /// Six stages of set 1 selected, no work buffer; call init before processing.
    HalfbandFilter() noexcept { selectCoefficients(); }

    /// Six stages of set 1, a work buffer for `maxFrames` frames (blocks longer than that run in parts), all states
    /// zero. Throws std::bad_alloc.
    void init(uint32 maxFrames);
    /// Zeroes every state and previousB.
    void clear() noexcept;
    /// Filters `buffer` in place over `frames` frames (two channels; a mono buffer is filtered as its one channel);
    /// a constant buffer is left alone, states included.
    void process(AudioBuffer& buffer, uint32 frames) noexcept;
    /// Uses `stages` (1 to 6; others are limited to that range) sections of coefficient set `set` (0 or 1) and
    /// selects their coefficients; states stay as they are.
    void setDesign(uint32 stages, bool set) noexcept;

    /// The number of sections in use.
    uint32 stageCount() const noexcept { return mStageCount; }
    /// Section `index` (< kMaxStages).
    const Stage& stage(uint32 index) const noexcept { return mStages[index]; }

private:
    /// Fills every stage in use with the coefficients of (mStageCount, mSet).
    void selectCoefficients() noexcept;
    /// Filters `frames` (at most the work buffer's capacity) interleaved stereo frames in place.
    void processFrames(float* samples, int32 channels, uint32 frames) noexcept;

    Stage mStages[kMaxStages];
    uint32 mStageCount = kMaxStages;
    bool mSet = true;
    /// Path B's output of the previous frame, per channel.
    float mPreviousB[2] = {0.0f, 0.0f};
    /// Four floats per frame: the lanes of every frame of a part.
    FloatArray mWork;
};

} // namespace engine
