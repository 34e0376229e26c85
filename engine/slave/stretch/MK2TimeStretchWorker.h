#pragma once

// The stretcher of the warp mode "stretch_subbands_24": it works frame by frame on 24 bands. Every band's envelope
// is taken at the stretched source position, while the band's fine structure plays from a per-band playhead at the
// pitch speed. A playhead that drifts too far from the stretched position moves back near it at an upward zero
// crossing, to the candidate that best continues the waveform, with a raised-cosine crossfade; at transients all
// playheads jump to just before the transient.
//
// Reads "uhd_enable_amplifier" and "solo_subband" on every frame. Nothing is allocated after construction.

#include "engine/slave/stretch/SubbandEnvelopeFollowingTimeStretchReader.h"

#include <memory>

namespace engine {

/// The MK2 subband stretcher over Bands (24) bands of C (1 or 2) channels.
template <int32 Bands, int32 C> class MK2TimeStretchWorker final : public TimeStretchWorker {
public:
    using Reader = SubbandEnvelopeFollowingTimeStretchReader<Bands, C>;

    /// A stretcher for `channels` at `fileRate` played at `engineRate`, with the clip's transient options.
    MK2TimeStretchWorker(int32 channels, int32 fileRate, int32 engineRate, int32 preserveTransients,
                         bool transientGrainsOnly, int32 grainSize);

    void reset() override;
    void stretch(TimeStretchReader& reader, StretchOutput& output, uint32 frames, int64 ratio, float pitch,
                 float formant, int64 beatsPerFrame) override;

    /// The drift limit of band `band` in 32.32 source frames.
    int64 driftLimit(int32 band) const noexcept;
    /// The envelope reader (tests).
    const Reader& bandReader() const noexcept { return *mReader; }
    /// The playhead of band `band` (tests).
    int64 playhead(int32 band) const noexcept { return mPlayheads[band]; }

private:
    /// The fine structure of `band` at the 32.32 `position`, linearly interpolated, for `channel`.
    float fineAt(int32 band, int32 channel, int64 position) const noexcept;
    /// The candidate position near `target` that best continues the crossing at `crossing` (half-width `width`).
    int64 match(TimeStretchReader& reader, int32 band, int64 crossing, int64 target, int64 width) noexcept;

    std::unique_ptr<Reader> mReader;
    int64 mPlayheads[Bands] = {};
    int64 mFadeFrom[Bands] = {};
    int32 mFadeLeft[Bands] = {};
    int32 mFadeLength[Bands] = {};
    int64 mStretchPosition = 0;
    int32 mPreserveTransients;
    int32 mGrainSize;
    int64 mNextBoundary = 0;
    int64 mPassedBoundary = 0;
    float mOut[C][kMaxStretchFrames];
};

extern template class MK2TimeStretchWorker<24, 1>;
extern template class MK2TimeStretchWorker<24, 2>;

} // namespace engine
