#pragma once

// The source of the KESOLA stretcher: the buffered source frames and, in subband mode, the source split into four
// frequency bands (neighbouring bands meet at 125, 460 and 1575 Hz) whose sum is the source.
//
// Notes: band production is lazy, one FFT step of 8192 source frames per channel giving 7168 new band frames,
// whenever a reader asks for a band frame not produced yet; band frame t belongs to source frame t (the filter
// delay of 512 frames is compensated by reading 512 frames early). Production allocates nothing.

#include "engine/core/dsp/BandSplitFilter.h"
#include "engine/slave/stretch/BufferingTimeStretchReader.h"

#include <memory>

namespace engine {

/// The four-band reader.
class SubbandTimeStretchReader final : public BufferingTimeStretchReader<65536> {
public:
    static constexpr int32 kBands = 4;
    static constexpr int32 kTaps = 1025;
    static constexpr int32 kLatency = 512;
    static constexpr int32 kHop = BandSplitFilter::kFftSize - kTaps + 1;
    static constexpr uint32 kRingMask = BandSplitFilter::kRingSize - 1;

    /// Designs the band filters for `fileRate`. Throws std::bad_alloc.
    explicit SubbandTimeStretchReader(float fileRate);

    /// No buffered and no produced frames.
    void restart() noexcept {
        resetFill();
        mBandFramesProduced = 0;
    }
    /// One production step: the next 7168 band frames of both channels.
    void produceBands(TimeStretchReader& reader) noexcept;
    /// Produces until band frame `frame` exists.
    void produceTo(TimeStretchReader& reader, int64 frame) noexcept {
        while (mBandFramesProduced <= frame) {
            produceBands(reader);
        }
    }
    /// `count` frames of `channel` from `start` into `out`: band `band` with `useBands`, else the full-band source
    /// (readChannel()). False only when a full-band read failed.
    bool readBand(TimeStretchReader& reader, bool useBands, int32 band, int64 start, int32 count, int32 channel,
                  float* out) noexcept;
    /// Band frame `frame` of `band` and `channel` as produced (0 before the start).
    float bandAt(int32 channel, int32 band, int64 frame) const noexcept {
        return frame < 0 ? 0.0f : mBandRings[channel * kBands + band][static_cast<size_t>(frame & kRingMask)];
    }
    /// Band frames produced.
    int64 bandFramesProduced() const noexcept { return mBandFramesProduced; }

private:
    BandSplitFilter mFilter;
    std::unique_ptr<float[]> mBandRings[2 * kBands];
    std::unique_ptr<float[]> mFrame;
    int64 mBandFramesProduced = 0;
};

} // namespace engine
