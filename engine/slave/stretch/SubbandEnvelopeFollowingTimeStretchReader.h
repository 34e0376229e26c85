#pragma once

// The source of the MK2 subband stretcher: the buffered source split into 24 bands (the critical bands of the
// Bark scale), and per band a smoothed envelope and the band divided by that envelope (its fine structure).
//
// Notes:
// - Production is lazy: one step filters 8192 source frames per channel into 4096 new band frames and follows
//   their envelopes (instantaneous amplitude from the band and its quadrature estimate, then two moving averages
//   of W_b frames); envelope frame t pairs with fine-structure frame t − W_b.
// - Envelope windows are limited to the 16,384 frames of the moving-average lines, whatever "uhd_filterlen" asks.
// - The rings take about 25 MB (mono) or 44 MB (stereo), allocated with the worker; production allocates nothing.

#include "engine/core/dsp/BandSplitFilter.h"
#include "engine/slave/stretch/BufferingTimeStretchReader.h"

#include <memory>

namespace engine {

/// The 24-band envelope-following reader for C (1 or 2) channels.
template <int32 Bands, int32 C> class SubbandEnvelopeFollowingTimeStretchReader final
    : public BufferingTimeStretchReader<65536> {
public:
    static_assert(Bands == 24 && (C == 1 || C == 2), "24 bands of one or two channels");
    static constexpr int32 kTaps = 4097;
    static constexpr int32 kLatency = 2048;
    static constexpr int32 kHop = 4096;
    /// Frames of each moving-average line: the longest envelope window.
    static constexpr int32 kMaxWindow = 16384;
    static constexpr uint32 kRingMask = BandSplitFilter::kRingSize - 1;

    /// A reader for a sample of `channels` at `fileRate` (channels beyond C are not read); `notHard` when preserve_transients_mode is not "hard". Reads "uhd_filterlen" and
    /// "uhd_fade_time". Throws std::bad_alloc.
    SubbandEnvelopeFollowingTimeStretchReader(int32 channels, float fileRate, bool notHard);

    /// No buffered and no produced frames; the envelope followers keep their state.
    void restart() noexcept {
        resetFill();
        mBandFramesProduced = 0;
    }
    /// One production step (4096 band frames).
    void produceBands(TimeStretchReader& reader) noexcept;
    /// Produces until band frame `frame` exists.
    void produceTo(TimeStretchReader& reader, int64 frame) noexcept {
        while (mBandFramesProduced <= frame) {
            produceBands(reader);
        }
    }

    /// The envelope of `band` and `channel` at `frame` (0 before the start).
    float envelope(int32 band, int32 channel, int64 frame) const noexcept { return ringAt(mEnvelope, band, channel, frame); }
    /// The fine structure of `band` and `channel` at `frame`.
    float fine(int32 band, int32 channel, int64 frame) const noexcept { return ringAt(mFine, band, channel, frame); }
    /// The sum of both channels' fine structure (C = 2), else channel 0's.
    float crossing(int32 band, int64 frame) const noexcept {
        if (C == 1) {
            return fine(band, 0, frame);
        }
        return frame < 0 ? 0.0f
                         : mCrossing[static_cast<size_t>(band) * BandSplitFilter::kRingSize +
                                     static_cast<size_t>(frame & kRingMask)];
    }

    int32 window(int32 band) const noexcept { return mWindow[band]; }
    int32 fadeLength(int32 band) const noexcept { return mFadeLength[band]; }
    float quadratureScale(int32 band) const noexcept { return mQuadratureScale[band]; }
    int32 maxWindow() const noexcept { return mMaxWindowFrames; }
    int64 bandFramesProduced() const noexcept { return mBandFramesProduced; }

private:
    /// One moving average of W frames.
    struct MovingAverage {
        std::unique_ptr<float[]> line; ///< kMaxWindow floats
        int32 index = 0;
        double sum = 0.0;
    };
    /// Per band and channel: the previous band sample and the two moving averages.
    struct Follower {
        float previous = 0.0f;
        MovingAverage first;
        MovingAverage second;
    };

    float ringAt(const std::unique_ptr<float[]>& rings, int32 band, int32 channel, int64 frame) const noexcept {
        return frame < 0 ? 0.0f
                         : rings[static_cast<size_t>((band * C + channel)) * BandSplitFilter::kRingSize +
                                 static_cast<size_t>(frame & kRingMask)];
    }
    float* ring(std::unique_ptr<float[]>& rings, int32 band, int32 channel) noexcept {
        return rings.get() + static_cast<size_t>(band * C + channel) * BandSplitFilter::kRingSize;
    }
    /// Pushes `value` into `average` over `window` frames and answers the new mean.
    static double push(MovingAverage& average, int32 window, double value) noexcept;

    BandSplitFilter mFilter;
    std::unique_ptr<float[]> mBands;
    std::unique_ptr<float[]> mFine;
    std::unique_ptr<float[]> mEnvelope;
    std::unique_ptr<float[]> mCrossing;
    std::unique_ptr<float[]> mFrame;
    Follower mFollowers[Bands][C];
    int32 mWindow[Bands] = {};
    int32 mFadeLength[Bands] = {};
    float mQuadratureScale[Bands] = {};
    int32 mMaxWindowFrames = 0;
    int64 mBandFramesProduced = 0;
};

extern template class SubbandEnvelopeFollowingTimeStretchReader<24, 1>;
extern template class SubbandEnvelopeFollowingTimeStretchReader<24, 2>;

} // namespace engine
