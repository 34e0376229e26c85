/*
 * Converts single channels between engine floats and the sample layouts of ASIO drivers. Reading
 * moves an integer sample's significant bits to the top of a 32-bit word, so one scale factor
 * serves every integer width. Writing scales to the width of the target type, limits, and stores
 * the code right-aligned in its container. writeAsioSamples picks between the SSE2 loops and the
 * sample-by-sample writeAsioSamplesStrided, and containerShift decides for both directions which
 * types count as 32-bit containers.
 */
#include "engine/slave/model/asio/AsioSampleConversion.h"

#include "platform/asio/AsioTypes.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace vnl::preferences {

using base::core::int32;
using base::core::uint32;
using base::core::uint8;
using namespace platform::asio;

namespace {

constexpr float kInputScale = 4.656612873077393e-10f; // 2^-31
constexpr float kInt32Limit = 2147483520.0f;          // the largest float below 2^31

/// Full scale and range of an integer output type.
struct IntegerFormat {
    // The scale is 2^(N-1) for N bits and the upper limit lies below it, so 1.0 is limited while
    // -1.0 is exact: in 16 bits they give 32767 and -32768.
    float mScale;
    float mLow;
    float mHigh;
};

constexpr IntegerFormat kInt16{32768.0f, -32768.0f, 32767.0f};
constexpr IntegerFormat kInt18{131072.0f, -131072.0f, 131071.0f};
constexpr IntegerFormat kInt20{524288.0f, -524288.0f, 524287.0f};
constexpr IntegerFormat kInt24{8388608.0f, -8388608.0f, 8388607.0f};
// Floats just below 2^31 are 128 apart, so 2147483647 has no float of its own and would round up
// to 2^31, which does not fit an int32.
constexpr IntegerFormat kInt32{2147483648.0f, -2147483648.0f, kInt32Limit};

/// Limited, then truncated toward zero; NaN gives 0.
inline int32 toInteger(float x, const IntegerFormat& format) noexcept {
    float scaled = x * format.mScale;
    // Only NaN differs from itself. It has to be caught before the limits, because both
    // comparisons are false for NaN and it would reach the integer cast, which is undefined for
    // it.
    if (!(scaled == scaled))
        return 0;
    scaled = scaled < format.mLow ? format.mLow : (scaled > format.mHigh ? format.mHigh : scaled);
    return static_cast<int32>(scaled);
}

inline float clampUnit(float x) noexcept {
    if (!(x == x))
        return 0.0f;
    return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
}

inline uint32 load32(const uint8* p) noexcept {
    // Copying the bytes lets the driver pointer have any alignment and keeps clear of the aliasing
    // rules.
    uint32 value;
    std::memcpy(&value, p, 4);
    return value;
}

inline void store32(uint8* p, uint32 value) noexcept {
    std::memcpy(p, &value, 4);
}

inline float fromLeftAligned(uint32 bits) noexcept {
    // The cast to int32 brings in the sign. For example 0x40000000 is 1073741824, which gives 0.5,
    // and 0x80000000 gives -1.0.
    return static_cast<float>(static_cast<int32>(bits)) * kInputScale;
}

/// The 32-bit word of a sample of a 32-bit container type, in host order.
inline uint32 word(const uint8* p, bool bigEndian) noexcept {
    const uint32 value = load32(p);
    return bigEndian ? __builtin_bswap32(value) : value;
}

/// The left shift that aligns a 32-bit container type's significant bits; -1 for a type that is no such type.
constexpr int32 containerShift(int32 type) noexcept {
    // The shift is 32 minus the number of significant bits, so 18 bits need 14. Zero is a valid
    // shift, hence -1 for other types.
    switch (type) {
    case ASIOSTInt32MSB:
    case ASIOSTInt32LSB:
        return 0;
    case ASIOSTInt32MSB16:
    case ASIOSTInt32LSB16:
        return 16;
    case ASIOSTInt32MSB18:
    case ASIOSTInt32LSB18:
        return 14;
    case ASIOSTInt32MSB20:
    case ASIOSTInt32LSB20:
        return 12;
    case ASIOSTInt32MSB24:
    case ASIOSTInt32LSB24:
        return 8;
    default:
        return -1;
    }
}

constexpr bool isBigEndian(int32 type) noexcept {
    // Rests on the numbering of the ASIO types, where the MSB integer and float codes come before
    // ASIOSTInt16LSB. Callers ask only after the type has proved to be a 32-bit container.
    return type < ASIOSTInt16LSB;
}

constexpr const IntegerFormat* containerFormat(int32 type) noexcept {
    // Going through containerShift keeps reading and writing agreed on the set of container types;
    // a null result sends the caller on to the other layouts.
    switch (containerShift(type)) {
    case 0:
        return &kInt32;
    case 16:
        return &kInt16;
    case 14:
        return &kInt18;
    case 12:
        return &kInt20;
    case 8:
        return &kInt24;
    default:
        return nullptr;
    }
}

/// The silent byte of a type: DSD idles on 0x69, everything else on zero.
constexpr int silentByte(int32 type) noexcept {
    return type == ASIOSTDSDInt8LSB1 || type == ASIOSTDSDInt8MSB1 || type == ASIOSTDSDInt8NER8 ? 0x69 : 0;
}

/// Four source samples of one channel.
inline __m128 loadFour(const float* source, int32 stride) noexcept {
    switch (stride) {
    case 0:
        // Stride 0 reads just the one stored value, so a constant source needs no further samples
        // behind it.
        return _mm_set1_ps(source[0]);
    case 1:
        return _mm_loadu_ps(source);
    case 2: {
        const __m128 low = _mm_loadu_ps(source);
        const __m128 high = _mm_loadu_ps(source + 4);
        // Keeps elements 0, 2, 4 and 6 of the eight floats loaded, which are four successive
        // frames of one channel in a stereo buffer.
        return _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
    }
    default:
        return _mm_setr_ps(source[0], source[stride], source[2 * stride], source[3 * stride]);
    }
}

/// Limited to [low, high] with NaN set to 0.
inline __m128 limitFour(__m128 value, __m128 low, __m128 high) noexcept {
    // The comparison gives an all-zero mask for NaN. Without it _mm_max_ps would return its second
    // operand, and NaN would come out as the lower limit, a full-scale negative sample.
    value = _mm_and_ps(value, _mm_cmpord_ps(value, value));
    return _mm_min_ps(_mm_max_ps(value, low), high);
}

void writeContainerFast(const float* source, int32 stride, uint8* driver, int32 frames,
                        const IntegerFormat& format) noexcept {
    const __m128 scale = _mm_set1_ps(format.mScale);
    const __m128 low = _mm_set1_ps(format.mLow);
    const __m128 high = _mm_set1_ps(format.mHigh);
    // Writes whole groups of four and has no loop for a remainder, so the frame count must be a
    // multiple of four.
    for (int32 k = 0; k < frames; k += 4) {
        const __m128 value = limitFour(_mm_mul_ps(loadFour(source + k * stride, stride), scale), low, high);
        // This store needs a 16-byte aligned target. The conversion rounds where toInteger
        // truncates, so a scaled value of 2.7 becomes 3 here and 2 there.
        _mm_store_si128(reinterpret_cast<__m128i*>(driver + 4 * k), _mm_cvtps_epi32(value));
    }
}

void writeFloatFast(const float* source, int32 stride, uint8* driver, int32 frames) noexcept {
    const __m128 low = _mm_set1_ps(-1.0f);
    const __m128 high = _mm_set1_ps(1.0f);
    int32 k = 0;
    // The unaligned store accepts any driver address. Ten frames take two groups of four here and
    // two single steps below.
    for (; k + 4 <= frames; k += 4)
        _mm_storeu_ps(reinterpret_cast<float*>(driver + 4 * k), limitFour(loadFour(source + k * stride, stride), low, high));
    // The last group stores only the frames of the run.
    for (; k < frames; ++k) {
        const float value = clampUnit(source[k * stride]);
        std::memcpy(driver + 4 * k, &value, 4);
    }
}

} // namespace

