#pragma once

// The stretcher of the warp modes "stretch" and "stretch_subbands": a synchronised overlap-add stretcher.
//
// Aims: the source plays in grains of 20 to 75 ms at the pitch speed; every grain starts at the current stretched
// source position, shifted back by the lag at which a window of 512 source frames at its start best matches what
// the ending grain plays, so the two overlap without cancellation during a short raised-cosine crossfade. In
// subband mode each of four frequency bands gets its own lag, searched over a range that shrinks with frequency.
// Transients from the reader (onsets or a beat grid) can force a grain to start just before a transient so that it
// plays once and unsmeared. Above a pitch speed of 1.2 a grain renders at twice the rate through a half-band
// filter.
//
// Notes:
// - Runs on the "Audio Task" pool; nothing is allocated after construction.
// - The alignment search works on the signal averaged over 4, 8 or 16 frames and stops early once the match error
//   is below 0.01 % of the window energy. Search ranges are limited so that the window and the range fit the
//   analysis arrays and the read buffers.
// - In "hard" mode every grain ends F frames before the next transient not yet handled (a grain that reads ahead
//   of the stretched position would otherwise play the transient early), and a transient within the look-ahead of
//   the first call after reset() is scheduled on the next call instead of being taken by the forced first grain.
// - Reads "fade_ms" at reset() and "onset_extend_ms" at every grain start from the process-wide settings.

#include "engine/slave/stretch/StretchHalfband.h"
#include "engine/slave/stretch/SubbandTimeStretchReader.h"

#include <memory>

namespace engine {

/// The KESOLA stretcher.
class KESOLA final : public TimeStretchWorker {
public:
    /// Entries of each analysis array.
    static constexpr int32 kAnalysisCapacity = 1024;
    /// Source frames of the match window.
    static constexpr int32 kWindowFrames = 512;
    /// Frames of each read buffer of the lag search.
    static constexpr int32 kReadFrames = 16384;
    /// An end position that never cuts.
    static constexpr int64 kNoEnd = 0x3FFFFFFFFFFFFFFF;

    /// One grain player.
    struct KesolaVoice {
        int32 mFadePosition = 0;
        int32 mCountdown = 0;
        int32 mBandCount = 1;
        int32 mChannels = 1;
        bool mAudible = true;
        int32 mLags[4] = {};
        int64 mPosition = 0;
        int64 mStep = 0;
        bool mActive = false;
        int64 mEndPosition = kNoEnd;
        bool mHighRatio = false;
        StretchHalfband mHalfband;

        KesolaVoice() noexcept;
    };

    /// A stretcher for `channels` at `fileRate` played at `engineRate`; `subbandMode` for "stretch_subbands".
    KESOLA(int32 channels, int32 fileRate, int32 engineRate, bool subbandMode, int32 preserveTransients,
           bool transientGrainsOnly, int32 grainSize);

    void reset() override;
    void stretch(TimeStretchReader& reader, StretchOutput& output, uint32 frames, int64 ratio, float pitch,
                 float formant, int64 beatsPerFrame) override;

    /// Crossfade length in output frames (after reset()).
    int32 fadeLength() const noexcept { return mFadeLength; }
    /// Lag search limit of band `band` (source frames) and of the full band.
    int32 maxLag(int32 band) const noexcept { return mMaxLag[band]; }
    int32 maxLagFullBand() const noexcept { return mMaxLagFullBand; }
    /// log2 of the analysis decimation.
    int32 analysisShift() const noexcept { return mAnalysisShift; }
    /// Grain length in output frames for a grain that does or does not start at a transient.
    int32 grainLength(bool transient) const noexcept;
    /// The voices (tests).
    const KesolaVoice& voice(int32 index) const noexcept { return mVoices[index]; }
    int32 currentVoice() const noexcept { return mCurrentVoice; }

private:
    /// Starts a grain at pitch speed `speed` in the voice that is not current.
    void startGrain(TimeStretchReader& reader, float speed);
    /// The best lag (in decimated frames) of a window of `window` values of A against B, over `count` candidates.
    int32 bestLag(int32 window, int32 count) const noexcept;
    /// Fills analysis array `target` with the decimated band `band` from source frame `start` on (`frames` frames).
    void decimate(TimeStretchReader& reader, float* target, int32 band, int64 start, int32 frames) noexcept;
    /// Renders `count` frames of every active voice into the scratch channels and writes them.
    void renderChunk(TimeStretchReader& reader, StretchOutput& output, uint32 count, int64 ratio);
    /// Renders `count` frames of `voice` into the scratch channels (written when `first`, else added).
    void renderVoice(TimeStretchReader& reader, KesolaVoice& voice, uint32 count, bool first);
    /// One sample of `channel` of `voice` at its position (all its bands summed).
    float voiceSample(TimeStretchReader& reader, const KesolaVoice& voice, int32 channel, int64 position) noexcept;
    /// Recomputes the lag limits and the analysis decimation for the file rate.
    void computeLagLimits() noexcept;

    KesolaVoice mVoices[2];
    int32 mCurrentVoice = 0;
    int64 mSourcePosition = 0;
    int32 mFramesUntilSplice = 0;
    int32 mForcedSplice = -1;
    bool mTransientPending = false;
    int32 mTransientLead = 0;
    int64 mLastTransientPosition = 0;
    bool mFirstGrain = true;
    int64 mNextBoundary = 0;
    int64 mPassedBoundary = 0;
    int32 mFadeLength = 4;
    const float* mFadeCurve = nullptr;
    int32 mMaxLag[4] = {};
    int32 mMaxLagFullBand = 0;
    int32 mAnalysisShift = 2;
    double mEngineRateD;
    double mFileRateD;
    bool mSubbandMode;
    int32 mPreserveTransients;
    bool mTransientGrainsOnly;
    int32 mGrainSize;
    std::unique_ptr<float[]> mAnalysisA;
    std::unique_ptr<float[]> mAnalysisB;
    std::unique_ptr<float[]> mReadLeft;
    std::unique_ptr<float[]> mReadRight;
    std::unique_ptr<SubbandTimeStretchReader> mBandReader;
    float mLeft[kMaxStretchFrames];
    float mRight[kMaxStretchFrames];
};

} // namespace engine
