#pragma once

// The stretcher of the warp modes "cyclic" and "stretch_next": two read heads play the source at the pitch speed
// while a target position advances at the stretch ratio. At the start of every cycle the idle head is placed so
// that it reaches the target at the end of the cycle, and the output crossfades linearly to it over the cycle; the
// cycle is as long as it takes the heads to drift by one period of a base frequency (scaled by the formant shift).
// A head whose speed is 1.2 or more renders at twice the rate through a half-band filter. The placed head lies
// exactly one base period from the head playing (unless the cycle length was limited), so harmonics of the base
// frequency keep their pitch; the cycle length absorbs the remainder.

#include "engine/slave/stretch/BufferingTimeStretchReader.h"
#include "engine/slave/stretch/StretchHalfband.h"

namespace engine {

/// The two-head overlap-add stretcher.
class OLATimeStretchWorker final : public TimeStretchWorker {
public:
    /// Base periods (32.32 seconds) by grain size: small, normal, large, any other.
    static int64 basePeriod(int32 grainSize) noexcept;

    OLATimeStretchWorker(int32 channels, int32 fileRate, int32 engineRate, int32 grainSize);

    void reset() override;
    void stretch(TimeStretchReader& reader, StretchOutput& output, uint32 frames, int64 ratio, float pitch,
                 float formant, int64 beatsPerFrame) override;

    /// Output frames of the current cycle.
    int32 cycleLength() const noexcept { return mCycleLength; }

private:
    /// One frame of a head at `head` (stereo), through its half-band filter when `highRatio`.
    void readHead(TimeStretchReader& reader, int64 head, int64 step, bool highRatio, StretchHalfband& halfband,
                  float& left, float& right) noexcept;

    BufferingTimeStretchReader<65536> mBuffer;
    int64 mHeadA = 0;
    int64 mHeadB = 0;
    int64 mTarget = 0;
    bool mHighRatioA = false;
    bool mHighRatioB = false;
    StretchHalfband mHalfbandA;
    StretchHalfband mHalfbandB;
    int32 mCycleFrame = 0;
    int32 mCycleLength = 0;
    float mCycleScale = 0.0f;
    int32 mNewHeadIsA = 0;
    int32 mGrainSize;
    float mLeft[kMaxStretchFrames];
    float mRight[kMaxStretchFrames];
};

} // namespace engine
