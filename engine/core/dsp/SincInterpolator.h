#pragma once

// 16-tap windowed-sinc interpolation at a fractional position, from the shared 16-tap table.
//
// Position word: bits 24-31 select one of 256 phases, bits 8-23 are the sub-phase (0 … 65535), bits 0-7 are
// ignored. Coefficient i is table[phase][i] + sub-phase × slope[phase][i] and belongs to the distance 7 − i + the
// fraction: the interpolated point lies between taps 7 and 8. With the phase and sub-phase 0, tap 7 is 0.85 (the
// table's cut-off), so the gain at DC is the sum of row 0, close to but not exactly 1.
//
// The kernels run four taps per SSE2 vector, allocate nothing and are safe on the audio thread. Ring forms take a
// ring size that is a power of two and wrap every read at it, never touching a float outside the ring.

#include "base/core/Types.h"

namespace engine {

using base::core::uint32;

/// The 16-tap interpolation and impulse kernels.
class SincInterpolator {
public:
    SincInterpolator() = delete;

    /// out[0] = Σ c[i] × ring[(start + 2i) & (size − 1)] (left), out[1] the same from start + 2i + 1 (right);
    /// the ring holds interleaved stereo floats. Writes out[0] and out[1] only.
    static void interpolate(float* out, const float* ring, uint32 position, uint32 start, uint32 size) noexcept;
    /// *out = Σ c[i] × ring[(start + i) & (size − 1)] for a ring of mono floats.
    static void interpolateMonoRing(float* out, const float* ring, uint32 position, uint32 start, uint32 size) noexcept;
    /// out[0] = Σ c[i] × samples[i] over 16 consecutive floats. Writes out[0] only.
    static void interpolateMono(float* out, const float* samples, uint32 position) noexcept;
    /// Adds c[i] × (left, right) to stereo frame i of 16 interleaved frames (32 floats).
    static void addImpulseStereo(float* frames, float left, float right, uint32 position) noexcept;
    /// Adds c[i] × amplitude to sample i of 16 floats.
    static void addImpulseMono(float* samples, float amplitude, uint32 position) noexcept;
};

} // namespace engine
