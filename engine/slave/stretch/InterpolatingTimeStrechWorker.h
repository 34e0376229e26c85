#pragma once

// Warp mode "repitch" (and the resampling part of "raw"): the source resampled by the tempo ratio (repitch) or by
// the pitch factor (raw), so that duration and pitch change together. From a step of 1.2 on, every output frame is
// rendered from two interpolations half a step apart through a half-band decimator.

#include "engine/slave/stretch/BufferingTimeStretchReader.h"
#include "engine/slave/stretch/StretchHalfband.h"

namespace engine {

/// Resamples the source with the 16-tap windowed sinc.
class InterpolatingTimeStrechWorker : public TimeStretchWorker {
public:
    /// The smallest step (32.32) that renders oversampled: 1.2 × 2^32, rounded up.
    static constexpr int64 kOversampleStep = 5153960755;

    /// A worker that follows the ratio when `repitch`, else the pitch factor.
    InterpolatingTimeStrechWorker(int32 channels, int32 fileRate, int32 engineRate, bool repitch);

    void reset() noexcept override;
    void stretch(TimeStretchReader& reader, StretchOutput& output, uint32 frames, int64 ratio, float pitch,
                 float formant, int64 beatsPerFrame) override;

    /// reset() for a start that follows the ratio when `repitch`, else the pitch factor.
    void restart(bool repitch) noexcept;
    /// Whether the worker follows the ratio.
    bool repitch() const noexcept { return mRepitch; }
    /// The source position (32.32).
    int64 position() const noexcept { return mPosition; }
    /// Whether this start renders oversampled.
    bool oversampled() const noexcept { return mOversample; }

protected:
    /// Scales the frame rendered at `position`; nothing here.
    virtual void applyEndFade(int64 position, float& left, float& right) noexcept {
        (void)position;
        (void)left;
        (void)right;
    }

    int64 mPosition = 0;

private:
    // The 16 taps around the read point and the newest 2,048-frame chunk fit with room to spare.
    BufferingTimeStretchReader<4096> mBuffer;
    StretchHalfband mDecimator;
    bool mRepitch;
    bool mOversample = false;
    float mLeft[kMaxStretchFrames];
    float mRight[kMaxStretchFrames];
};

} // namespace engine
