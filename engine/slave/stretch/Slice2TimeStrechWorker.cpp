/*
 * Plays a sample slice by slice, each at the pitch speed, while mTimeline advances at the stretch
 * ratio and decides when the next slice starts. Voice A plays the current slice forwards, the tail
 * voice plays backwards once A nears the next boundary, and voice B fades in the next slice and
 * then hands its state over to A. Positions are 32.32 source frames. reset() has to run before the
 * first stretch(), because mFadeB is constructed as 1, which mutes voice A.
 */
#include "engine/slave/stretch/Slice2TimeStrechWorker.h"

#include <algorithm>
#include <cmath>

namespace engine {

Slice2TimeStrechWorker::Slice2TimeStrechWorker(int32 channels, int32 fileRate, int32 engineRate, int32 grainSize)
    : TimeStretchWorker(channels, fileRate, engineRate), mTailMode(grainSize) {}

void Slice2TimeStrechWorker::reset() {
    mFadeA = 1.0f;
    mFadeB = 0.0f;
    mPosA = mTailPos = mPosB = mTimeline = 0;
    mBuffer.resetFill();
    mDecimatorA.clear();
    mDecimatorB.clear();
    // A restart begins a fresh slice: a tail or crossfade of the previous start would silence it.
    mCrossfading = mInTail = mTailBackwards = mNoTail = false;
}

void Slice2TimeStrechWorker::readVoice(TimeStretchReader& reader, int64 position, int64 halfStep, bool oversample,
                                       StretchHalfband& halfband, float& left, float& right) noexcept {
    // Positions before the start read as silence; voice B can begin there when its lead-in is
    // longer than the distance to the boundary.
    const auto at = [&](int64 p, int32 channel) { return p < 0 ? 0.0f : mBuffer.interpolate(reader, p, channel); };
    if (!oversample) {
        left = at(position, 0);
        right = at(position, 1);
        return;
    }
    const int64 half = position + halfStep;
    halfband.process(at(position, 0), at(position, 1), at(half, 0), at(half, 1), left, right);
}

void Slice2TimeStrechWorker::stretch(TimeStretchReader& reader, StretchOutput& output, uint32 frames, int64 ratio,
                                     float pitch, float formant, int64) {
    frames = std::min(frames, kMaxStretchFrames);
    const int64 step = static_cast<int64>(static_cast<double>(pitch) * 0x1p32);
    const int64 ms10 = mEngineRate / 100;
    const int64 ms5 = mEngineRate / 200;
    const float inc10 = ms10 > 0 ? 1.0f / static_cast<float>(ms10) : 1.0f;
    const float inc5 = ms5 > 0 ? 1.0f / static_cast<float>(ms5) : 1.0f;
    // A timeline of 0 marks a fresh start. Boundaries within the first 20 ms are passed over: at
    // 48000 Hz the search begins after frame 960.
    if (mTimeline == 0) {
        mNextBoundary = reader.nextSliceBoundary(0, 2 * ms10 * kFixedOne, 0);
        mOversampleA = pitch >= 1.2f;
    }
    for (uint32 i = 0; i < frames; ++i) {
        if (!mInTail && mNextBoundary != kNoBoundary && mPosA + ms10 * step >= mNextBoundary) {
            mInTail = true;
            mTailBackwards = true;
            mTailEnd = mNextBoundary - ms10 * kFixedOne;
            const double tailPitch = std::exp2(-static_cast<double>(formant) / 12.0);
            double tailLength = 0.0;
            if (mTailMode == 0) {
                mNoTail = true;
            } else if (mTailMode == 1) {
                tailLength = static_cast<double>(mFileRate * 30 / 1000) * tailPitch;
            } else if (mTailMode == 2) {
                tailLength = static_cast<double>((mNextBoundary - mPrevBoundary - ms10 * kFixedOne) / 2) * 0x1p-32 *
                             tailPitch;
            }
            if (mTailMode != 0) {
                mNoTail = false;
                // The extra 5 ms leaves room for the crossfade at the turn: at 48000 Hz and
                // formant 0, a 1440-frame tail starts 1680 frames before mTailEnd. The min keeps 5
                // ms when a short slice gives a negative length.
                mTailStart = std::min(mTailEnd - ms5 * kFixedOne - static_cast<int64>(tailLength * 0x1p32),
                                      mTailEnd - ms5 * kFixedOne);
            }
            mTailPos = mTailEnd;
            mDecimatorTail.clear();
        } else if (mInTail && !mTailBackwards && !mNoTail && mPosA + ms5 * step >= mTailEnd) {
            mTailPos = mTailEnd;
            mTailBackwards = true;
            mDecimatorTail.clear();
        } else if (mInTail && mTailBackwards && !mNoTail && mTailPos - ms5 * step <= mTailStart) {
            // The forward voice restarts 5 ms of output before the backward one reaches
            // mTailStart, so both still have frames to play during the turn.
            mPosA = mTailStart;
            mTailBackwards = false;
            mDecimatorA.clear();
        }

        float left = 0.0f;
        float right = 0.0f;
        if (mCrossfading) {
            mFadeB += inc10;
            if (mFadeB >= 1.0f) {
                mPosA = mPosB;
                mOversampleA = mOversampleB;
                mFadeA = 1.0f;
                mFadeB = 0.0f;
                // The filter state moves over before B is read for this frame, so A renders the
                // frame from the same position with the same history and the handover leaves no
                // step.
                mDecimatorA.copyStateFrom(mDecimatorB);
                mCrossfading = mInTail = mTailBackwards = mNoTail = false;
            }
            float l;
            float r;
            readVoice(reader, mPosB, step / 2, mOversampleB, mDecimatorB, l, r);
            left = mFadeB * l;
            right = mFadeB * r;
            mPosB += step;
        }
        // mFadeA splits the old slice between A and the tail, and mFadeB sets both against the new
        // slice: at 0.5 and 0.25 the weights are 0.375, 0.375 and 0.25. With mNoTail the tail's
        // share is silence.
        mFadeA = !mTailBackwards && !mNoTail ? std::min(1.0f, mFadeA + inc5) : std::max(0.0f, mFadeA - inc5);
        if (mFadeA > 0.0f) {
            float l;
            float r;
            readVoice(reader, mPosA, step / 2, mOversampleA, mDecimatorA, l, r);
            left += (1.0f - mFadeB) * mFadeA * l;
            right += (1.0f - mFadeB) * mFadeA * r;
            mPosA += step;
        }
        if (mFadeA < 1.0f && !mNoTail) {
            float l;
            float r;
            readVoice(reader, mTailPos, -(step / 2), mOversampleA, mDecimatorTail, l, r);
            left += (1.0f - mFadeB) * (1.0f - mFadeA) * l;
            right += (1.0f - mFadeB) * (1.0f - mFadeA) * r;
            mTailPos -= step;
        }
        mTimeline += ratio;
        if (mNextBoundary != kNoBoundary && mTimeline + ms10 * ratio >= mNextBoundary) {
            mCrossfading = true;
            mFadeB = 0.0f;
            // B starts 10 ms of output ahead of the boundary at the pitch speed, so it arrives
            // there about when its fade reaches full level.
            mPosB = mNextBoundary - ms10 * step;
            mOversampleB = pitch >= 1.2f;
            mDecimatorB.clear();
            mPrevBoundary = mNextBoundary;
            mNextBoundary = reader.nextSliceBoundary(mTimeline, mNextBoundary, static_cast<int32>(i));
        }
        mLeft[i] = left;
        mRight[i] = right;
    }
    output.writeFrames(frames, mLeft, mRight);
}

} // namespace engine
