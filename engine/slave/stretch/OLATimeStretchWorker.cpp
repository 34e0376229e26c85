#include "engine/slave/stretch/OLATimeStretchWorker.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

constexpr float kHalfbandA[4] = {0.035832789f, 0.27204013f, 0.57205719f, 0.82712477f};
constexpr float kHalfbandB[4] = {0.13409014f, 0.42432487f, 0.70629215f, 0.94150311f};

} // namespace

int64 OLATimeStretchWorker::basePeriod(int32 grainSize) noexcept {
    switch (grainSize) {
    case 0:
        return 16416188; // 1 / 261.63 Hz
    case 1:
        return 65662242; // 1 / 65.41 Hz
    case 2:
        return 262689131; // 1 / 16.35 Hz
    default:
        return 19522578; // 1 / 220 Hz
    }
}

OLATimeStretchWorker::OLATimeStretchWorker(int32 channels, int32 fileRate, int32 engineRate, int32 grainSize)
    : TimeStretchWorker(channels, fileRate, engineRate), mHalfbandA(kHalfbandA, kHalfbandB, 4),
      mHalfbandB(kHalfbandA, kHalfbandB, 4), mGrainSize(grainSize) {}

void OLATimeStretchWorker::reset() {
    mHeadA = 0;
    mHeadB = 0;
    mTarget = 0;
    mBuffer.resetFill();
}

void OLATimeStretchWorker::readHead(TimeStretchReader& reader, int64 head, int64 step, bool highRatio,
                                    StretchHalfband& halfband, float& left, float& right) noexcept {
    const auto at = [&](int64 position, int32 channel) {
        return position < 0 ? 0.0f : mBuffer.interpolate(reader, position, channel);
    };
    if (!highRatio) {
        left = at(head, 0);
        right = at(head, 1);
        return;
    }
    const int64 half = head + (step >> 1);
    halfband.process(at(head, 0), at(head, 1), at(half, 0), at(half, 1), left, right);
}

void OLATimeStretchWorker::stretch(TimeStretchReader& reader, StretchOutput& output, uint32 frames, int64 ratio,
                                   float pitch, float formant, int64) {
    frames = std::min(frames, kMaxStretchFrames);
    const int64 h = static_cast<int64>(static_cast<double>(pitch) * 0x1p32);
    const bool high = pitch >= 1.2f;
    if (mTarget == 0) {
        mHighRatioA = mHighRatioB = high;
    }
    for (uint32 i = 0; i < frames; ++i) {
        if (mCycleFrame >= mCycleLength) {
            const double m = std::exp2(-static_cast<double>(formant) / 12.0);
            const __int128 product =
                static_cast<__int128>(basePeriod(mGrainSize)) * static_cast<int64>(m * 0x1p32);
            const double period = static_cast<double>(static_cast<int64>(product >> 32)) * 0x1p-32;
            // The new head is placed exactly one base period from the head playing now, so partials that are
            // harmonics of the base frequency stay in phase across the crossfade, and the cycle is as long as
            // the new head needs to reach the target (the truncated remainder carries into the next cycle, so
            // the heads never stray from the target by more than a frame's drift). A cycle outside 8 … 8000
            // frames is limited, and the head is then placed to meet the target at the cycle's end.
            const double drift = static_cast<double>(ratio - h) * 0x1p-32;
            const int64 current = mNewHeadIsA == 1 ? mHeadA : mHeadB;
            const int64 onePeriod = static_cast<int64>(period * mFileRate * 0x1p32);
            const double phased = drift != 0.0 ? static_cast<double>(current - mTarget) * 0x1p-32 / drift +
                                                     mFileRate * period / std::fabs(drift)
                                               : 8.0;
            const bool limited = !(phased > 8.0 && phased < 8000.0);
            const int32 w = static_cast<int32>(std::clamp(phased, 8.0, 8000.0));
            mCycleLength = w;
            mCycleFrame = 0;
            mCycleScale = 1.0f / static_cast<float>(w - 1);
            const int64 placed =
                limited ? mTarget + (ratio - h) * w : current + (drift > 0.0 ? onePeriod : -onePeriod);
            if (mNewHeadIsA == 1) {
                mHeadB = placed;
                mHighRatioB = high;
                if (high) {
                    mHalfbandB.clear();
                }
            } else {
                mHeadA = placed;
                mHighRatioA = high;
                if (high) {
                    mHalfbandA.clear();
                }
            }
            mNewHeadIsA ^= 1;
        }
        const float g = static_cast<float>(mCycleFrame) * mCycleScale;
        const float weight = mNewHeadIsA == 1 ? 1.0f - g : g;
        float leftA;
        float rightA;
        float leftB;
        float rightB;
        readHead(reader, mHeadA, h, mHighRatioA, mHalfbandA, leftA, rightA);
        readHead(reader, mHeadB, h, mHighRatioB, mHalfbandB, leftB, rightB);
        mLeft[i] = (1.0f - weight) * leftA + weight * leftB;
        mRight[i] = (1.0f - weight) * rightA + weight * rightB;
        ++mCycleFrame;
        mTarget += ratio;
        mHeadA += h;
        mHeadB += h;
    }
    output.writeFrames(frames, mLeft, mRight);
}

} // namespace engine
