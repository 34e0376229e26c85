/*
 * Turns raw little-endian sample bytes into 16-bit samples and reduces float samples to low/high
 * pairs for drawing a waveform. Conversion picks one loop per format, and only the float loop
 * needs scaling and clamping. The waveform walk steps through the samples in 16.16-style fixed
 * point held in 64 bits. Nothing is kept between calls, and the caller supplies target buffers
 * that are large enough.
 */
#include "host/services/SampleConversion.h"

#include "base/core/FlushDenormalsGuard.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace host::services {

namespace {

int16 floatToShort(float sample) {
    const float scaled = sample * 32768.0f;
    // Clamping comes before the cast because 1.0 scales to 32768, one above the largest int16. In
    // range the cast truncates toward zero: 0.5 gives 16384.
    if (scaled >= 32767.0f)
        return 32767;
    if (scaled <= -32768.0f)
        return -32768;
    // NaN fails both comparisons above and is the only value unequal to itself; casting it would
    // be undefined.
    if (scaled != scaled)
        return 0;
    return static_cast<int16>(static_cast<int32>(scaled));
}

/// value × 65,536 truncated to a 64-bit integer, saturating where the double leaves the range (NaN gives 0).
int64 toFixed16(double value) {
    const double scaled = std::trunc(value * 65536.0);
    if (!(scaled == scaled))
        return 0;
    // The limit lies just under 2^63 (about 9.223e18), so the cast below never sees a value out of
    // range. In range, 1.5 gives 98304.
    if (scaled >= 9.2e18)
        return std::numeric_limits<int64>::max();
    if (scaled <= -9.2e18)
        return std::numeric_limits<int64>::min();
    return static_cast<int64>(scaled);
}

} // namespace

std::size_t bytesPerSample(SampleFormat format) {
    switch (format) {
    case SampleFormat::Float32:
    case SampleFormat::Int32:
        return 4;
    case SampleFormat::Int24:
        return 3;
    case SampleFormat::Int16:
        return 2;
    case SampleFormat::UInt8:
        return 1;
    }
    return 1;
}

// Reads `count` samples, so `source` must hold count × bytesPerSample(format) bytes. Bytes are
// assembled singly or through memcpy, so `source` needs no alignment.
void convertToShort(SampleFormat format, const uint8* source, int16* target, std::size_t count) {
    switch (format) {
    case SampleFormat::Float32: {
        base::core::FlushDenormalsGuard guard;
        guard.enable();
        for (std::size_t i = 0; i < count; ++i) {
            float sample;
            std::memcpy(&sample, source + 4 * i, 4);
            target[i] = floatToShort(sample);
        }
        break;
    }
    case SampleFormat::Int32:
        for (std::size_t i = 0; i < count; ++i) {
            const uint8* s = source + 4 * i;
            // Keeps the top two bytes and drops the rest without rounding: 0x12345678 becomes
            // 0x1234.
            target[i] = static_cast<int16>(s[2] | (s[3] << 8));
        }
        break;
    case SampleFormat::Int24:
        for (std::size_t i = 0; i < count; ++i) {
            const uint8* s = source + 3 * i;
            target[i] = static_cast<int16>(s[1] | (s[2] << 8));
        }
        break;
    case SampleFormat::Int16:
        for (std::size_t i = 0; i < count; ++i)
            target[i] = static_cast<int16>(source[2 * i] | (source[2 * i + 1] << 8));
        break;
    case SampleFormat::UInt8:
        // Unsigned 8-bit silence is 128, which maps to 0; 0 gives -32768 and 255 gives 32512.
        for (std::size_t i = 0; i < count; ++i)
            target[i] = static_cast<int16>(source[i] * 256 - 32768);
        break;
    }
}

// Writes 2 × pairCount floats. With start 0 and step 2.5 the first pair covers samples 0 to 2 and
// the second 2 to 5: neighbours share the boundary sample, so a step below one still finds a
// sample.
void waveformMinMaxPairs(const float* samples, int64 sampleCount, int32 pairCount, float* target, double start,
                         double step) {
    int64 position = toFixed16(start);
    const int64 increment = toFixed16(step);
    int64 previous = position >> 16;
    for (int32 i = 0; i < pairCount; ++i) {
        // On overflow the builtin stores the wrapped sum, which would throw the position to the
        // opposite end; it is pinned to the limit instead.
        if (__builtin_add_overflow(position, increment, &position))
            position = increment > 0 ? std::numeric_limits<int64>::max() : std::numeric_limits<int64>::min();
        const int64 current = position >> 16;
        const int64 from = std::max<int64>(previous, 0);
        const int64 to = std::min<int64>(current + 1, sampleCount);
        // Starting from zero means low is never above 0 and high never below it; a range wholly
        // outside the samples gives 0, 0.
        float low = 0.0f;
        float high = 0.0f;
        for (int64 k = from; k < to; ++k) {
            low = std::min(low, samples[k]);
            high = std::max(high, samples[k]);
        }
        target[2 * i] = low;
        target[2 * i + 1] = high;
        previous = current;
    }
}

} // namespace host::services
