#pragma once

// The polyphase half-band decimator the stretchers use when a voice plays faster than 1.2: the voice renders two
// samples per output frame (at the position and half a step later) and this filter brings them back to one.
//
// Lanes: 0 and 1 are the left and right samples at the frame position (first path), 2 and 3 the left and right
// half-step samples of the previous frame (second path); every section maps y = c × (x − y1) + x1 lane by lane; the
// output is the mean of the two paths per channel.

#include "engine/core/dsp/HalfbandAllpassDesign.h"

namespace engine {

/// A two-channel half-band decimator of up to four allpass sections per path.
class StretchHalfband {
public:
    /// The design of HalfbandAllpassDesign::select(4, 0).
    StretchHalfband() noexcept { mDesign.select(4, 0); }
    /// A design of `sections` sections (1 … 4) with the given coefficients of both paths.
    StretchHalfband(const float* firstPath, const float* secondPath, uint32 sections) noexcept;

    /// Zeroes the states and the pending half-step pair.
    void clear() noexcept { mDesign.clearState(); }
    /// Takes the states and the pending pair of `other` (coefficients stay).
    void copyStateFrom(const StretchHalfband& other) noexcept { mDesign.copyState(other.mDesign); }
    /// One output frame from the samples at the position (left1, right1) and half a step later (left2, right2).
    void process(float left1, float right1, float left2, float right2, float& left, float& right) noexcept;

private:
    HalfbandAllpassDesign mDesign;
};

} // namespace engine
