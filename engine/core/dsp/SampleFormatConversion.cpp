#include "engine/core/dsp/SampleFormatConversion.h"

#include <cstddef>
#include <cstdint>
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
// 2147483647; the overflow lanes supply it. The narrower formats' highest codes are floats, so the clamp reaches
// them and they need no overflow lanes.
//
// Contiguous runs go `kVectors` vectors of four codes per step, as many as fill whole 16-byte stores.

/// Signed 16-bit samples.
struct Int16Format {
    using Sample = int16;
    static constexpr float kScale = 32768.0f;
    static constexpr float kLowest = -32768.0f;
    static constexpr float kHighest = 32767.0f;
    static constexpr float kOverflow = 32768.0f;
    static constexpr int32 kHighestCode = 32767;
    static constexpr int32 kVectors = 2;
    static void store(Sample* destination, Index index, int32 code) noexcept {
        destination[index] = static_cast<int16>(code);
    }
    /// Samples index … index + 4 × kVectors − 1, where codes(v) gives vector v's four codes, already in range.
    template <typename Codes> static void storeVectors(Sample* destination, Index index, Codes codes) noexcept {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + index), _mm_packs_epi32(codes(0), codes(1)));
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
    static constexpr int32 kVectors = 4;
    static void store(Sample* destination, Index index, int32 code) noexcept {
        const auto bits = static_cast<std::uint32_t>(code);
        uint8* bytes = destination + 3 * index;
        bytes[0] = static_cast<uint8>(bits);
        bytes[1] = static_cast<uint8>(bits >> 8);
        bytes[2] = static_cast<uint8>(bits >> 16);
    }
    /// Four codes as their 12 bytes in bytes 0 … 11; bytes 12 … 15 are zero.
    static __m128i packFour(__m128i codes) noexcept {
        // Each 64-bit lane holds two codes: the lower one's three bytes, then the upper one's.
        const __m128i pairs = _mm_or_si128(_mm_and_si128(codes, _mm_set1_epi64x(0xFFFFFF)),
                                           _mm_and_si128(_mm_srli_epi64(codes, 8), _mm_set1_epi64x(0xFFFFFF000000)));
        // The upper lane's six bytes move down from byte 8 to byte 6.
        return _mm_or_si128(_mm_move_epi64(pairs), _mm_slli_si128(_mm_srli_si128(pairs, 8), 6));
    }
    /// Sixteen samples, 48 bytes, as three stores.
    template <typename Codes> static void storeVectors(Sample* destination, Index index, Codes codes) noexcept {
        const __m128i first = packFour(codes(0));
        const __m128i second = packFour(codes(1));
        const __m128i third = packFour(codes(2));
        const __m128i fourth = packFour(codes(3));
        auto* out = reinterpret_cast<__m128i*>(destination + 3 * index);
        _mm_storeu_si128(out, _mm_or_si128(first, _mm_slli_si128(second, 12)));
        _mm_storeu_si128(out + 1, _mm_or_si128(_mm_srli_si128(second, 4), _mm_slli_si128(third, 8)));
        _mm_storeu_si128(out + 2, _mm_or_si128(_mm_srli_si128(third, 8), _mm_slli_si128(fourth, 4)));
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
    static constexpr int32 kVectors = 1;
    static void store(Sample* destination, Index index, int32 code) noexcept { destination[index] = code; }
    template <typename Codes> static void storeVectors(Sample* destination, Index index, Codes codes) noexcept {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + index), codes(0));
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
    static constexpr int32 kVectors = 4;
    static void store(Sample* destination, Index index, int32 code) noexcept {
        destination[index] = static_cast<uint8>(code + 128);
    }
    template <typename Codes> static void storeVectors(Sample* destination, Index index, Codes codes) noexcept {
        const __m128i offset = _mm_set1_epi16(128);
        const __m128i low = _mm_add_epi16(_mm_packs_epi32(codes(0), codes(1)), offset);
        const __m128i high = _mm_add_epi16(_mm_packs_epi32(codes(2), codes(3)), offset);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + index), _mm_packus_epi16(low, high));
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
    if constexpr (static_cast<double>(Format::kHighestCode) == Format::kHighest) {
        return codes;
    } else {
        const __m128i overflowMask = _mm_castps_si128(overflow);
        return _mm_or_si128(_mm_andnot_si128(overflowMask, codes),
                            _mm_and_si128(overflowMask, _mm_set1_epi32(Format::kHighestCode)));
    }
}

/// The one conversion loop: contiguous runs load whole vectors and store whole steps while a step remains; others
/// gather and scatter four samples at a time. The rest goes one at a time through the same lanes.
template <typename Format, SampleRounding Rounding>
void convertRun(const float* source, int32 sourceStart, int32 sourceStride, typename Format::Sample* destination,
                int32 destinationStride, int32 destinationStart, int32 count) noexcept {
    const auto sourceIndex = [&](int32 i) { return Index{sourceStart} + Index{sourceStride} * i; };
    const auto destinationIndex = [&](int32 i) { return Index{destinationStart} + Index{destinationStride} * i; };
    int32 i = 0;
    if (sourceStride == 1 && destinationStride == 1) {
        constexpr int32 kStep = 4 * Format::kVectors;
        for (; i + kStep <= count; i += kStep) {
            const float* step = source + sourceIndex(i);
            Format::storeVectors(destination, destinationIndex(i), [step](int32 vector) {
                return toCodes<Format, Rounding>(_mm_loadu_ps(step + 4 * vector));
            });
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
