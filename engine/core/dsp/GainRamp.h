#pragma once

// A short S-shaped gain fade between 0 and 1, as the mute and the plug-in restart fade use it.
//
// The linear gain moves by a fixed rate per frame towards its target and is clamped to [0, 1]; samples are scaled
// by the smoothstep 3g² - 2g³ of it, so the fade starts and ends without a kink.

#include "base/core/Types.h"

namespace engine {

using base::core::int32;

/// Linear gain, its target and per-frame step; samples are scaled by shape(gain).
struct GainRamp {
    /// A full fade (0 to 1) takes a sample rate divided by this many frames: 20 ms.
    static constexpr float kFadesPerSecond = 49.999996f;

    /// Gain change per frame.
    float mFadeRate = 0.0f;
    /// The gain the ramp heads for.
    float mTargetGain = 0.0f;
    /// Signed change per frame while fading; 0 when settled.
    float mGainStep = 0.0f;
    /// The linear gain of the last frame.
    float mCurrentGain = 0.0f;

    /// Sets the rate for `sampleRate` and the gains; the step heads from `current` to `target`.
    void init(double sampleRate, float current, float target) noexcept;
    /// Heads for `target` from the current gain; nothing when it is the target already.
    void setTarget(float target) noexcept;
    /// True while the gain has not reached its target.
    bool isFading() const noexcept { return mTargetGain != mCurrentGain; }
    /// Settles at `value` at once.
    void reset(float value) noexcept;
    /// Writes `frames` frames of one or two interleaved channels (other counts write nothing) from `source`
    /// (`sourceStride` floats per frame, 0 for a constant) to `destination` (`channels` floats per frame), scaled
    /// by the ramp; true when the ramp reached 0 or 1 in this call.
    bool process(const float* source, int32 sourceStride, float* destination, int32 frames, int32 channels) noexcept;
    /// process for one channel with unit strides.
    bool processMono(const float* source, float* destination, int32 frames) noexcept;
    /// The smoothstep 3g² - 2g³.
    static float shape(float g) noexcept { return (2.0f * g - g * g) * g + g * g * (1.0f - g); }

private:
    /// The step towards mTargetGain from mCurrentGain.
    float stepTowardsTarget() const noexcept;
    /// Advances one frame and returns its factor.
    float nextFactor() noexcept;
    /// Clears the step once the gain is pinned at the end it moved to; true when it did.
    bool finishSegment() noexcept;
};

} // namespace engine
