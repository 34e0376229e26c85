/*
 * Checks the conversion between float samples and the driver's sample types, in both directions,
 * against tables of exact codes. encode lays a code out in a type's byte order for the reading
 * test, and decode turns written bytes back into a signed code for the writing tests. Writing has
 * two forms with different rounding: the fast one takes 16 frames at an aligned target, the
 * truncating one takes shorter runs and unaligned targets. Guard values behind each written run
 * show whether a conversion went too far.
 */
#include "engine/core/port/AudioBuffer.h"
#include "engine/slave/model/asio/AsioSampleConversion.h"
#include "platform/asio/AsioTypes.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace vnl::preferences {
namespace {

using base::core::int32;
using base::core::uint32;
using base::core::uint8;
using namespace platform::asio;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ASIO numbers its most-significant-first integer and float types below ASIOSTInt16LSB, so one
// comparison gives the byte order.
bool bigEndian(int32 type) {
    return type < ASIOSTInt16LSB;
}

/// The sample's code in memory order: `bytes` bytes, most significant first for the big-endian types.
void encode(int32 type, uint32 code, uint8* memory) {
    // A type without a size gives no bytes, so nothing is written and the caller's memory keeps
    // its zeros.
    const int32 bytes = asioBytesPerSample(type);
    for (int32 b = 0; b < bytes; ++b) {
        // For a 3-byte 0x800000 the first byte has shift 16 and is 0x80 in a big-endian type; in a
        // little-endian one it has shift 0 and is 0x00.
        const int32 shift = 8 * (bigEndian(type) ? bytes - 1 - b : b);
        memory[b] = static_cast<uint8>(static_cast<std::uint64_t>(code) >> shift); // 8-byte types shift past 32
    }
}

/// The signed code of a sample in memory order (sign-extended from its container).
int32 decode(int32 type, const uint8* memory) {
    // Valid for samples of one to four bytes; other sizes would make the shift below go out of
    // range.
    const int32 bytes = asioBytesPerSample(type);
    uint32 code = 0;
    for (int32 b = 0; b < bytes; ++b) {
        const int32 shift = 8 * (bigEndian(type) ? bytes - 1 - b : b);
        code |= static_cast<uint32>(memory[b]) << shift;
    }
    // Moves the sample's top bit to bit 31 and back, so the right shift copies the sign: 0x800000
    // in 3 bytes becomes 0x80000000, then -8388608. A 4-byte container is not shifted, so a
    // narrower sample inside it must have been sign-extended by the writer.
    const int32 unused = 32 - 8 * bytes;
    return static_cast<int32>(code << unused) >> unused;
}

struct Aligned {
    // Memory from aligned_alloc has to go back through free, not delete.
    void operator()(void* memory) const { std::free(memory); }
};

std::unique_ptr<uint8, Aligned> alignedBytes(std::size_t count, int fill) {
    // The size is rounded up to a multiple of the alignment, as aligned_alloc asks: 80 bytes
    // become 128. Only the first `count` bytes are filled.
    auto* memory = static_cast<uint8*>(std::aligned_alloc(64, (count + 63) / 64 * 64));
    std::memset(memory, fill, count);
    return std::unique_ptr<uint8, Aligned>(memory);
}

TEST(AsioSampleConversionTest, InputsOfEveryConvertedTypeMatchTheTable) {
    const struct {
        int32 type;
        // Some codes have bits set above the sample's width. 0xFFFF7FFF as 16 bits in a 32-bit
        // container, shifted left by 16, is 0x7FFF0000, so it reads as 0.99997 and not as a
        // negative value.
        uint32 code; // the container's bits
        float expected;
    } cases[] = {
        {ASIOSTInt16MSB, 0x7FFF, 0.999969482421875f},
        {ASIOSTInt16MSB, 0x8000, -1.0f},
        {ASIOSTInt16LSB, 0x7FFF, 0.999969482421875f},
        {ASIOSTInt16LSB, 0xC000, -0.5f},
        {ASIOSTInt24MSB, 0x800000, -1.0f},
        {ASIOSTInt24MSB, 0x400000, 0.5f},
        {ASIOSTInt24LSB, 0x800000, -1.0f},
        {ASIOSTInt24LSB, 0x7FFFFF, 0.99999988079071044921875f},
        {ASIOSTInt32MSB, 0x40000000, 0.5f},
        {ASIOSTInt32LSB, 0x80000000, -1.0f},
        {ASIOSTInt32LSB, 0x00000001, 4.656612873077393e-10f},
        // Shifts drop the container's top bits: the sample's own top bit becomes the sign.
        {ASIOSTInt32MSB16, 0x00008000, -1.0f},
        {ASIOSTInt32LSB16, 0xFFFF7FFF, 0.999969482421875f},
        {ASIOSTInt32MSB18, 0x00020000, -1.0f},
        {ASIOSTInt32LSB18, 0x00010000, 0.5f},
        {ASIOSTInt32MSB20, 0x00080000, -1.0f},
        {ASIOSTInt32LSB20, 0x00040000, 0.5f},
        {ASIOSTInt32MSB24, 0x00800000, -1.0f},
        {ASIOSTInt32LSB24, 0xFF7FFFFF, 0.99999988079071044921875f},
        {ASIOSTFloat32MSB, 0x3E800000, 0.25f},
        {ASIOSTFloat32LSB, 0xC0000000, -2.0f}, // no clipping on input
        // Not read: silence, not the buffer's old contents.
        {ASIOSTFloat64LSB, 0x3FF00000, 0.0f},
        {ASIOSTDSDInt8LSB1, 0xFF, 0.0f},
        {77, 0x12345678, 0.0f},
    };
    for (const auto& c : cases) {
        uint8 memory[3 * 8 * 4] = {};
        // A value that names no type has no size; 4 only keeps the offsets within the array.
        const int32 bytes = asioBytesPerSample(c.type) > 0 ? asioBytesPerSample(c.type) : 4;
        for (int32 k = 0; k < 3; ++k)
            encode(c.type, c.code, memory + k * bytes);
        // Channel 1 of a stereo buffer: every second sample, the other channel untouched.
        float target[6] = {9, 9, 9, 9, 9, 9};
        // Start 1 and stride 2 write elements 1, 3 and 5. The nines at 0, 2 and 4 must survive.
        readAsioSamples(c.type, memory, target + 1, 2, 3);
        for (int32 k = 0; k < 3; ++k) {
            EXPECT_EQ(target[2 * k + 1], c.expected) << "type " << c.type << " code " << std::hex << c.code;
            EXPECT_EQ(target[2 * k], 9.0f);
        }
    }
}

TEST(AsioSampleConversionTest, OutputsOfEveryConvertedTypeMatchTheTableInBothForms) {
    const struct {
        int32 type;
        float x;
        // The fraction is dropped towards zero: 1.5 steps give 1 and -1.5 steps give -1. Full
        // scale is held to the largest code, which for 32 bits is 2147483520, the largest float
        // below 2^31.
        int32 truncated; // one sample at a time
        // Where this form rounds, 1.5 steps give 2 and 2.5 also give 2. With 32 bits, 3.0e-10 *
        // 2^31 is about 0.64, so it is 1 here and 0 when truncated.
        int32 fast;      // 16 aligned frames (rounded for the little-endian 32-bit containers)
    } cases[] = {
        {ASIOSTInt16MSB, 1.0f, 32767, 32767},
        {ASIOSTInt16MSB, -1.0f, -32768, -32768},
        {ASIOSTInt16LSB, 0.99999f, 32767, 32767},
        {ASIOSTInt16LSB, 1.5f, 32767, 32767},
        {ASIOSTInt16LSB, -1.5f, -32768, -32768},
        {ASIOSTInt16LSB, 1.5f / 32768, 1, 1},
        {ASIOSTInt16LSB, kNaN, 0, 0},
        {ASIOSTInt24MSB, 1.0f, 8388607, 8388607},
        {ASIOSTInt24LSB, -1.0f, -8388608, -8388608},
        {ASIOSTInt24LSB, -2.5f / 8388608, -2, -2},
        {ASIOSTInt24LSB, kNaN, 0, 0},
        {ASIOSTInt32MSB, 1.0f, 2147483520, 2147483520},
        {ASIOSTInt32MSB, 0.5f, 1073741824, 1073741824},
        {ASIOSTInt32LSB, 1.0f, 2147483520, 2147483520},
        {ASIOSTInt32LSB, 4.0f, 2147483520, 2147483520},
        {ASIOSTInt32LSB, -1.0f, -2147483647 - 1, -2147483647 - 1},
        {ASIOSTInt32LSB, 0.5f, 1073741824, 1073741824},
        {ASIOSTInt32LSB, 3.0e-10f, 0, 1},
        {ASIOSTInt32LSB, -std::numeric_limits<float>::infinity(), -2147483647 - 1, -2147483647 - 1},
        {ASIOSTInt32LSB, kNaN, 0, 0},
        {ASIOSTInt32MSB16, 1.5f / 32768, 1, 1},
        {ASIOSTInt32LSB16, 1.0f, 32767, 32767},
        {ASIOSTInt32LSB16, 1.5f / 32768, 1, 2},
        {ASIOSTInt32LSB16, 2.5f / 32768, 2, 2}, // ties to even
        {ASIOSTInt32LSB16, -1.5f / 32768, -1, -2},
        {ASIOSTInt32MSB18, -1.0f, -131072, -131072},
        {ASIOSTInt32LSB18, 1.0f, 131071, 131071},
        {ASIOSTInt32LSB18, 1.5f / 131072, 1, 2},
        {ASIOSTInt32MSB20, 1.0f, 524287, 524287},
        {ASIOSTInt32LSB20, 3.5f / 524288, 3, 4},
        {ASIOSTInt32MSB24, -1.0f, -8388608, -8388608},
        {ASIOSTInt32LSB24, 1.0f, 8388607, 8388607},
        {ASIOSTInt32LSB24, 0.5f / 8388608, 0, 0},
        {ASIOSTInt32LSB24, kNaN, 0, 0},
    };
    for (const auto& c : cases) {
        // 12 frames are too few for the fast form; 16 at an aligned target select it.
        for (const int32 frames : {12, 16}) {
            const bool fastForm = frames == 16;
            const int32 bytes = asioBytesPerSample(c.type);
            // Room for 20 samples, so at least four stay behind the longest run as a guard.
            auto memory = alignedBytes(static_cast<std::size_t>(bytes) * 20, 0x5A);
            // The constant form, a mono buffer and channel 1 of a stereo buffer all give the same samples.
            float stereo[40];
            for (int32 k = 0; k < 20; ++k) {
                // The other channel holds a different value, so a wrong stride or start would
                // change the codes.
                stereo[2 * k] = 0.25f;
                stereo[2 * k + 1] = c.x;
            }
            const struct {
                const float* source;
                int32 stride;
            } sources[] = {{&c.x, 0}, {stereo + 1, 2}};
            for (const auto& s : sources) {
                writeAsioSamples(c.type, s.source, s.stride, memory.get(), frames);
                const int32 expected = fastForm ? c.fast : c.truncated;
                for (int32 k = 0; k < frames; ++k)
                    ASSERT_EQ(decode(c.type, memory.get() + k * bytes), expected)
                        << "type " << c.type << " x " << c.x << " frames " << frames << " stride " << s.stride;
                EXPECT_EQ(memory.get()[frames * bytes], 0x5A) << "written past the run";
            }
        }
    }
}

TEST(AsioSampleConversionTest, FloatOutputsClipAndTheLastGroupStopsAtTheRun) {
    // Six frames end inside a group and eight do not; in both cases the element after the run must
    // keep its 7.
    for (const int32 frames : {6, 8}) {
        float target[12];
        for (float& t : target)
            t = 7.0f;
        const float source[8] = {1.25f, -3.0f, 0.5f, kNaN, 0.0f, -1.0f, 1.0f, 0.125f};
        writeAsioSamples(ASIOSTFloat32LSB, source, 1, target, frames);
        // Values beyond full scale are held at 1 and -1, and NaN becomes 0 rather than reaching
        // the driver.
        const float expected[8] = {1.0f, -1.0f, 0.5f, 0.0f, 0.0f, -1.0f, 1.0f, 0.125f};
        for (int32 k = 0; k < frames; ++k)
            EXPECT_EQ(target[k], expected[k]) << k;
        EXPECT_EQ(target[frames], 7.0f);
    }
}

TEST(AsioSampleConversionTest, OutputsOfTypesNotConvertedAreSilence) {
    const struct {
        int32 type;
        // The byte that means silence. For one-bit samples it is not zero: 0x69 has four of its
        // eight bits set, so it averages to nothing.
        int silent;
    } cases[] = {{ASIOSTFloat32MSB, 0}, {ASIOSTFloat64LSB, 0}, {ASIOSTFloat64MSB, 0}, {ASIOSTDSDInt8LSB1, 0x69}};
    for (const auto& c : cases) {
        const int32 bytes = asioBytesPerSample(c.type);
        // Nine samples for a run of eight; the ninth is the guard.
        auto memory = alignedBytes(static_cast<std::size_t>(bytes) * 9, 0x5A);
        const float x = 0.5f;
        writeAsioSamples(c.type, &x, 0, memory.get(), 8);
        for (int32 b = 0; b < 8 * bytes; ++b)
            ASSERT_EQ(memory.get()[b], c.silent) << "type " << c.type;
        EXPECT_EQ(memory.get()[8 * bytes], 0x5A);
    }
    // A value that names no type has no size: nothing is written.
    auto memory = alignedBytes(16, 0x5A);
    const float x = 0.5f;
    writeAsioSamples(99, &x, 0, memory.get(), 4);
    EXPECT_EQ(memory.get()[0], 0x5A);
}

TEST(AsioSampleConversionTest, AnUnalignedTargetTakesTheTruncatingForm) {
    auto memory = alignedBytes(4 * 17, 0);
    const float x = 1.5f / 32768;
    // An offset of 4 bytes breaks the alignment although 16 frames would be enough for the fast
    // form. The run ends exactly at the end of the 17 samples.
    writeAsioSamples(ASIOSTInt32LSB16, &x, 0, memory.get() + 4, 16);
    // The aligned form would round these 1.5 steps to 2, so 1 proves that the truncating form ran.
    EXPECT_EQ(decode(ASIOSTInt32LSB16, memory.get() + 4), 1);
}

} // namespace
} // namespace vnl::preferences
