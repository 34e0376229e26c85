#pragma once

// A per-frame control signal from a stream of parameter targets.
//
// Each target is reached along a linear ramp of a given number of frames. On top of it an optional curve makes the
// published value chase the ramp: a gap Δ closes by about Δ²·e^7 / range per second (fast for large jumps), but
// never by less than a tenth of the range per second, and the value lands exactly on the ramp once within one
// minimum step. A settled ramp renders one constant, so everything downstream sees a constant buffer.
//
// Audio thread only, inside its owner: no allocation, no locks.

#include "base/core/Types.h"
#include "engine/core/port/AudioBuffer.h"

namespace engine {

using base::core::int32;

/// Linear ramp towards a target, with the chasing curve on top.
struct ParameterRamp {
    /// The value of the linear ramp.
    double mLinear = 0.0;
    /// The value last published.
    double mOutput = 0.0;
    /// Added to mLinear per frame while mStepsLeft > 0.
    double mIncrement = 0.0;
    /// Frames of the linear ramp still to go.
    int32 mStepsLeft = 0;
    /// r: how strongly the published value is pulled towards the ramp per unit of gap.
    double mCurveCoefficient = 0.0;
    /// u: the least the published value moves per frame.
    double mMinStep = 0.0;
    /// The effective sample rate.
    double mSampleRate = 0.0;
    /// The curve's exponent, 7.
    double mCurveExponent = 0.0;
    /// The minimum speed in ranges per second; kCurveOff switches the curve off.
    double mMinStepFactor = 0.0;
    /// The parameter's range.
    double mRange = 0.0;

    /// The default minimum speed: the float 0.1 widened to double.
    static constexpr double kDefaultMinStepFactor = static_cast<double>(0.1f);
    /// The minimum-speed factor that switches the curve off.
    static constexpr double kCurveOff = -1.0;

    /// Every field 0.
    void clear() noexcept;
    /// Stores `sampleRate` (> 0), sets the curve's exponent and minimum speed, then setCurve(range).
    void init(double sampleRate, double range) noexcept;
    /// Sets the curve for `range`: r = e^7 / (sampleRate · range), u = range · 0.1 / sampleRate (1 and 0 for a range
    /// of 0).
    void setCurve(double range) noexcept;
    /// Switches the curve off: the published value follows the linear ramp exactly.
    void disableCurve() noexcept { mMinStepFactor = kCurveOff; }
    /// Settles both values at `value`.
    void reset(double value) noexcept;
    /// Settles the linear ramp at `value`; the published value then chases it.
    void resetLinear(double value) noexcept;
    /// Heads for `target` over `frames` frames; at once for frames < 1.
    void setTarget(double target, int32 frames) noexcept;
    /// Publishes the linear value at once.
    void snap() noexcept { mOutput = mLinear; }
    /// The value of the linear ramp.
    double value() const noexcept { return mLinear; }
    /// True when nothing moves: the ramp is done and the published value is on it.
    bool isSettled() const noexcept { return mStepsLeft == 0 && mOutput == mLinear; }

    /// Writes frames [first, end) of `destination`; false when it wrote one constant value, true otherwise.
    bool render(float* destination, int32 first, int32 end) noexcept;
    /// Renders `frames` frames into the one-channel `buffer`: the constant form when settled, else one value per
    /// frame.
    void renderBuffer(AudioBuffer& buffer, int32 frames) noexcept;
};

} // namespace engine
