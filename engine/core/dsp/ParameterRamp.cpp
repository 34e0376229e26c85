/*
 * Turns parameter targets into per-frame values in two layers: a linear ramp, and a published
 * value that chases it with a step growing with the square of the gap. setTarget moves only the
 * ramp, and render advances both layers. Once they are exactly equal and no ramp steps remain,
 * rendering falls back to a single constant.
 */
#include "engine/core/dsp/ParameterRamp.h"

#include <algorithm>
#include <cmath>

namespace engine {

// The sample rate becomes 0 as well, so init must run before setCurve, which divides by it.
void ParameterRamp::clear() noexcept {
    *this = ParameterRamp();
}

void ParameterRamp::init(double sampleRate, double range) noexcept {
    mSampleRate = sampleRate;
    mCurveExponent = 7.0;
    mMinStepFactor = kDefaultMinStepFactor;
    setCurve(range);
}

void ParameterRamp::setCurve(double range) noexcept {
    mRange = range;
    if (range != 0.0) {
        // Equals e^7 / (sampleRate · range): at 48000 Hz and a range of 1, about 0.0228.
        mCurveCoefficient = std::exp(mCurveExponent - std::log(mSampleRate)) / range;
        mMinStep = range * mMinStepFactor / mSampleRate;
    } else {
        mCurveCoefficient = 1.0;
        mMinStep = 0.0;
    }
}

void ParameterRamp::reset(double value) noexcept {
    mLinear = value;
    mOutput = value;
    mIncrement = 0.0;
    mStepsLeft = 0;
}

void ParameterRamp::resetLinear(double value) noexcept {
    mLinear = value;
    mIncrement = 0.0;
    mStepsLeft = 0;
}

void ParameterRamp::setTarget(double target, int32 frames) noexcept {
    if (frames < 1) {
        mStepsLeft = 0;
        mLinear = target;
        mIncrement = 0.0;
        return;
    }
    mStepsLeft = frames;
    mIncrement = (target - mLinear) / frames;
}

bool ParameterRamp::render(float* destination, int32 first, int32 end) noexcept {
    if (isSettled()) {
        const float value = static_cast<float>(mLinear);
        std::fill(destination + first, destination + std::max(first, end), value);
        return false;
    }
    if (mMinStepFactor == kCurveOff) {
        for (int32 f = first; f < end; ++f) {
            if (mStepsLeft > 0) {
                --mStepsLeft;
                mLinear += mIncrement;
            }
            destination[f] = static_cast<float>(mLinear);
        }
        // Without this, isSettled would keep comparing against a stale published value after the
        // ramp ends.
        mOutput = mLinear;
        return true;
    }
    for (int32 f = first; f < end; ++f) {
        if (mStepsLeft > 0) {
            --mStepsLeft;
            mLinear += mIncrement;
        }
        const double d = std::fabs(mLinear - mOutput) * mCurveCoefficient;
        double v = (1.0 - d) * mOutput + d * mLinear;
        // Too small a curve step is replaced by mMinStep, cut short at the ramp. With mOutput 0.5
        // and mMinStep 0.001, a ramp at 0.51 gives 0.501, while one at 0.5004 is hit exactly, as
        // the equality test in isSettled needs.
        if (!(std::fabs(v - mOutput) > mMinStep)) {
            // Written out rather than std::clamp, which a negative range (bounds crossed) would make undefined.
            v = std::min(std::max(mLinear, mOutput - mMinStep), mOutput + mMinStep);
        }
        mOutput = v;
        destination[f] = static_cast<float>(v);
    }
    return true;
}

void ParameterRamp::renderBuffer(AudioBuffer& buffer, int32 frames) noexcept {
    if (isSettled()) {
        buffer.samples()[0] = static_cast<float>(mLinear);
        buffer.setConstant(true);
        return;
    }
    buffer.setConstant(false);
    render(buffer.samples(), 0, frames);
}

} // namespace engine
