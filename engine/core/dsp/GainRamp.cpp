/*
 * Fades one or two channels by stepping a linear gain once per frame and scaling samples by its
 * smoothstep. init and setTarget choose the step's sign, process applies it, and finishSegment
 * stops it at 0 or 1.
 */
#include "engine/core/dsp/GainRamp.h"

#include <algorithm>

namespace engine {

void GainRamp::init(double sampleRate, float current, float target) noexcept {
    // At 48000 Hz this is about 0.00104 per frame, so a full fade takes about 960 frames.
    mFadeRate = static_cast<float>(kFadesPerSecond / sampleRate);
    mCurrentGain = current;
    mTargetGain = target;
    mGainStep = stepTowardsTarget();
}

void GainRamp::setTarget(float target) noexcept {
    if (target == mTargetGain) {
        return;
    }
    mTargetGain = target;
    mGainStep = stepTowardsTarget();
}

void GainRamp::reset(float value) noexcept {
    mTargetGain = value;
    mCurrentGain = value;
    mGainStep = 0.0f;
}

float GainRamp::stepTowardsTarget() const noexcept {
    if (mTargetGain > mCurrentGain) {
        return mFadeRate;
    }
    return mTargetGain < mCurrentGain ? -mFadeRate : 0.0f;
}

float GainRamp::nextFactor() noexcept {
    // The clamp lands exactly on 0 or 1, which the equality tests in finishSegment rely on.
    mCurrentGain = std::clamp(mCurrentGain + mGainStep, 0.0f, 1.0f);
    return shape(mCurrentGain);
}

bool GainRamp::finishSegment() noexcept {
    // The step's sign tells arriving from leaving: a gain of 0 with a rising step has only begun
    // its fade.
    if ((mCurrentGain == 0.0f && mGainStep < 0.0f) || (mCurrentGain == 1.0f && mGainStep > 0.0f)) {
        mGainStep = 0.0f;
        return true;
    }
    return false;
}

bool GainRamp::process(const float* source, int32 sourceStride, float* destination, int32 frames,
                       int32 channels) noexcept {
    if (channels == 1) {
        for (int32 f = 0; f < frames; ++f) {
            destination[f] = source[f * sourceStride] * nextFactor();
        }
    } else if (channels == 2) {
        for (int32 f = 0; f < frames; ++f) {
            // Taken once per frame, so both channels get the same gain and the ramp keeps its
            // length.
            const float factor = nextFactor();
            destination[2 * f] = source[f * sourceStride] * factor;
            destination[2 * f + 1] = source[f * sourceStride + 1] * factor;
        }
    } else {
        return false;
    }
    return finishSegment();
}

bool GainRamp::processMono(const float* source, float* destination, int32 frames) noexcept {
    return process(source, 1, destination, frames, 1);
}

} // namespace engine
