#include "engine/core/dsp/SampleFormatConversion.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

namespace engine {

namespace {

using Index = std::ptrdiff_t;

/// How a scaled sample becomes an integer code.
enum class SampleRounding {
    TowardZero, ///< truncation (the devices)
    Nearest,    ///< to nearest, ties to even (the sample files)
};

// Each format names its range twice: as floats for the clamp that runs before the conversion (so no lane is ever
// out of range for the converting instruction), and as the code that every product at or above `kOverflow`
// saturates to. For 32 bits the largest float below 2^31 is 2147483520, so the clamp alone cannot reach
// 2147483647; the overflow lanes supply it.

/// Signed 16-bit samples.
struct Int16Format {
    using Sample = int16;
    static constexpr float kScale = 32768.0f;
    static constexpr float kLowest = -32768.0f;
    static constexpr float kHighest = 32767.0f;
    static constexpr float kOverflow = 32768.0f;
    static constexpr int32 kHighestCode = 32767;
    static void store(Sample* destination, Index index, int32 code) noexcept {
        destination[index] = static_cast<int16>(code);
    }
    /// Samples index … index + 3 from four codes already in range.
    static void storeFour(Sample* destination, Index index, __m128i codes) noexcept {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + index), _mm_packs_epi32(codes, codes));
    }
};

/// Packed 24-bit little-endian samples.
struct Int24Format {
    using Sample = uint8;
    static constexpr float kScale = 8388608.0f;
    static constexpr float kLowest = -8388608.0f;
    static constexpr float kHighest = 8388607.0f;
    static constexpr float kOverflow = 8388608.0f;
    static constexpr int32 kHighestCode = 8388607;
    static void store(Sample* destination, Index index, int32 code) noexcept {
        const auto bits = static_cast<std::uint32_t>(code);
        uint8* bytes = destination + 3 * index;
        bytes[0] = static_cast<uint8>(bits);
        bytes[1] = static_cast<uint8>(bits >> 8);
        bytes[2] = static_cast<uint8>(bits >> 16);
    }
    static void storeFour(Sample* destination, Index index, __m128i codes) noexcept {
        alignas(16) std::uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), codes);
        const std::uint64_t low = std::uint64_t{lanes[0] & 0xFFFFFFu} | std::uint64_t{lanes[1] & 0xFFFFFFu} << 24 |
                                  std::uint64_t{lanes[2] & 0xFFFFFFu} << 48;
        const std::uint32_t high = (lanes[2] & 0xFFFFFFu) >> 16 | (lanes[3] & 0xFFFFFFu) << 8;
        std::memcpy(destination + 3 * index, &low, sizeof low);
        std::memcpy(destination + 3 * index + 8, &high, sizeof high);
    }
};

/// Signed 32-bit samples.
struct Int32Format {
    using Sample = int32;
    static constexpr float kScale = 2147483648.0f;
    static constexpr float kLowest = -2147483648.0f;
    static constexpr float kHighest = 2147483520.0f;
    static constexpr float kOverflow = 2147483648.0f;
    static constexpr int32 kHighestCode = 2147483647;
    static void store(Sample* destination, Index index, int32 code) noexcept { destination[index] = code; }
    static void storeFour(Sample* destination, Index index, __m128i codes) noexcept {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + index), codes);
    }
};

/// Unsigned 8-bit samples: the signed code offset by 128.
struct Uint8Format {
    using Sample = uint8;
    static constexpr float kScale = 128.0f;
    static constexpr float kLowest = -128.0f;
    static constexpr float kHighest = 127.0f;
    static constexpr float kOverflow = 128.0f;
    static constexpr int32 kHighestCode = 127;
    static void store(Sample* destination, Index index, int32 code) noexcept {
        destination[index] = static_cast<uint8>(code + 128);
    }
    static void storeFour(Sample* destination, Index index, __m128i codes) noexcept {
        const __m128i offset = _mm_add_epi32(codes, _mm_set1_epi32(128));
        const __m128i words = _mm_packs_epi32(offset, offset);
        const int32 bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
        std::memcpy(destination + index, &bytes, sizeof bytes);
    }
};

