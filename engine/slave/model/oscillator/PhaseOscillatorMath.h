#pragma once

// Integer-phase helpers of the parabolic oscillators: a 32-bit phase that wraps (2^32 one cycle) turned into a
// parabola through 0 and ±1 that approximates a sine, and the wrapping conversions of scaled floats to phase steps.

#include "base/core/Types.h"

#include <cmath>

namespace vnl::common_atoms {

using base::core::int32;
using base::core::int64;
using base::core::uint32;

/// 2^−31: a signed phase to a fraction of half a cycle.
inline constexpr float kPhaseToUnit = 4.656612873077392578125e-10f;

/// The phase as a signed fraction of half a cycle: [−1, 1).
inline float phaseToUnit(uint32 phase) noexcept {
    return static_cast<float>(static_cast<int32>(phase)) * kPhaseToUnit;
}

/// 4·(x − x·|x|): a parabolic sine of x in [−1, 1).
inline float parabolicSine(float x) noexcept {
    return 4.0f * (x - x * std::fabs(x));
}

/// trunc(value) as a 32-bit step; the most negative int32 when it does not fit (or is NaN), as the processor's
/// conversion instruction answers.
inline int32 truncatedStep(double value) noexcept {
    const double t = std::trunc(value);
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) {
        return INT32_MIN;
    }
    return static_cast<int32>(t);
}

/// `value` rounded (or truncated) to an integer and wrapped modulo 2^32, for phase offsets of any size; 0 for NaN
/// and infinities.
inline uint32 wrappedPhase(double value, bool round) noexcept {
    const double whole = round ? std::nearbyint(value) : std::trunc(value);
    if (!std::isfinite(whole)) {
        return 0;
    }
    // A whole number int64 holds wraps in the conversion exactly as its remainder would; only larger ones need it.
    if (std::fabs(whole) < 9223372036854775808.0) {
        return static_cast<uint32>(static_cast<int64>(whole));
    }
    const double wrapped = std::fmod(whole, 4294967296.0);
    return static_cast<uint32>(static_cast<int64>(wrapped));
}

} // namespace vnl::common_atoms
