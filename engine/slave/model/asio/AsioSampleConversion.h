#pragma once

// Aims: the conversions between the engine's float samples and the sample types of ASIO channels (also the
// integer and float formats of WASAPI endpoints, which are the little-endian ASIO types interleaved).
//
// Notes:
// - Source and target in the engine are one channel of an interleaved float buffer: sample k is at
//   samples[k × stride]; stride 0 is the constant form (every k reads the one stored value).
// - Reading: an N-bit sample is taken as if left-aligned in a signed 32-bit integer, converted to float and
//   multiplied by 2^-31. No clipping.
// - Writing to an integer type: the product with the type's full scale is limited to the type's range first and
//   then truncated toward zero; NaN gives 0. For the 32-bit container the upper limit is 2,147,483,520 (the largest
//   float below 2^31). Float outputs are limited to -1 .. 1 (NaN gives 0).
// - Fast form (writeAsioSamples only): the little-endian 32-bit integer types, when the run is a multiple of 8
//   frames and the target 16-byte aligned, go four samples per SSE2 step and round to nearest (ties to even)
//   instead of truncating; the float type goes four frames per step with the same result as one at a time.
// - Types these conversions do not convert (big-endian float output, 64-bit float, DSD, unknown values) are
//   written and read as silence, never as what the memory held before.
// - Allocation-free and lock-free: they run on the driver's thread.

#include "base/core/Types.h"

namespace vnl::preferences {

/// Converts `frames` driver samples of `type` at `driver` into floats at target[k × targetStride].
void readAsioSamples(base::core::int32 type, const void* driver, float* target, base::core::int32 targetStride,
                     base::core::int32 frames) noexcept;

/// Converts `frames` floats of source[k × sourceStride] into contiguous driver samples of `type` at `driver`,
/// with the fast form where it applies.
void writeAsioSamples(base::core::int32 type, const float* source, base::core::int32 sourceStride, void* driver,
                      base::core::int32 frames) noexcept;

/// The sample-by-sample conversion of writeAsioSamples into samples `driverStride` bytes apart (interleaved
/// endpoint buffers); never the fast form.
void writeAsioSamplesStrided(base::core::int32 type, const float* source, base::core::int32 sourceStride,
                             void* driver, base::core::int32 driverStride, base::core::int32 frames) noexcept;

} // namespace vnl::preferences
