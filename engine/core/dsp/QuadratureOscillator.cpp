/*
 * Multiplies signals by the real and imaginary parts of a phasor that turns by a fixed angle per
 * frame, one phasor per channel. Setting a frequency replaces only the rotation step and rescales
 * the phasor, so the phase continues without a jump. Both multiply methods call advance before
 * using the phasor, and its position carries over to the next block. Between frequency changes
 * nothing here rescales it, so rounding in its length accumulates until normalize is called.
 */
#include "engine/core/dsp/QuadratureOscillator.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

/// 1 or 2: the channels computed for a buffer of `channels` channels.
int32 computedChannels(int32 channels) noexcept {
    return channels >= 2 ? 2 : 1;
}

/// `frames` limited to what every buffer holds.
int32 framesWithin(int32 frames, const AudioBuffer& a, const AudioBuffer& b) noexcept {
    // Neither maxFrames may be negative, as std::clamp needs its bounds in order.
    return std::clamp(frames, 0, std::min(a.maxFrames(), b.maxFrames()));
}

/// The value of channel `channel` (the last one for a narrower buffer) at `frame`, honouring the constant form.
float valueAt(const AudioBuffer& buffer, int32 frame, int32 channel) noexcept {
    return buffer.sample(frame, std::min(channel, buffer.channels() - 1));
}

} // namespace

void QuadratureOscillator::setFrequency(double angle) noexcept {
    setFrequencies(angle, angle);
}

void QuadratureOscillator::setFrequencies(double left, double right) noexcept {
    mCosStep[0] = std::cos(left);
    mSinStep[0] = std::sin(left);
    mCosStep[1] = std::cos(right);
    mSinStep[1] = std::sin(right);
    normalize();
}

void QuadratureOscillator::normalize() noexcept {
    for (int32 c = 0; c < 2; ++c) {
        const double length = std::sqrt(mRe[c] * mRe[c] + mIm[c] * mIm[c]);
        // The negated comparison also catches NaN, which advance would otherwise carry into every
        // later frame.
        if (!(length > 0.0) || !std::isfinite(length)) {
            mRe[c] = 0.0;
            mIm[c] = -1.0;
            continue;
        }
        mRe[c] /= length;
        mIm[c] /= length;
    }
}

void QuadratureOscillator::advance(int32 c) noexcept {
    // A complex multiplication by the step; both results are computed before either is stored
    // because each needs the old pair. A quarter turn takes (0, −1) to (1, 0).
    const double re = mCosStep[c] * mRe[c] - mSinStep[c] * mIm[c];
    const double im = mCosStep[c] * mIm[c] + mSinStep[c] * mRe[c];
    mRe[c] = re;
    mIm[c] = im;
}

void QuadratureOscillator::multiply(const AudioBuffer& input, AudioBuffer& cosOut, AudioBuffer& sinOut,
                                    int32 frames) noexcept {
    const int32 channels = computedChannels(cosOut.channels());
    // A constant input holds one value for any frame, so only a full input limits the count by its
    // size.
    const int32 n = std::min(framesWithin(frames, cosOut, sinOut), input.isConstant() ? frames : input.maxFrames());
    // The flags are cleared before the input is read, so a constant input must not double as an
    // output; multiplyInPlace saves such values first.
    cosOut.setConstant(false);
    sinOut.setConstant(false);
    float* cosSamples = cosOut.samples();
    float* sinSamples = sinOut.samples();
    const int32 cosStride = cosOut.channels();
    const int32 sinStride = sinOut.channels();
    const int32 sinChannels = std::min(channels, sinOut.channels());
    for (int32 f = 0; f < n; ++f) {
        for (int32 c = 0; c < channels; ++c) {
            // With a one-channel cosOut, channel 1 is not advanced and its phase stays where it
            // was.
            advance(c);
            const float x = valueAt(input, f, c);
            cosSamples[f * cosStride + c] = static_cast<float>(mRe[c]) * x;
            if (c < sinChannels) {
                sinSamples[f * sinStride + c] = static_cast<float>(mIm[c]) * x;
            }
        }
    }
}

void QuadratureOscillator::multiplyInPlace(AudioBuffer& a, AudioBuffer& b, int32 frames) noexcept {
    const int32 channels = computedChannels(a.channels());
    const int32 n = framesWithin(frames, a, b);
    // A constant buffer's value is read before its first frame is overwritten.
    float constantA[2] = {valueAt(a, 0, 0), valueAt(a, 0, 1)};
    float constantB[2] = {valueAt(b, 0, 0), valueAt(b, 0, 1)};
    const bool aConstant = a.isConstant();
    const bool bConstant = b.isConstant();
    a.setConstant(false);
    b.setConstant(false);
    float* aSamples = a.samples();
    float* bSamples = b.samples();
    const int32 aStride = a.channels();
    const int32 bStride = b.channels();
    // A mono b beside a stereo a receives only the left product, while the right phasor still
    // advances for a.
    const int32 bChannels = std::min(channels, b.channels());
    for (int32 f = 0; f < n; ++f) {
        for (int32 c = 0; c < channels; ++c) {
            advance(c);
            float& x = aSamples[f * aStride + c];
            x = static_cast<float>(mRe[c]) * (aConstant ? constantA[c] : x);
            if (c < bChannels) {
                float& y = bSamples[f * bStride + c];
                y = static_cast<float>(mIm[c]) * (bConstant ? constantB[c] : y);
            }
        }
    }
}

} // namespace engine
