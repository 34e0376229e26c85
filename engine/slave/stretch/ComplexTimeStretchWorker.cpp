/*
 * Renders one playhead through an analytic signal while a second position, advanced by the tempo
 * ratio, serves as the reference. stretch() moves both on every output frame and, once they are
 * too far apart, swaps in a new playhead and fades out the old one. analytic() supplies the
 * complex samples both for the output and for phaseMatch(), whose results accumulate in mRotation.
 */
#include "engine/slave/stretch/ComplexTimeStretchWorker.h"

#include "engine/core/dsp/SincInterpolator.h"
#include "engine/slave/EngineSettings.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace engine {

ComplexTimeStretchWorker::ComplexTimeStretchWorker(int32 channels, int32 fileRate, int32 engineRate,
                                                   int32 grainSize)
    : TimeStretchWorker(channels, fileRate, engineRate), mReader(std::make_unique<ComplexTimeStretchReader>()) {
    const int64 divisor = grainSize == 0 ? 100 : (grainSize == 1 ? 75 : (grainSize == 2 ? 50 : 0));
    // The division truncates to whole frames: at 44,100 Hz, grain sizes 0, 1 and 2 give 441, 588
    // and 882. Any other size gives 0, and then a new jump follows as soon as the previous fade
    // has ended.
    mDriftLimit = divisor > 0 ? (fileRate / divisor) * kFixedOne : 0;
}

void ComplexTimeStretchWorker::reset() {
    mPlayhead = 0;
    mStretchPosition = 0;
    mReader->resetFill();
}

std::complex<float> ComplexTimeStretchWorker::analytic(TimeStretchReader& reader, int64 position) noexcept {
    const int64 whole = position >> 32;
    float real = 0.0f;
    float imaginary = 0.0f;
    if (mReader->fillTo(reader, whole + 8)) {
        real = mReader->interpolate(reader, position, 0);
    }
    if (mReader->fillTo(reader, whole + ComplexTimeStretchReader::kDelay + 8)) {
        float taps[16];
        // Ring frame t belongs to source frame t − 257, so the window sits 257 frames later. For
        // whole = 1000 it covers 1250 … 1265, and tap 7 is 1257, the transform at 1000.
        const int64 first = whole + ComplexTimeStretchReader::kDelay - 7;
        for (int32 k = 0; k < 16; ++k) {
            taps[k] = mReader->hilbertAt(first + k);
        }
        SincInterpolator::interpolateMono(&imaginary, taps, static_cast<uint32>(position & 0xFFFFFFFF));
    }
    return {real, imaginary};
}

std::complex<float> ComplexTimeStretchWorker::phaseMatch(TimeStretchReader& reader, int64 a, int64 b) noexcept {
    std::complex<float> sum{0.0f, 0.0f};
    for (int64 c = 0; c <= 100; ++c) {
        const std::complex<float> za = analytic(reader, std::max<int64>(a - c, 0) * kFixedOne);
        const std::complex<float> zb = analytic(reader, std::max<int64>(b - c, 0) * kFixedOne);
        // The angle of this product is the lead of zb over za; louder frames weigh more in the
        // sum.
        sum += std::conj(za) * zb;
    }
    const float magnitude = std::abs(sum);
    // Unit length turns the phase without changing the level. Near silence the angle means
    // nothing, so the signal stays unrotated.
    return magnitude > 0.001f ? sum / magnitude : std::complex<float>{1.0f, 0.0f};
}

void ComplexTimeStretchWorker::stretch(TimeStretchReader& reader, StretchOutput& output, uint32 frames, int64 ratio,
                                       float pitch, float, int64) {
    frames = std::min(frames, kMaxStretchFrames);
    // A fade of less than one frame from the settings would divide by zero: one frame at least.
    const int32 fade = std::max(gKesolaParameters.uhdFadeTime.load(std::memory_order_relaxed), 1);
    const bool align = gKesolaParameters.uhdEnableAmplifier.load(std::memory_order_relaxed);
    const int64 step = static_cast<int64>(static_cast<double>(pitch) * 0x1p32);
    for (uint32 i = 0; i < frames; ++i) {
        float v = (analytic(reader, mPlayhead) * mRotation).real();
        if (mFadeLeft > 0) {
            // The old signal's weight starts at 1 and falls: a fade of 4 frames gives 1, 0.85, 0.5
            // and 0.15.
            const float g = static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * mFadeLeft / fade));
            const float old = (analytic(reader, mOldPlayhead) * mOldRotation).real();
            mOldPlayhead += step;
            --mFadeLeft;
            v = g * old + (1.0f - g) * v;
        }
        mPlayhead += step;
        mOut[i] = v;
        mStretchPosition += ratio;
        const int64 drift = mPlayhead - mStretchPosition;
        if (mFadeLeft == 0 && (drift < 0 ? -drift : drift) >= mDriftLimit) {
            mOldRotation = mRotation;
            mFadeLeft = fade;
            mOldPlayhead = mPlayhead;
            // With the playhead at 1441 and the stretched position at 1000, the jump lands on 559
            // and the drift turns from 441 to −441. Clearing the low 32 bits puts it on a whole
            // frame, the unit phaseMatch() works in.
            mPlayhead = std::max<int64>(2 * mStretchPosition - mPlayhead, 0) & ~int64{0xFFFFFFFF};
            if (align) {
                // The old playhead keeps sounding with its own rotation, so the match is
                // multiplied onto that value. The compared frames end at the middle of the fade,
                // where both signals weigh the same.
                mRotation *= phaseMatch(reader, (mPlayhead >> 32) + fade / 2, (mOldPlayhead >> 32) + fade / 2);
            }
        }
    }
    output.writeFrames(frames, mOut, mOut);
}

} // namespace engine
