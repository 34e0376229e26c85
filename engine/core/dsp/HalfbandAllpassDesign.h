#pragma once

// The record of a two-channel polyphase IIR half-band filter: two parallel chains of first-order allpass
// sections (the first and the second path), their states, and coefficient sets chosen from fixed designs.
//
// Every vector holds four floats: lanes 0 and 1 are the first path of channels 1 and 2, lanes 2 and 3 the second
// path. One stage maps its lane input x to y = (x − y1) × coefficient + x1, then sets x1 = x and y1 = y; stages
// run in order. The code that runs the stages belongs to the filter's users (the rate converters and the time
// stretchers); this record only chooses coefficients and clears and copies states.

#include "base/core/Types.h"

#include <emmintrin.h>

namespace engine {

using base::core::uint32;

/// Coefficients and states of a half-band allpass filter for two channels.
struct HalfbandAllpassDesign {
    /// The most stages a filter holds.
    static constexpr uint32 kMaxStages = 6;
    /// The most stages the design tables cover.
    static constexpr uint32 kMaxDesignStages = 4;

    /// One allpass section of both paths and both channels.
    struct Stage {
        __m128 mOutput;       ///< y1, the previous output of each lane
        __m128 mCoefficients; ///< (a, a, b, b)
        __m128 mInput;        ///< x1, the previous input of each lane
    };

    /// The input vector of the previous step.
    __m128 mPreviousInput = _mm_setzero_ps();
    /// The sections, stage 1 first.
    Stage mStages[kMaxStages] = {};
    /// The number of sections in use, 0 to kMaxDesignStages.
    uint32 mStageCount = 0;

    /// Loads the design of `stages` sections (1 to 4; more are treated as 4) of set 0 or 1, then clears the states
    /// of the sections in use and the previous input; 0 stages leaves no sections and clears only the previous
    /// input. With 4 stages and the first path undelayed, (A(z²) + z⁻¹ B(z²)) / 2 passes up to 0.22 of the rate
    /// flat; set 1 stops from 0.26 of the rate on by about 70 dB, set 0 from 0.28 on by about 105 dB.
    void select(uint32 stages, uint32 set) noexcept;
    /// No sections, then select(4, 0).
    void reset() noexcept;
    /// Sets the coefficients of every section in use to (a[i], a[i], b[i], b[i]).
    void setCoefficients(const float* firstPath, const float* secondPath) noexcept;
    /// Zeroes the previous input and both states of every section in use.
    void clearState() noexcept;
    /// Copies the previous input and both states of every section in use from `other`; coefficients stay.
    void copyState(const HalfbandAllpassDesign& other) noexcept;
};

} // namespace engine
