#pragma once

// A rotating phasor per channel that multiplies a signal by its cosine and its sine: the two products a frequency
// shifter combines. The phasor runs in double precision so long runs without a frequency change stay stable.

#include "engine/core/port/AudioBuffer.h"

namespace engine {

/// A two-channel quadrature oscillator.
class QuadratureOscillator {
public:
    /// The phasor (0, −1) in both channels, no rotation.
    QuadratureOscillator() = default;

    /// Rotates both channels by `angle` radians per frame; then normalizes.
    void setFrequency(double angle) noexcept;
    /// Rotates the channels by `left` and `right` radians per frame; then normalizes.
    void setFrequencies(double left, double right) noexcept;
    /// Brings each channel's phasor back to length 1; a phasor of length 0 (or NaN) restarts at (0, −1).
    void normalize() noexcept;

    /// cosOut = re × input, sinOut = im × input, frame by frame, advancing the phasor before each frame. cosOut's
    /// channel count (one or two) decides how many channels are computed; the input is read with its own stride
    /// (a mono input feeds both channels). Both outputs become full buffers.
    void multiply(const AudioBuffer& input, AudioBuffer& cosOut, AudioBuffer& sinOut, int32 frames) noexcept;
    /// a = re × a, b = im × b in place, frame by frame, advancing the phasor before each frame; a's channel count
    /// (one or two) decides how many channels are computed.
    void multiplyInPlace(AudioBuffer& a, AudioBuffer& b, int32 frames) noexcept;

    /// The real part of channel `channel`'s phasor.
    double real(int32 channel) const noexcept { return mRe[channel]; }
    /// The imaginary part of channel `channel`'s phasor.
    double imaginary(int32 channel) const noexcept { return mIm[channel]; }

private:
    /// Advances channel `c` by one frame.
    void advance(int32 c) noexcept;

    double mRe[2] = {0.0, 0.0};
    double mIm[2] = {-1.0, -1.0};
    double mCosStep[2] = {1.0, 1.0};
    double mSinStep[2] = {0.0, 0.0};
};

} // namespace engine
