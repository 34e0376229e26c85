#pragma once

// Audio sample data from files into the 16-bit samples and min/max pairs of the application's waveform overviews.
//
// Notes: every function works on caller memory of the given size; the JNI layer checks the sizes against the
// buffers before calling.

#include "base/core/Types.h"

#include <cstddef>

namespace host::services {

using base::core::int16;
using base::core::int32;
using base::core::int64;
using base::core::uint8;

/// The source formats the conversion natives read, all little-endian.
enum class SampleFormat { Float32, Int32, Int24, Int16, UInt8 };

/// Bytes per sample of `format`.
std::size_t bytesPerSample(SampleFormat format);

/// Converts `count` samples at `source` to 16 bits: floats × 32,768 truncated and clamped (with flush-to-zero,
/// denormals-are-zero and rounding to nearest for the duration, NaN giving 0), integers by their upper 16 bits,
/// unsigned bytes as value × 256 − 32,768.
void convertToShort(SampleFormat format, const uint8* source, int16* target, std::size_t count);

/// Writes `pairCount` (min, max) pairs into `target` over `samples` of `sampleCount`, the positions running from
/// `start` by `step` samples in 16.16 fixed point; each range includes the sample where the next begins, and every
/// pair brackets 0.
void waveformMinMaxPairs(const float* samples, int64 sampleCount, int32 pairCount, float* target, double start,
                         double step);

} // namespace host::services
