#pragma once

// Float samples to the integer formats audio devices and sample files take: 16-bit, packed 24-bit little-endian,
// 32-bit and (files only) unsigned 8-bit.
//
// Every kernel reads one strided channel of floats and writes one strided channel of integers, so a caller fills
// an interleaved device or file buffer channel by channel through its channel map. Sample i is read from
// source[sourceStart + sourceStride × i] (a stride of 0 repeats one sample, as for a constant AudioBuffer) and
// written to destination sample destinationStart + destinationStride × i. Each sample is scaled by 2^(bits − 1) in
// single precision, rounded (toward zero for the devices, to nearest for the sample files) and saturated to the
// format's range; infinities saturate and NaN gives code 0. Scaling by a power of two is exact, so the result is
// that of the exact product. A count of zero or less writes nothing. No kernel allocates, locks or blocks, and none
// calls the C library per sample; contiguous runs (both strides 1) go whole 16-byte vector stores.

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

// The same rounded to nearest (ties to even, the default rounding mode), as the sample files store samples.

/// convertSamplesInt16 rounded to nearest.
void roundSamplesInt16(const float* source, int32 sourceStart, int32 sourceStride, int16* destination,
                       int32 destinationStride, int32 destinationStart, int32 count) noexcept;
/// convertSamplesInt24 rounded to nearest.
void roundSamplesInt24(const float* source, int32 sourceStart, int32 sourceStride, uint8* destination,
                       int32 destinationStride, int32 destinationStart, int32 count) noexcept;
/// convertSamplesInt32 rounded to nearest.
void roundSamplesInt32(const float* source, int32 sourceStart, int32 sourceStride, int32* destination,
                       int32 destinationStride, int32 destinationStart, int32 count) noexcept;
/// Unsigned 8-bit codes rounded to nearest: the signed code (scale 128, −128 … 127) plus 128.
void roundSamplesUint8(const float* source, int32 sourceStart, int32 sourceStride, uint8* destination,
                       int32 destinationStride, int32 destinationStart, int32 count) noexcept;

} // namespace engine