void readAsioSamples(int32 type, const void* driverSamples, float* target, int32 targetStride, int32 frames) noexcept {
    const auto* driver = static_cast<const uint8*>(driverSamples);
    const int32 shift = containerShift(type);
    if (shift >= 0) {
        const bool bigEndian = isBigEndian(type);
        // The shift pushes out whatever lies above the significant bits, so a 24-bit sample reads
        // the same whether its top byte holds the sign or zeros.
        for (int32 k = 0; k < frames; ++k)
            target[k * targetStride] = fromLeftAligned(word(driver + 4 * k, bigEndian) << shift);
        return;
    }
    switch (type) {
    case ASIOSTInt16MSB:
        for (int32 k = 0; k < frames; ++k)
            target[k * targetStride] =
                fromLeftAligned((static_cast<uint32>(driver[2 * k]) << 24) | (static_cast<uint32>(driver[2 * k + 1]) << 16));
        return;
    case ASIOSTInt16LSB:
        for (int32 k = 0; k < frames; ++k)
            target[k * targetStride] =
                fromLeftAligned((static_cast<uint32>(driver[2 * k + 1]) << 24) | (static_cast<uint32>(driver[2 * k]) << 16));
        return;
    case ASIOSTInt24MSB:
        for (int32 k = 0; k < frames; ++k) {
            // The bytes are picked one by one because samples lie three bytes apart; a 32-bit load
            // would run past the last sample of the buffer.
            const uint8* s = driver + 3 * k;
            target[k * targetStride] = fromLeftAligned((static_cast<uint32>(s[0]) << 24) |
                                                       (static_cast<uint32>(s[1]) << 16) | (static_cast<uint32>(s[2]) << 8));
        }
        return;
    case ASIOSTInt24LSB:
        for (int32 k = 0; k < frames; ++k) {
            const uint8* s = driver + 3 * k;
            target[k * targetStride] = fromLeftAligned((static_cast<uint32>(s[2]) << 24) |
                                                       (static_cast<uint32>(s[1]) << 16) | (static_cast<uint32>(s[0]) << 8));
        }
        return;
    case ASIOSTFloat32MSB:
    case ASIOSTFloat32LSB:
        for (int32 k = 0; k < frames; ++k) {
            // Floats are taken over bit for bit once in host order, so values beyond -1 to 1 and
            // NaN reach the engine unchanged.
            const uint32 bits = word(driver + 4 * k, type == ASIOSTFloat32MSB);
            float value;
            std::memcpy(&value, &bits, 4);
            target[k * targetStride] = value;
        }
        return;
    default:
        // Not a type we read: the channel is silent rather than whatever the buffer held.
        for (int32 k = 0; k < frames; ++k)
            target[k * targetStride] = 0.0f;
        return;
    }
}

