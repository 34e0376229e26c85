#pragma once

// The stretcher of the warp mode "slice": the sample is cut at slice boundaries (its onsets, or a beat grid, from
// the reader); each slice plays at the pitch speed from its boundary, and the next slice starts when the
// tempo-following timeline reaches its boundary. A slice that runs out before the next one starts fades out
// ("small" grain) or keeps sounding by looping a tail region forwards and backwards ("normal": 30 ms, "large": half
// the slice). Voice changes are crossfaded: 10 ms between slices, 5 ms at tail turns.

#include "engine/slave/stretch/BufferingTimeStretchReader.h"
#include "engine/slave/stretch/StretchHalfband.h"

namespace engine {

/// The slice player.
class Slice2TimeStrechWorker final : public TimeStretchWorker {
public:
    Slice2TimeStrechWorker(int32 channels, int32 fileRate, int32 engineRate, int32 grainSize);

    void reset() override;
    void stretch(TimeStretchReader& reader, StretchOutput& output, uint32 frames, int64 ratio, float pitch,
                 float formant, int64 beatsPerFrame) override;

    /// Whether the playing voice renders oversampled (tests).
    bool oversampled() const noexcept { return mOversampleA; }
    /// The tail's loop region (32.32, tests).
    int64 tailStart() const noexcept { return mTailStart; }
    int64 tailEnd() const noexcept { return mTailEnd; }

private:
    /// One stereo frame of a voice at `position`, two reads half a step apart (`halfStep`, signed) through
    /// `halfband` when `oversample`.
    void readVoice(TimeStretchReader& reader, int64 position, int64 halfStep, bool oversample,
                   StretchHalfband& halfband, float& left, float& right) noexcept;

    BufferingTimeStretchReader<65536> mBuffer;
    StretchHalfband mDecimatorA;
    StretchHalfband mDecimatorTail;
    StretchHalfband mDecimatorB;
    int64 mTimeline = 0;
    int64 mPosA = 0;
    int64 mTailPos = 0;
    int64 mPosB = 0;
    int64 mTailStart = 0;
    int64 mTailEnd = 0;
    bool mOversampleA = false;
    bool mOversampleB = false;
    bool mNoTail = false;
    float mFadeA = 1.0f;
    float mFadeB = 1.0f;
    int64 mNextBoundary = 0;
    int64 mPrevBoundary = 0;
    int32 mTailMode;
    bool mCrossfading = false;
    bool mInTail = false;
    bool mTailBackwards = false;
    float mLeft[kMaxStretchFrames];
    float mRight[kMaxStretchFrames];
};

} // namespace engine
