#pragma once

// Converts a whole audio buffer from one numeric domain (linear, decibels, note pitch, exponents, times, ...) into
// another on the audio thread: the domain-converter atom and the value and parameter atoms use it.
//
// Aims
// - One kernel for every pair of domains: the source is made linear first, then the linear values are taken to the
//   target, each step a vector pass over the buffer's scanned samples (max(8, channels × frames) of a full buffer,
//   the first eight of a constant one), in place in the destination after the first step.
//
// Notes
// - The constants are the single-precision ones the domains are defined by (ln 10 / 20, ln 2 / 12, ...), so the
//   results match the application's own conversions.
// - Reciprocals use the processor's estimate (relative error at most 1.5 × 2^-12); exponentials and logarithms the
//   signal kit's full single-precision kernels. Nothing allocates, locks or fails.

#include "base/core/Types.h"
#include "engine/core/port/AudioBuffer.h"

namespace vnl::common_atoms {

using base::core::int32;

/// The ordinals of the enumeration "vantel_core.numeric_domain".
enum class NumericDomain : int32 {
    kLinear = 0,            ///< the value itself
    kDecibel = 1,           ///< 20 log10(v)
    kPitch = 2,             ///< note number, 69 = 440 Hz
    kLog10 = 3,             ///< log10(v)
    kReciprocal = 4,        ///< 1 / v
    kCubeRoot = 5,          ///< cube root of v
    kPitchRelative = 6,     ///< 12 log2(v), semitones
    kLog = 7,               ///< ln(v)
    kDampCoefficient60 = 8, ///< per-sample coefficient that falls by 60 dB in v seconds
};

/// The ordinal of `domain`, as the atoms' attributes and arguments carry it.
constexpr int32 ordinal(NumericDomain domain) noexcept {
    return static_cast<int32>(domain);
}

/// True for an ordinal of the enumeration.
constexpr bool isNumericDomain(int32 value) noexcept {
    return value >= ordinal(NumericDomain::kLinear) && value <= ordinal(NumericDomain::kDampCoefficient60);
}

/// Converts `frames` frames of `source` from domain `from` into domain `to` in `destination` (which may be
/// `source`), which takes the source's constant-or-not form. `sampleRate` is used by kDampCoefficient60 only. An
/// ordinal outside the enumeration counts as kLinear; buffers of different channel counts, or a destination
/// shorter than `frames`, leave the destination constant zero.
void convertSignalDomain(int32 from, int32 to, engine::AudioBuffer& destination, const engine::AudioBuffer& source,
                         int32 frames, float sampleRate) noexcept;

} // namespace vnl::common_atoms
