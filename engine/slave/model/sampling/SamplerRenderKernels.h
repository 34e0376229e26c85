#pragma once

// Aims: render one sample voice over a segment of a block. Three groups (direct playback with crossfaded loops,
// granular playback with two alternating heads and jittered grain starts, pitch-synchronous playback with two
// head pairs whose grains repeat once per period of the played note), each specialised at compile time for the
// source's channel count, write-or-mix, speed- or position-driven playback and module oversampling, so the
// per-frame loops test none of them.
//
// Notes
// - The kernels are templates over the source (anything readBandLimited reads: the player passes its sample
//   stream through SampleStreamSource); they allocate nothing and keep a 1,032-byte read cache per head on the
//   stack, empty at every call.
// - Fixed-point conversions of doubles saturate, so an extreme pitch or speed never overflows a position.
// - A loop crossfade's new head reads with sign factor 1: the direction flag says which way it moves, and reading
//   backwards needs no inversion of the samples.

#include "engine/core/dsp/BandLimitedReader.h"
#include "engine/core/media/SampleStream.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/slave/model/sampling/SamplePlayerVoice.h"

#include <algorithm>
#include <cmath>

namespace vnl::common_atoms {

/// A sample stream as a band-limited source: each window read holds a reader on the stream.
class SampleStreamSource {
public:
    explicit SampleStreamSource(engine::SampleStream& stream) noexcept : mStream(stream) {}
    /// A counter of our own: the stream's reader is taken per window read below.
    std::atomic<int32>& readerCount() noexcept { return mReaders; }
    void readRing(float* window, int32 channel, int64 firstFrame) noexcept {
        engine::SampleStream::ReadScope scope(mStream);
        mStream.readRing(window, channel, firstFrame);
    }

private:
    engine::SampleStream& mStream;
    std::atomic<int32> mReaders{0};
};

/// The inputs a kernel reads (any may be null: read as 0).
struct SamplerKernelInputs {
    const engine::AudioBuffer* mPitch = nullptr;           ///< input 2, semitones
    const engine::AudioBuffer* mKeyPitch = nullptr;        ///< input 12, semitones × keytrack
    const engine::AudioBuffer* mSpeedOrPosition = nullptr; ///< input 8 (speed) or 4 (position 0..1)
    const engine::AudioBuffer* mGrainLength = nullptr;     ///< input 9, seconds
    const engine::AudioBuffer* mJitter = nullptr;          ///< input 16, 0..1
    const engine::AudioBuffer* mGrainRate = nullptr;       ///< input 10, rate factor
};

namespace samplerkernels {

constexpr double kTwoTo32 = 4294967296.0;
constexpr double kTwoToMinus32 = 1.0 / 4294967296.0;

/// A double as a 32.32 value (already scaled), saturated to ±2^62; 0 for NaN.
inline int64 toFixed(double value) noexcept {
    constexpr double kLimit = 4611686018427387904.0;
    if (!(value == value)) {
        return 0;
    }
    return static_cast<int64>(std::clamp(value, -kLimit, kLimit));
}

/// Value of `buffer` at frame `frame` (0 without a buffer).
inline float at(const engine::AudioBuffer* buffer, int32 frame) noexcept {
    return buffer != nullptr ? buffer->sample(frame, 0) : 0.0f;
}

/// The pitch input at sub-sample `i` (four per frame when `Oversampled`).
template <bool Oversampled> inline float pitchAt(const engine::AudioBuffer* buffer, int32 i) noexcept {
    if (buffer == nullptr) {
        return 0.0f;
    }
    if constexpr (Oversampled) {
        return buffer->samples()[(i >> 2) * buffer->frameStride() + (i & 3)];
    } else {
        return buffer->samples()[i * buffer->frameStride()];
    }
}

/// The frame of sub-sample `i`.
template <bool Oversampled> constexpr int32 frameOf(int32 i) noexcept {
    return Oversampled ? i >> 2 : i;
}

/// Reads one head at `rate` into (left, right).
template <bool Stereo, typename Source>
inline void read(Source& source, const SamplerReadHead& head, int64 rate, engine::BandLimitedReadCache& cache,
                 float& left, float& right) noexcept {
    if constexpr (Stereo) {
        float pair[2];
        engine::readBandLimited(source, pair, head.mPosition, rate, cache);
        left = pair[0] * head.mSignFactor;
        right = pair[1] * head.mSignFactor;
    } else {
        left = engine::readBandLimitedMono(source, head.mPosition, rate, cache) * head.mSignFactor;
        right = left;
    }
}

/// Writes or adds a pair.
template <bool Mix> inline void store(float* out, int32 i, float left, float right) noexcept {
    if constexpr (Mix) {
        out[2 * i] += left;
        out[2 * i + 1] += right;
    } else {
        out[2 * i] = left;
        out[2 * i + 1] = right;
    }
}

/// The end and fade-in ramps after a frame that moved `frames` source frames.
inline void applyFades(SamplePlayerVoice& v, float frames) noexcept {
    if (v.mEnded) {
        v.mGain = std::max(0.0f, v.mGain + frames * v.mFadeOutSlope);
    } else if (v.mFadingIn) {
        v.mGain += frames * v.mFadeInSlope;
        if (v.mGain >= v.mFadeInTarget) {
            v.mGain = v.mFadeInTarget;
            v.mFadingIn = false;
        }
    }
}

/// Moves a head by `step` (against it when its direction flag is set).
inline void advance(SamplerReadHead& head, int64 step) noexcept {
    head.mPreviousPosition = head.mPosition;
    head.mPosition += head.mDirection ? -step : step;
}

/// The per-call base step.
inline void updateBaseStep(SamplePlayerVoice& v) noexcept {
    const double step = std::exp2(static_cast<double>(v.mSemitoneOffset) / 12.0) * v.mRateRatio * kTwoTo32;
    v.mBaseStep = toFixed(v.mReversed ? -step : step);
}

/// The summed pitch at sub-sample `i`, caching its factor.
template <bool Oversampled, bool DoublePrecision>
inline void updatePitch(SamplePlayerVoice& v, const SamplerKernelInputs& in, int32 i) noexcept {
    const float g = at(in.mKeyPitch, frameOf<Oversampled>(i)) * v.mKeytrack + pitchAt<Oversampled>(in.mPitch, i);
    if (g != v.mPitchKey) {
        v.mPitchFactor = DoublePrecision ? std::exp2(static_cast<double>(g) / 12.0)
                                         : static_cast<double>(std::exp2(g / 12.0f));
        v.mPitchKey = g;
    }
}

/// Speed-driven play position of the granular groups: advance, loop, end and clamp.
template <bool Oversampled>
inline void movePlayPosition(SamplePlayerVoice& v, const SamplerKernelInputs& in, int32 i) noexcept {
    const double speed = at(in.mSpeedOrPosition, frameOf<Oversampled>(i));
    v.mSpeed = speed;
    v.mPositionStep = toFixed((v.mPingPongBackward == v.mReversed ? speed : -speed) * v.mRateRatio * kTwoTo32);
    v.mPlayPosition += v.mPositionStep;
    if (v.mLoopMode != 0) {
        if (v.mPlayPosition >= v.mLoopStartPosition && v.mPlayPosition < v.mLoopEndPosition) {
            v.mInsideLoop = true;
        }
        if (v.mInsideLoop) {
            const int64 length = v.mLoopEndPosition - v.mLoopStartPosition;
            if (v.mPositionStep >= 0 && v.mPlayPosition >= v.mLoopEndPosition) {
                if (v.mLoopMode == 1) {
                    v.mPlayPosition -= length;
                } else {
                    v.mPingPongBackward = !v.mPingPongBackward;
                }
            } else if (v.mPositionStep < 0 && v.mPlayPosition < v.mLoopStartPosition) {
                if (v.mLoopMode == 1) {
                    v.mPlayPosition += length;
                } else {
                    v.mPingPongBackward = !v.mPingPongBackward;
                }
            }
        }
    } else if (v.mReversed ? v.mPlayPosition < v.mFadePoint : v.mPlayPosition >= v.mFadePoint) {
        v.mEnded = true;
    }
    if (!v.mInsideLoop && v.mReversed != (v.mPositionStep < 0)) {
        if (v.mReversed && v.mPlayPosition > v.mEndPosition) {
            v.mPlayPosition = v.mEndPosition;
            v.mEnded |= v.mPlaybackMode == 1;
        } else if (!v.mReversed && v.mPlayPosition < v.mStartPosition) {
            v.mPlayPosition = v.mStartPosition;
            v.mEnded |= v.mPlaybackMode == 1;
        }
    }
}

/// Position-driven play position: the position input over the play range.
template <bool Oversampled>
inline int64 positionFromInput(const SamplePlayerVoice& v, const SamplerKernelInputs& in, int32 i) noexcept {
    const double fraction = at(in.mSpeedOrPosition, frameOf<Oversampled>(i));
    return v.mStartPosition + toFixed(fraction * static_cast<double>(v.mEndPosition - v.mStartPosition));
}

/// Reports the play position in seconds.
inline void reportPosition(const SamplePlayerVoice& v, float& position) noexcept {
    position = v.mSourceRate > 0.0f
                   ? static_cast<float>(static_cast<double>(v.mPlayPosition) * kTwoToMinus32 / v.mSourceRate)
                   : 0.0f;
}

} // namespace samplerkernels

/// Direct playback: one head (two while a loop crossfades).
template <bool Stereo, bool Mix, bool Position, bool Oversampled, typename Source>
void renderDirect(SamplePlayerVoice& v, Source& source, int32 first, int32 end, float* out, float& position,
                  const SamplerKernelInputs& in) noexcept {
    using namespace samplerkernels;
    engine::BandLimitedReadCache caches[2];
    updateBaseStep(v);
    const int32 scale = Oversampled ? 4 : 1;
    for (int32 i = first * scale; i < end * scale; ++i) {
        float left = 0.0f;
        float right = 0.0f;
        if constexpr (Position) {
            SamplerReadHead& head = v.mHeads[0];
            const int64 previous = v.mPlayPosition;
            v.mPlayPosition = positionFromInput<Oversampled>(v, in, i);
            head.mPosition = v.mPlayPosition;
            head.mPreviousPosition = v.mPlayPosition;
            const int64 rate = std::abs(v.mPlayPosition - previous);
            read<Stereo>(source, head, rate, caches[0], left, right);
            store<Mix>(out, i, left * v.mGain, right * v.mGain);
            applyFades(v, static_cast<float>(static_cast<double>(rate) * kTwoToMinus32));
            continue;
        }
        updatePitch<Oversampled, false>(v, in, i);
        const double speed = at(in.mSpeedOrPosition, frameOf<Oversampled>(i));
        v.mSpeed = speed;
        const int64 o = toFixed(static_cast<double>(v.mBaseStep) * v.mPitchFactor * speed);
        const int64 m = std::abs(o);
        const uint32_t current = v.mCurrentHead & 1u;
        SamplerReadHead& head = v.mHeads[current];
        SamplerReadHead& other = v.mHeads[1u - current];
        const float e = v.mCrossfadePhase;
        read<Stereo>(source, head, m, caches[current], left, right);
        if (e != 0.0f) {
            const float b = (3.0f - 2.0f * e) * e * e;
            float otherLeft = 0.0f;
            float otherRight = 0.0f;
            read<Stereo>(source, other, m, caches[1u - current], otherLeft, otherRight);
            left = left * (1.0f - b) + otherLeft * b;
            right = right * (1.0f - b) + otherRight * b;
        }
        store<Mix>(out, i, left * v.mGain, right * v.mGain);

        const bool wasInside = v.mInsideLoop;
        for (SamplerReadHead* h : {&v.mHeads[0], &v.mHeads[1]}) {
            advance(*h, o);
            if (speed < 0.0 && !v.mInsideLoop) {
                h->mPosition = v.mReversed ? std::min(h->mPosition, v.mEndPosition)
                                           : std::max(h->mPosition, v.mStartPosition);
            }
        }
        v.mPlayPosition = e != 0.0f ? other.mPosition : head.mPosition;
        if (v.mPlaybackMode == 1 && speed < 0.0 && !v.mInsideLoop &&
            (v.mReversed ? v.mPlayPosition >= v.mEndPosition : v.mPlayPosition <= v.mStartPosition)) {
            v.mEnded = true;
        }
        if (v.mLoopMode == 0) {
            if (v.mReversed ? head.mPosition < v.mFadePoint : head.mPosition >= v.mFadePoint) {
                v.mEnded = true;
            }
        } else {
            if (head.mPosition >= v.mLoopStartPosition && head.mPosition < v.mLoopEndPosition) {
                v.mInsideLoop = true;
            }
            if (v.mCrossfadePhase == 0.0f) {
                const bool backwardStep = o < 0;
                const int64 x = v.mLoopCrossfadeLength;
                bool passedBefore;
                bool passedNow;
                if (head.mDirection == backwardStep) {
                    const int64 start = v.mLoopEndPosition - std::min(v.mLoopStartPosition, x);
                    passedBefore = head.mPreviousPosition >= start;
                    passedNow = head.mPosition >= start;
                } else {
                    const int64 start = v.mLoopStartPosition + x;
                    passedBefore = head.mPreviousPosition < start;
                    passedNow = head.mPosition < start;
                }
                if ((wasInside && passedBefore) || (v.mInsideLoop && passedNow)) {
                    const int64 length = v.mLoopEndPosition - v.mLoopStartPosition;
                    const int64 overshoot = v.mPingPongBackward == backwardStep
                                                ? x + head.mPosition - v.mLoopEndPosition
                                                : x - head.mPosition + v.mLoopStartPosition;
                    const int64 r = length > 0 ? ((overshoot % length) + length) % length : 0;
                    v.mCurrentHead = 1u - current;
                    SamplerReadHead& fresh = v.mHeads[v.mCurrentHead];
                    if ((v.mLoopMode == 2 && !v.mPingPongBackward) == backwardStep) {
                        fresh.mPosition = std::max<int64>(0, v.mLoopStartPosition + r - x);
                        fresh.mDirection = backwardStep;
                        v.mPingPongBackward = backwardStep;
                    } else {
                        fresh.mPosition = v.mLoopEndPosition - r + x;
                        fresh.mDirection = !backwardStep;
                        v.mPingPongBackward = !backwardStep;
                    }
                    fresh.mPreviousPosition = fresh.mPosition;
                    fresh.mSignFactor = 1.0f;
                    v.mLoopCrossfadeRate = x > 0 ? static_cast<float>(kTwoTo32 / static_cast<double>(x)) : 1.0f;
                    v.mCrossfadePhase = 1.0f;
                }
            }
        }
        if (v.mCrossfadePhase > 0.0f) {
            v.mCrossfadePhase -= static_cast<float>(static_cast<double>(m) * kTwoToMinus32) * v.mLoopCrossfadeRate;
            if (!(v.mCrossfadePhase > 0.0f)) {
                v.mCrossfadePhase = 0.0f;
            }
        }
        applyFades(v, static_cast<float>(static_cast<double>(m) * kTwoToMinus32));
    }
    reportPosition(v, position);
}

/// Granular playback: two heads; a new grain starts behind the play position whenever the crossfade completes.
template <bool Stereo, bool Mix, bool Position, bool Oversampled, typename Source>
void renderGranular(SamplePlayerVoice& v, Source& source, int32 first, int32 end, float* out, float& position,
                    const SamplerKernelInputs& in) noexcept {
    using namespace samplerkernels;
    engine::BandLimitedReadCache caches[2];
    updateBaseStep(v);
    const int32 scale = Oversampled ? 4 : 1;
    for (int32 i = first * scale; i < end * scale; ++i) {
        const int32 frame = frameOf<Oversampled>(i);
        updatePitch<Oversampled, true>(v, in, i);
        const int64 o = toFixed(static_cast<double>(v.mBaseStep) * v.mPitchFactor);
        const int64 m = std::abs(o);
        const uint32_t current = v.mCurrentHead & 1u;
        const float e = v.mCrossfadePhase;
        const auto w = [](float x) { return 1.8284f * x - 0.8284f * x * x; };
        float l0 = 0.0f, r0 = 0.0f, l1 = 0.0f, r1 = 0.0f;
        read<Stereo>(source, v.mHeads[current], m, caches[current], l0, r0);
        read<Stereo>(source, v.mHeads[1u - current], m, caches[1u - current], l1, r1);
        const float we = w(e);
        const float wo = w(1.0f - e);
        store<Mix>(out, i, (we * l0 + wo * l1) * v.mGain, (we * r0 + wo * r1) * v.mGain);
        advance(v.mHeads[0], o);
        advance(v.mHeads[1], o);
        if constexpr (Position) {
            v.mPlayPosition = positionFromInput<Oversampled>(v, in, i);
            v.mPositionStep = 0;
        } else {
            movePlayPosition<Oversampled>(v, in, i);
        }
        v.mCrossfadePhase += v.mCrossfadePhaseRate;
        if (v.mCrossfadePhase >= 1.0f) {
            const float grainLength = at(in.mGrainLength, frame);
            const float grainFrames = std::max(1.0f, grainLength * v.mOutputRate);
            const auto u = static_cast<float>(v.mRandom()) * (1.0f / 4294967296.0f);
            const double jitter = static_cast<double>(at(in.mJitter, frame)) * v.mSourceRate;
            const int64 behind = toFixed(static_cast<double>(o - v.mPositionStep) * grainFrames);
            const int64 spread = toFixed(grainLength * -kTwoTo32 * (u - 0.5) * jitter);
            v.mCurrentHead = 1u - current;
            SamplerReadHead& grain = v.mHeads[v.mCurrentHead];
            grain.mPosition = std::max<int64>(0, v.mPlayPosition - behind) - spread;
            grain.mPreviousPosition = grain.mPosition;
            grain.mSignFactor = 1.0f;
            v.mCrossfadePhaseRate = 1.0f / grainFrames;
            v.mCrossfadePhase -= 1.0f;
        }
        applyFades(v, static_cast<float>(static_cast<double>(m) * kTwoToMinus32));
    }
    reportPosition(v, position);
}

/// Pitch-synchronous playback: heads 0 and 2 are the old grain pair, 1 and 3 the new; a new pair starts every
/// period of the played note, on a grid of two periods at the play position.
template <bool Stereo, bool Mix, bool Position, bool Oversampled, typename Source>
void renderPitchSynchronous(SamplePlayerVoice& v, Source& source, int32 first, int32 end, float* out,
                            float& position, const SamplerKernelInputs& in) noexcept {
    using namespace samplerkernels;
    engine::BandLimitedReadCache caches[4];
    updateBaseStep(v);
    const int32 scale = Oversampled ? 4 : 1;
    const float framesPerStep = static_cast<float>(static_cast<double>(std::abs(v.mBaseStep)) * kTwoToMinus32);
    for (int32 i = first * scale; i < end * scale; ++i) {
        const int32 frame = frameOf<Oversampled>(i);
        updatePitch<Oversampled, false>(v, in, i);
        const double r = static_cast<double>(v.mBaseStep) * kTwoToMinus32 * v.mPitchFactor;
        const int64 l = toFixed(v.mHeads[1].mRateFactor * r * kTwoTo32);
        const int64 o = toFixed(v.mHeads[0].mRateFactor * r * kTwoTo32);
        const float p = v.mCrossfadePhase;
        const float t = (3.0f - 2.0f * p) * p * p;
        float s[4][2];
        for (int32 h = 0; h < 4; ++h) {
            read<Stereo>(source, v.mHeads[h], std::abs((h & 1) != 0 ? l : o), caches[h], s[h][0], s[h][1]);
        }
        const float left = ((s[0][0] + s[2][0]) * (1.0f - t) + (s[1][0] + s[3][0]) * t) * v.mGain;
        const float right = ((s[0][1] + s[2][1]) * (1.0f - t) + (s[1][1] + s[3][1]) * t) * v.mGain;
        store<Mix>(out, i, left, right);
        advance(v.mHeads[0], o);
        advance(v.mHeads[2], o);
        advance(v.mHeads[1], l);
        advance(v.mHeads[3], l);
        if constexpr (Position) {
            const int64 previous = v.mPlayPosition;
            v.mPlayPosition = positionFromInput<Oversampled>(v, in, i);
            v.mPositionStep = v.mPlayPosition - previous;
        } else {
            movePlayPosition<Oversampled>(v, in, i);
        }
        v.mCrossfadePhase += v.mCrossfadePhaseRate;
        if (v.mCrossfadePhase >= 1.0f) {
            v.mCurrentHead = 0;
            const double period = std::clamp(std::exp2(-(v.mKey + static_cast<double>(v.mPitchKey) - 69.0) / 12.0) *
                                                 v.mSourceRate * 0.0022727272,
                                             2.0, 8000.0);
            v.mCrossfadePhase -= 1.0f;
            v.mCrossfadePhaseRate = static_cast<float>(v.mRateRatio / period);
            v.mHeads[0] = v.mHeads[1];
            v.mHeads[2] = v.mHeads[3];
            float f = at(in.mGrainRate, frame);
            if (!(f > 0.0f) || !std::isfinite(f)) {
                f = 1.0f; // a zero or negative rate factor would make the grid spacing infinite
            }
            const int64 u = toFixed(static_cast<double>(v.mBaseStep) * v.mPitchFactor * f);
            const double spacing = std::max(1e-9, std::fabs(static_cast<double>(u) * kTwoToMinus32 * period * 2.0 /
                                                           (static_cast<double>(f) * v.mRateRatio)));
            const double q = static_cast<double>(v.mPlayPosition) * kTwoToMinus32 / spacing;
            const double y = q - std::floor(q);
            const int64 base = v.mPlayPosition - toFixed(y * spacing * kTwoTo32);
            const int64 lag = v.mCrossfadePhaseRate > 0.0f
                                  ? toFixed(static_cast<double>(v.mCrossfadePhase) / v.mCrossfadePhaseRate *
                                            (-static_cast<double>(u) * kTwoToMinus32) * kTwoTo32)
                                  : 0;
            SamplerReadHead& near = v.mHeads[1];
            SamplerReadHead& far = v.mHeads[3];
            near.mPosition = std::max<int64>(0, base - lag);
            far.mPosition = std::max<int64>(0, base + toFixed(spacing * kTwoTo32) - lag);
            near.mPreviousPosition = near.mPosition;
            far.mPreviousPosition = far.mPosition;
            near.mSignFactor = static_cast<float>(1.0 - y);
            far.mSignFactor = static_cast<float>(y);
            near.mRateFactor = f;
            far.mRateFactor = f;
        }
        applyFades(v, framesPerStep);
    }
    reportPosition(v, position);
}

} // namespace vnl::common_atoms