void writeAsioSamplesStrided(int32 type, const float* source, int32 sourceStride, void* driverSamples,
                             int32 driverStride, int32 frames) noexcept {
    auto* driver = static_cast<uint8*>(driverSamples);
    if (const IntegerFormat* format = containerFormat(type)) {
        const bool bigEndian = isBigEndian(type);
        for (int32 k = 0; k < frames; ++k) {
            // The code stays right-aligned: 0.5 in a 24-bit container is 4194304, or 0x00400000,
            // which readAsioSamples shifts by 8 to get 0.5 again.
            const uint32 value = static_cast<uint32>(toInteger(source[k * sourceStride], *format));
            store32(driver + k * driverStride, bigEndian ? __builtin_bswap32(value) : value);
        }
        return;
    }
    switch (type) {
    case ASIOSTInt16MSB:
    case ASIOSTInt16LSB: {
        const int first = type == ASIOSTInt16MSB ? 1 : 0; // which byte of the code goes first
        for (int32 k = 0; k < frames; ++k) {
            const uint32 code = static_cast<uint32>(toInteger(source[k * sourceStride], kInt16));
            uint8* t = driver + k * driverStride;
            // For the code 0x1234 the MSB type stores 0x12 and then 0x34, and the LSB type stores
            // them the other way round.
            t[0] = static_cast<uint8>(code >> (8 * first));
            t[1] = static_cast<uint8>(code >> (8 * (1 - first)));
        }
        return;
    }
    case ASIOSTInt24MSB:
    case ASIOSTInt24LSB: {
        const bool bigEndian = type == ASIOSTInt24MSB;
        for (int32 k = 0; k < frames; ++k) {
            const uint32 code = static_cast<uint32>(toInteger(source[k * sourceStride], kInt24));
            uint8* t = driver + k * driverStride;
            // Dropping the top byte loses nothing, since the limits of kInt24 leave only copies of
            // the sign there.
            t[bigEndian ? 2 : 0] = static_cast<uint8>(code);
            t[1] = static_cast<uint8>(code >> 8);
            t[bigEndian ? 0 : 2] = static_cast<uint8>(code >> 16);
        }
        return;
    }
    case ASIOSTFloat32LSB:
        for (int32 k = 0; k < frames; ++k) {
            const float value = clampUnit(source[k * sourceStride]);
            std::memcpy(driver + k * driverStride, &value, 4);
        }
        return;
    default: {
        const int32 bytes = asioBytesPerSample(type);
        // A type for which no positive sample size is known gets no write at all, because the
        // extent of its samples cannot be told.
        for (int32 k = 0; k < frames && bytes > 0; ++k)
            std::memset(driver + k * driverStride, silentByte(type), static_cast<std::size_t>(bytes));
        return;
    }
    }
}

void writeAsioSamples(int32 type, const float* source, int32 sourceStride, void* driver, int32 frames) noexcept {
    const bool aligned = (reinterpret_cast<std::uintptr_t>(driver) & 15) == 0;
    const IntegerFormat* format = containerFormat(type);
    // The fast loop neither swaps bytes nor handles an unaligned target, so both are ruled out
    // here. An aligned run of 512 frames qualifies; one of 100 does not, as 100 leaves a remainder
    // of 4.
    if (format != nullptr && !isBigEndian(type) && frames % 8 == 0 && aligned) {
        writeContainerFast(source, sourceStride, static_cast<uint8*>(driver), frames, *format);
        return;
    }
    if (type == ASIOSTFloat32LSB) {
        writeFloatFast(source, sourceStride, static_cast<uint8*>(driver), frames);
        return;
    }
    // Using the sample size as the byte stride makes the driver samples contiguous.
    writeAsioSamplesStrided(type, source, sourceStride, driver, asioBytesPerSample(type), frames);
}

} // namespace vnl::preferences