/// Scales, rounds and saturates four samples; NaN lanes give 0. The clamp comes first, so no lane is out of range
/// for the converting instruction; the bounds are whole numbers, so clamping before rounding changes nothing.
template <typename Format, SampleRounding Rounding> __m128i toCodes(__m128 samples) noexcept {
    __m128 products = _mm_mul_ps(samples, _mm_set1_ps(Format::kScale));
    const __m128 overflow = _mm_cmpge_ps(products, _mm_set1_ps(Format::kOverflow));
    products = _mm_and_ps(products, _mm_cmpord_ps(products, products));
    products = _mm_min_ps(_mm_max_ps(products, _mm_set1_ps(Format::kLowest)), _mm_set1_ps(Format::kHighest));
    const __m128i codes = Rounding == SampleRounding::Nearest ? _mm_cvtps_epi32(products) : _mm_cvttps_epi32(products);
    const __m128i overflowMask = _mm_castps_si128(overflow);
    return _mm_or_si128(_mm_andnot_si128(overflowMask, codes),
                        _mm_and_si128(overflowMask, _mm_set1_epi32(Format::kHighestCode)));
}

/// The one conversion loop: four samples per step while four remain, then one at a time through the same lanes.
/// Contiguous runs load and store whole vectors; others gather and scatter sample by sample.
template <typename Format, SampleRounding Rounding>
void convertRun(const float* source, int32 sourceStart, int32 sourceStride, typename Format::Sample* destination,
                int32 destinationStride, int32 destinationStart, int32 count) noexcept {
    const auto sourceIndex = [&](int32 i) { return Index{sourceStart} + Index{sourceStride} * i; };
    const auto destinationIndex = [&](int32 i) { return Index{destinationStart} + Index{destinationStride} * i; };
    int32 i = 0;
    if (sourceStride == 1 && destinationStride == 1) {
        for (; i + 4 <= count; i += 4) {
            Format::storeFour(destination, destinationIndex(i),
                              toCodes<Format, Rounding>(_mm_loadu_ps(source + sourceIndex(i))));
        }
    } else {
        alignas(16) int32 lanes[4];
        for (; i + 4 <= count; i += 4) {
            const __m128 samples = _mm_setr_ps(source[sourceIndex(i)], source[sourceIndex(i + 1)],
                                               source[sourceIndex(i + 2)], source[sourceIndex(i + 3)]);
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), toCodes<Format, Rounding>(samples));
            for (int32 lane = 0; lane < 4; ++lane) {
                Format::store(destination, destinationIndex(i + lane), lanes[lane]);
            }
        }
    }
    for (; i < count; ++i) {
        Format::store(destination, destinationIndex(i),
                      _mm_cvtsi128_si32(toCodes<Format, Rounding>(_mm_set_ss(source[sourceIndex(i)]))));
    }
}

} // namespace

void convertSamplesInt16(const float* source, int32 sourceStart, int32 sourceStride, int16* destination,
                         int32 destinationStride, int32 destinationStart, int32 count) noexcept {
    convertRun<Int16Format, SampleRounding::TowardZero>(source, sourceStart, sourceStride, destination,
                                                        destinationStride, destinationStart, count);
}

void convertSamplesInt24(const float* source, int32 sourceStart, int32 sourceStride, uint8* destination,
                         int32 destinationStride, int32 destinationStart, int32 count) noexcept {
    convertRun<Int24Format, SampleRounding::TowardZero>(source, sourceStart, sourceStride, destination,
                                                        destinationStride, destinationStart, count);
}

void convertSamplesInt32(const float* source, int32 sourceStart, int32 sourceStride, int32* destination,
                         int32 destinationStride, int32 destinationStart, int32 count) noexcept {
    convertRun<Int32Format, SampleRounding::TowardZero>(source, sourceStart, sourceStride, destination,
                                                        destinationStride, destinationStart, count);
}

void roundSamplesInt16(const float* source, int32 sourceStart, int32 sourceStride, int16* destination,
                       int32 destinationStride, int32 destinationStart, int32 count) noexcept {
    convertRun<Int16Format, SampleRounding::Nearest>(source, sourceStart, sourceStride, destination, destinationStride,
                                                     destinationStart, count);
}

void roundSamplesInt24(const float* source, int32 sourceStart, int32 sourceStride, uint8* destination,
                       int32 destinationStride, int32 destinationStart, int32 count) noexcept {
    convertRun<Int24Format, SampleRounding::Nearest>(source, sourceStart, sourceStride, destination, destinationStride,
                                                     destinationStart, count);
}

void roundSamplesInt32(const float* source, int32 sourceStart, int32 sourceStride, int32* destination,
                       int32 destinationStride, int32 destinationStart, int32 count) noexcept {
    convertRun<Int32Format, SampleRounding::Nearest>(source, sourceStart, sourceStride, destination, destinationStride,
                                                     destinationStart, count);
}

void roundSamplesUint8(const float* source, int32 sourceStart, int32 sourceStride, uint8* destination,
                       int32 destinationStride, int32 destinationStart, int32 count) noexcept {
    convertRun<Uint8Format, SampleRounding::Nearest>(source, sourceStart, sourceStride, destination, destinationStride,
                                                     destinationStart, count);
}

} // namespace engine
