#pragma once

// Float samples to the integer formats audio devices take: 16-bit, packed 24-bit little-endian and 32-bit.
//
// Every kernel reads one strided channel of floats and writes one strided channel of integers, so a caller fills
// an interleaved device buffer channel by channel through its channel map. Sample i is read from
// source[sourceStart + sourceStride × i] (a stride of 0 repeats one sample, as for a constant AudioBuffer) and
// written to destination sample destinationStart + destinationStride × i. Each sample is scaled by 2^(bits − 1) in
// single precision, truncated toward zero and saturated to the format's range; infinities saturate and NaN gives 0.
// A count of zero or less writes nothing. No kernel allocates, locks or blocks.

#include "base/core/Types.h"

namespace engine {

using base::core::int16;
using base::core::int32;
using base::core::uint8;

/// Writes `count` samples as signed 16-bit codes (scale 32768, −32768 … 32767).
void convertSamplesInt16(const float* source, int32 sourceStart, int32 sourceStride, int16* destination,
                         int32 destinationStride, int32 destinationStart, int32 count) noexcept;

/// Writes `count` samples as packed 24-bit codes (scale 8388608, −8388608 … 8388607): sample n occupies bytes
/// 3n … 3n + 2 of `destination`, least significant first.
void convertSamplesInt24(const float* source, int32 sourceStart, int32 sourceStride, uint8* destination,
                         int32 destinationStride, int32 destinationStart, int32 count) noexcept;

/// Writes `count` samples as signed 32-bit codes (scale 2^31, −2147483648 … 2147483647; products of 2^31 and
/// above give 2147483647).
void convertSamplesInt32(const float* source, int32 sourceStart, int32 sourceStride, int32* destination,
                         int32 destinationStride, int32 destinationStart, int32 count) noexcept;

} // namespace engine
