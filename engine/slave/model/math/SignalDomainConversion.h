#pragma once

// Conversion of a whole audio buffer between the numeric domains of the model's "numeric_domain" enumeration.
//
// Notes
// - A conversion goes through the linear value: source domain to linear, then linear to the target domain, each
//   stage a few vector kernels over the buffer, the second stage in place on the destination.
// - The destination takes the source's form (constant or full). Nothing allocates, so the audio thread calls it.

#include "base/core/Types.h"
#include "engine/core/port/AudioBuffer.h"

namespace vnl::common_atoms {

/// Ordinals of the "numeric_domain" enumeration.
enum NumericDomainOrdinal : base::core::int32 {
    kLinearDomain = 0,            ///< the value itself
    kDecibelDomain = 1,           ///< 20 log10 of the value
    kPitchDomain = 2,             ///< the note number of a frequency (69 = 440 Hz)
    kLog10Domain = 3,             ///< log10 of the value
    kReciprocalDomain = 4,        ///< 1 / the value
    kCubeRootDomain = 5,          ///< the cube root of the value
    kPitchRelativeDomain = 6,     ///< semitones of a frequency ratio
    kLogDomain = 7,               ///< ln of the value
    kDampCoefficient60Domain = 8, ///< the one-pole coefficient that decays by 60 dB in the value's seconds
};

/// True for an ordinal of the enumeration.
constexpr bool isNumericDomain(base::core::int32 ordinal) noexcept {
    return ordinal >= kLinearDomain && ordinal <= kDampCoefficient60Domain;
}

/// destination = `source` converted from domain `from` to domain `to` for `frames` frames (the same buffer for
/// both is allowed; channel counts equal). `sampleRate` serves the damping coefficient only. An ordinal outside the
/// enumeration is taken as linear.
void convertSignalDomain(base::core::int32 from, base::core::int32 to, engine::AudioBuffer& destination,
                         const engine::AudioBuffer& source, base::core::int32 frames, float sampleRate) noexcept;

} // namespace vnl::common_atoms
