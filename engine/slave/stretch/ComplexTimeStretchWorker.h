#pragma once

// The stretcher of the warp mode "stretch_complex": it plays the analytic signal of the source's first channel (the
// source plus i times its Hilbert transform) with one playhead at the pitch speed. When the playhead drifts too far
// from the stretched position it jumps to the mirrored position on the other side and crossfades over
// "uhd_fade_time" frames; with "uhd_enable_amplifier" the new position's analytic signal is rotated to line up in
// phase with the old one. Both output channels carry the result.

#include "engine/slave/stretch/ComplexTimeStretchReader.h"

#include <complex>
#include <memory>

namespace engine {

/// The analytic-signal stretcher.
class ComplexTimeStretchWorker final : public TimeStretchWorker {
public:
    ComplexTimeStretchWorker(int32 channels, int32 fileRate, int32 engineRate, int32 grainSize);

    void reset() override;
    void stretch(TimeStretchReader& reader, StretchOutput& output, uint32 frames, int64 ratio, float pitch,
                 float formant, int64 beatsPerFrame) override;

    /// The drift limit (32.32 source frames).
    int64 driftLimit() const noexcept { return mDriftLimit; }
    /// The analytic signal at the 32.32 `position` (tests).
    std::complex<float> analytic(TimeStretchReader& reader, int64 position) noexcept;
    /// The rotation that lines the signal at whole frame `a` up with the one at `b`.
    std::complex<float> phaseMatch(TimeStretchReader& reader, int64 a, int64 b) noexcept;

private:
    std::unique_ptr<ComplexTimeStretchReader> mReader;
    int64 mPlayhead = 0;
    int64 mOldPlayhead = 0;
    int64 mStretchPosition = 0;
    int64 mDriftLimit = 0;
    int32 mFadeLeft = 0;
    std::complex<float> mRotation{1.0f, 0.0f};
    std::complex<float> mOldRotation{1.0f, 0.0f};
    float mOut[kMaxStretchFrames];
};

} // namespace engine
