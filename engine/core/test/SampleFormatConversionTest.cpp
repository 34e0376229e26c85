#include "engine/core/dsp/SampleFormatConversion.h"

#include "engine/core/test/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace engine {
namespace {

using base::core::int64;
using test::AllocationCounter;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

/// One device sample format: its kernel over untyped storage and a reader of the codes it wrote.
struct Format {
    const char* name;
    int32 bytes;
    int32 bits;
    void (*convert)(const float*, int32, int32, void*, int32, int32, int32);
};

const Format kFormats[] = {
    {"int16", 2, 16,
     [](const float* s, int32 ss, int32 st, void* d, int32 ds, int32 dst, int32 n) {
         convertSamplesInt16(s, ss, st, static_cast<int16*>(d), ds, dst, n);
     }},
    {"int24", 3, 24,
     [](const float* s, int32 ss, int32 st, void* d, int32 ds, int32 dst, int32 n) {
         convertSamplesInt24(s, ss, st, static_cast<uint8*>(d), ds, dst, n);
     }},
    {"int32", 4, 32,
     [](const float* s, int32 ss, int32 st, void* d, int32 ds, int32 dst, int32 n) {
         convertSamplesInt32(s, ss, st, static_cast<int32*>(d), ds, dst, n);
     }},
};

/// Device storage of `samples` samples of a format, filled with a sentinel byte.
std::vector<uint8> deviceBuffer(const Format& format, int32 samples) {
    return std::vector<uint8>(static_cast<std::size_t>(format.bytes * samples), 0xA5);
}

/// The code of sample n, sign-extended.
int64 readCode(const Format& format, const std::vector<uint8>& storage, int32 n) {
    const uint8* bytes = storage.data() + static_cast<std::size_t>(format.bytes * n);
    if (format.bytes == 2) {
        int16 value;
        std::memcpy(&value, bytes, 2);
        return value;
    }
    if (format.bytes == 3) {
        const std::uint32_t bits = bytes[0] | (bytes[1] << 8) | (std::uint32_t{bytes[2]} << 16);
        return static_cast<int32>(bits << 8) >> 8;
    }
    int32 value;
    std::memcpy(&value, bytes, 4);
    return value;
}

/// True when sample n still holds the sentinel.
bool untouched(const Format& format, const std::vector<uint8>& storage, int32 n) {
    for (int32 b = 0; b < format.bytes; ++b) {
        if (storage[static_cast<std::size_t>(format.bytes * n + b)] != 0xA5) {
            return false;
        }
    }
    return true;
}

/// Scalar reference: single-precision product, truncation in double, saturation to the format's range, NaN 0.
int64 referenceCode(const Format& format, float sample) {
    if (std::isnan(sample)) {
        return 0;
    }
    const float scale = static_cast<float>(std::ldexp(1.0, format.bits - 1));
    const float product = sample * scale;
    const double lowest = -std::ldexp(1.0, format.bits - 1);
    const double highest = std::ldexp(1.0, format.bits - 1) - 1.0;
    const double truncated = std::trunc(static_cast<double>(product));
    return static_cast<int64>(truncated < lowest ? lowest : (truncated > highest ? highest : truncated));
}

class SampleFormatConversionTest : public ::testing::TestWithParam<Format> {};

// Four buffer channels written into a 6-channel interleaved device buffer through a channel map, the way a device
// writes a block: each mapped channel with its own call. Values cover the range, clipping, infinities and NaN.
TEST_P(SampleFormatConversionTest, ChannelMapMatchesScalarReferenceAndRoundTrips) {
    const Format& format = GetParam();
    constexpr int32 kChannels = 4;
    constexpr int32 kDeviceChannels = 6;
    constexpr int32 kFrames = 11; // two vector steps and a remainder of three
    const int32 channelMap[kChannels] = {3, 0, 5, 1};
    const float special[] = {0.5f, -0.00001f, 1.5f, -1.5f, 70000.0f, kInf, -kInf, kNaN, 1.0f, -1.0f, 0.99999994f};

    std::vector<float> source(kChannels * kFrames);
    for (int32 f = 0; f < kFrames; ++f) {
        for (int32 c = 0; c < kChannels; ++c) {
            source[f * kChannels + c] = c == 0 ? special[f] : std::sin(0.37f * (f + 1) * (c + 1)) * (0.5f + c * 0.4f);
        }
    }

    std::vector<uint8> device = deviceBuffer(format, kDeviceChannels * kFrames);
    const auto converted = AllocationCounter::count([&] {
        for (int32 c = 0; c < kChannels; ++c) {
            format.convert(source.data(), c, kChannels, device.data(), kDeviceChannels, channelMap[c], kFrames);
        }
    });
    EXPECT_EQ(converted, 0u);

    const double scale = std::ldexp(1.0, format.bits - 1);
    for (int32 f = 0; f < kFrames; ++f) {
        for (int32 c = 0; c < kChannels; ++c) {
            const float sample = source[f * kChannels + c];
            const int64 code = readCode(format, device, f * kDeviceChannels + channelMap[c]);
            SCOPED_TRACE(testing::Message()
                         << format.name << " frame " << f << " channel " << c << " sample " << sample);
            EXPECT_EQ(code, referenceCode(format, sample));
            if (std::isnan(sample)) {
                continue;
            }
            // Back to float: within one code of the sample clipped to the format's range.
            const double clipped = std::fmax(-1.0, std::fmin(static_cast<double>(sample), (scale - 1.0) / scale));
            EXPECT_NEAR(static_cast<double>(code) / scale, clipped, 1.0 / scale);
        }
        EXPECT_TRUE(untouched(format, device, f * kDeviceChannels + 2));
        EXPECT_TRUE(untouched(format, device, f * kDeviceChannels + 4));
    }
}

// A source stride of 0 (a constant buffer) writes the same code count times; the destination stride spaces them.
TEST_P(SampleFormatConversionTest, ConstantSourceAndDestinationStride) {
    const Format& format = GetParam();
    const float value = -0.25f;
    std::vector<uint8> device = deviceBuffer(format, 10);
    format.convert(&value, 0, 0, device.data(), 2, 0, 5);
    for (int32 n = 0; n < 10; ++n) {
        if (n % 2 == 0) {
            EXPECT_EQ(readCode(format, device, n), -(int64{1} << (format.bits - 3))) << n;
        } else {
            EXPECT_TRUE(untouched(format, device, n)) << n;
        }
    }
}

TEST_P(SampleFormatConversionTest, NonPositiveCountWritesNothing) {
    const Format& format = GetParam();
    const float samples[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    std::vector<uint8> device = deviceBuffer(format, 4);
    format.convert(samples, 0, 1, device.data(), 1, 0, 0);
    format.convert(samples, 0, 1, device.data(), 1, 0, -3);
    for (int32 n = 0; n < 4; ++n) {
        EXPECT_TRUE(untouched(format, device, n));
    }
}

INSTANTIATE_TEST_SUITE_P(DeviceFormats, SampleFormatConversionTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// Fixed points of each format, checked as exact codes.
TEST(SampleFormatConversion, KnownCodes) {
    struct Case {
        float sample;
        int16 code16;
        int32 code24;
        int32 code32;
    };
    const Case cases[] = {
        {0.5f, 16384, 4194304, 1073741824},
        {-0.00001f, 0, -83, -21474},
        {1.0f, 32767, 8388607, 2147483647},
        {-1.0f, -32768, -8388608, std::numeric_limits<int32>::min()},
        {1.5f, 32767, 8388607, 2147483647},
        {-1.5f, -32768, -8388608, std::numeric_limits<int32>::min()},
        {70000.0f, 32767, 8388607, 2147483647},
        {kInf, 32767, 8388607, 2147483647},
        {-kInf, -32768, -8388608, std::numeric_limits<int32>::min()},
        {kNaN, 0, 0, 0},
        {0.99999994f, 32767, 8388607, 2147483520},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        int16 out16 = 1;
        uint8 out24[3] = {1, 1, 1};
        int32 out32 = 1;
        convertSamplesInt16(&c.sample, 0, 1, &out16, 1, 0, 1);
        convertSamplesInt24(&c.sample, 0, 1, out24, 1, 0, 1);
        convertSamplesInt32(&c.sample, 0, 1, &out32, 1, 0, 1);
        EXPECT_EQ(out16, c.code16);
        const auto bits = static_cast<std::uint32_t>(c.code24);
        EXPECT_EQ(out24[0], static_cast<uint8>(bits));
        EXPECT_EQ(out24[1], static_cast<uint8>(bits >> 8));
        EXPECT_EQ(out24[2], static_cast<uint8>(bits >> 16));
        EXPECT_EQ(out32, c.code32);
    }
}

// Rounding to nearest (the sample files' form) against the double-precision reference nearbyint(x × 2^(bits − 1)),
// clamped, NaN 0: on the contiguous path and on the strided one, for samples around every tie and the range ends.
TEST(SampleFormatConversion, NearestRoundingMatchesTheDoubleReferenceOnBothPaths) {
    struct NearestFormat {
        const char* name;
        int32 bits;
        int32 bytes;
        void (*convert)(const float*, int32, uint8*, int32, int32);
        int64 (*read)(const uint8*);
    };
    const NearestFormat formats[] = {
        {"uint8", 8, 1,
         [](const float* s, int32 st, uint8* d, int32 ds, int32 n) { roundSamplesUint8(s, 0, st, d, ds, 0, n); },
         [](const uint8* b) { return int64{b[0]} - 128; }},
        {"int16", 16, 2,
         [](const float* s, int32 st, uint8* d, int32 ds, int32 n) {
             roundSamplesInt16(s, 0, st, reinterpret_cast<int16*>(d), ds, 0, n);
         },
         [](const uint8* b) {
             int16 v;
             std::memcpy(&v, b, 2);
             return int64{v};
         }},
        {"int24", 24, 3,
         [](const float* s, int32 st, uint8* d, int32 ds, int32 n) { roundSamplesInt24(s, 0, st, d, ds, 0, n); },
         [](const uint8* b) {
             const std::uint32_t bits = b[0] | (b[1] << 8) | (std::uint32_t{b[2]} << 16);
             return int64{static_cast<int32>(bits << 8) >> 8};
         }},
        {"int32", 32, 4,
         [](const float* s, int32 st, uint8* d, int32 ds, int32 n) {
             roundSamplesInt32(s, 0, st, reinterpret_cast<int32*>(d), ds, 0, n);
         },
         [](const uint8* b) {
             int32 v;
             std::memcpy(&v, b, 4);
             return int64{v};
         }},
    };
    for (const NearestFormat& format : formats) {
        SCOPED_TRACE(format.name);
        const double scale = std::ldexp(1.0, format.bits - 1);
        std::vector<float> samples = {0.0f,  -0.0f, 1.0f,  -1.0f, 0.99999994f, -0.99999994f, 1.5f,
                                      -1.5f, kInf,  -kInf, kNaN,  1e-30f,      -1e-30f};
        for (double code = -scale - 2; code <= -scale + 2; code += 0.5) {
            samples.push_back(static_cast<float>(code / scale));
            samples.push_back(static_cast<float>(-code / scale));
        }
        for (double code = -6.0; code <= 6.0; code += 0.25) {
            samples.push_back(static_cast<float>(code / scale));
        }
        const auto count = static_cast<int32>(samples.size());
        std::vector<uint8> contiguous(static_cast<std::size_t>(count * format.bytes), 0xA5);
        std::vector<uint8> strided(static_cast<std::size_t>(2 * count * format.bytes), 0xA5);
        format.convert(samples.data(), 1, contiguous.data(), 1, count);
        format.convert(samples.data(), 1, strided.data(), 2, count);
        for (int32 i = 0; i < count; ++i) {
            const float x = samples[static_cast<std::size_t>(i)];
            const double scaled = static_cast<double>(x) * scale;
            const int64 expected =
                std::isnan(scaled) ? 0 : static_cast<int64>(std::clamp(std::nearbyint(scaled), -scale, scale - 1));
            EXPECT_EQ(format.read(contiguous.data() + i * format.bytes), expected) << x;
            EXPECT_EQ(format.read(strided.data() + 2 * i * format.bytes), expected) << x;
        }
    }
}

// The vector steps and the one-by-one rest give the same codes for every position of a sample.
TEST(SampleFormatConversion, ResultDoesNotDependOnPositionInBlock) {
    std::vector<float> samples(7);
    for (int32 shift = 0; shift < 7; ++shift) {
        std::fill(samples.begin(), samples.end(), 0.0f);
        samples[static_cast<std::size_t>(shift)] = 1.25f;
        int32 out[7] = {};
        convertSamplesInt32(samples.data(), 0, 1, out, 1, 0, 7);
        for (int32 i = 0; i < 7; ++i) {
            EXPECT_EQ(out[i], i == shift ? 2147483647 : 0) << shift << " " << i;
        }
    }
}

/// The plain scalar form every kernel must match: the product x × 2^(bits − 1) in double (exact), truncated or
/// rounded half to even by hand, limited to the signed range, NaN 0.
int64 scalarCode(int32 bits, bool nearest, float sample) {
    if (std::isnan(sample)) {
        return 0;
    }
    const double scale = std::ldexp(1.0, bits - 1);
    const double product = static_cast<double>(sample) * scale;
    double code = std::trunc(product);
    if (nearest) {
        code = std::floor(product);
        const double fraction = product - code;
        if (fraction > 0.5 || (fraction == 0.5 && std::fmod(code, 2.0) != 0.0)) {
            code += 1.0;
        }
    }
    return static_cast<int64>(std::clamp(code, -scale, scale - 1.0));
}

/// A table of special values and a seeded random sweep: random bit patterns (NaNs, infinities, denormals, huge and
/// tiny), samples in [−1.25, 1.25], half-code ties and whole codes of every format, and floats a few steps from ±1.
std::vector<float> sweepSamples() {
    std::vector<float> samples = {0.0f,
                                  -0.0f,
                                  std::numeric_limits<float>::denorm_min(),
                                  -std::numeric_limits<float>::denorm_min(),
                                  std::bit_cast<float>(0x007FFFFFu),
                                  std::bit_cast<float>(0x807FFFFFu),
                                  std::numeric_limits<float>::min(),
                                  -std::numeric_limits<float>::min(),
                                  1.0f,
                                  -1.0f,
                                  std::nextafter(1.0f, 2.0f),
                                  std::nextafter(-1.0f, -2.0f),
                                  std::nextafter(1.0f, 0.0f),
                                  std::nextafter(-1.0f, 0.0f),
                                  0.5f,
                                  -0.5f,
                                  1.5f,
                                  -1.5f,
                                  2.0f,
                                  -2.0f,
                                  std::numeric_limits<float>::max(),
                                  std::numeric_limits<float>::lowest(),
                                  kInf,
                                  -kInf,
                                  kNaN,
                                  -kNaN,
                                  std::bit_cast<float>(0x7F800001u),
                                  std::bit_cast<float>(0xFFC00001u)};
    for (const int32 bits : {8, 16, 24, 32}) {
        const float step = std::ldexp(1.0f, 1 - bits);
        for (const float code : {0.5f, 1.5f, 2.5f, 1.0f}) {
            samples.push_back(code * step);
            samples.push_back(-code * step);
        }
        // Just below full scale and just past the lowest code, whole and half.
        samples.push_back(1.0f - step);
        samples.push_back(1.0f - 0.5f * step);
        samples.push_back(1.0f - 1.5f * step);
        samples.push_back(-1.0f - step);
        samples.push_back(-1.0f - 0.5f * step);
    }
    std::mt19937 random(0x5EED);
    for (int32 i = 0; i < 40000; ++i) {
        const std::uint32_t bits = random();
        switch (i % 4) {
        case 0:
            samples.push_back(std::bit_cast<float>(bits));
            break;
        case 1:
            samples.push_back(static_cast<float>(bits >> 8) * 0x1p-24f * 2.5f - 1.25f);
            break;
        case 2: {
            // A whole or half code of one of the formats, around zero or around the ends of the range.
            const int32 formatBits = 8 << (bits % 3);
            const double scale = std::ldexp(1.0, formatBits - 1);
            const double offset = static_cast<double>((bits >> 2) % 64) * 0.5 - 16.0;
            const double code = (bits & 0x100u) != 0 ? offset : ((bits & 0x200u) != 0 ? scale : -scale) + offset;
            samples.push_back(static_cast<float>(code / scale));
            break;
        }
        default: {
            const float end = (bits & 1u) != 0 ? 1.0f : -1.0f;
            float sample = end;
            for (std::uint32_t step = 0; step < (bits >> 1) % 40; ++step) {
                sample = std::nextafter(sample, (bits & 0x100u) != 0 ? 2.0f * end : 0.0f);
            }
            samples.push_back(sample);
            break;
        }
        }
    }
    return samples;
}

/// One kernel over untyped storage: bits, rounding, whether codes are offset to unsigned, bytes per sample.
struct Kernel {
    const char* name;
    int32 bits;
    bool nearest;
    bool offsetToUnsigned;
    int32 bytes;
    void (*convert)(const float*, int32, int32, uint8*, int32, int32, int32);
};

/// A kernel of typed samples over untyped storage.
template <typename Sample, void (*Convert)(const float*, int32, int32, Sample*, int32, int32, int32)>
void onBytes(const float* source, int32 sourceStart, int32 sourceStride, uint8* destination, int32 destinationStride,
             int32 destinationStart, int32 count) {
    Convert(source, sourceStart, sourceStride, reinterpret_cast<Sample*>(destination), destinationStride,
            destinationStart, count);
}

const Kernel kKernels[] = {
    {"convert16", 16, false, false, 2, onBytes<int16, convertSamplesInt16>},
    {"convert24", 24, false, false, 3, convertSamplesInt24},
    {"convert32", 32, false, false, 4, onBytes<int32, convertSamplesInt32>},
    {"round8", 8, true, true, 1, roundSamplesUint8},
    {"round16", 16, true, false, 2, onBytes<int16, roundSamplesInt16>},
    {"round24", 24, true, false, 3, roundSamplesInt24},
    {"round32", 32, true, false, 4, onBytes<int32, roundSamplesInt32>},
};

/// Runs `kernel` over samples[first …] into a fresh sentinel-filled buffer and checks every byte: each written
/// sample is the scalar form's code, little-endian, and every other byte still holds the sentinel.
void expectScalarBytes(const Kernel& kernel, const std::vector<float>& samples, int32 first, int32 sourceStride,
                       int32 destinationStart, int32 destinationStride, int32 count) {
    const int32 slots = destinationStart + destinationStride * count + 4;
    // 16-byte aligned storage, so the start offsets are what puts the stores off alignment.
    struct alignas(16) Line {
        uint8 bytes[16];
    };
    std::vector<Line> storage(static_cast<std::size_t>(kernel.bytes * slots + 15) / 16);
    auto* bytes = reinterpret_cast<uint8*>(storage.data());
    std::fill(bytes, bytes + sizeof(Line) * storage.size(), uint8{0xA5});
    kernel.convert(samples.data(), first, sourceStride, bytes, destinationStride, destinationStart, count);
    std::vector<bool> written(static_cast<std::size_t>(slots), false);
    for (int32 i = 0; i < count; ++i) {
        const float sample = samples[static_cast<std::size_t>(first + sourceStride * i)];
        const int32 slot = destinationStart + destinationStride * i;
        written[static_cast<std::size_t>(slot)] = true;
        const int64 code = scalarCode(kernel.bits, kernel.nearest, sample) + (kernel.offsetToUnsigned ? 128 : 0);
        for (int32 b = 0; b < kernel.bytes; ++b) {
            const auto expected = static_cast<uint8>(static_cast<std::uint64_t>(code) >> (8 * b));
            ASSERT_EQ(bytes[kernel.bytes * slot + b], expected)
                << kernel.name << " sample " << i << " of " << count << " (" << std::hexfloat << sample << ", bits 0x"
                << std::hex << std::bit_cast<std::uint32_t>(sample) << ") byte " << b << " source from " << std::dec
                << first << " stride " << sourceStride << ", destination from " << destinationStart << " stride "
                << destinationStride;
        }
    }
    for (int32 slot = 0; slot < slots; ++slot) {
        for (int32 b = 0; b < kernel.bytes && !written[static_cast<std::size_t>(slot)]; ++b) {
            ASSERT_EQ(bytes[kernel.bytes * slot + b], 0xA5)
                << kernel.name << " wrote outside its samples: slot " << slot << " of a run of " << count;
        }
    }
}

// Every kernel bit for bit against the plain scalar form: the whole sweep in one run from several source and
// destination offsets, then every length 0 … 67 (each vector step and every tail) from windows that move over the
// special values, so they land in the lanes of every step and in the tails; contiguous and strided.
TEST(SampleFormatConversion, EveryKernelMatchesTheScalarFormBitForBit) {
    const std::vector<float> samples = sweepSamples();
    const auto all = static_cast<int32>(samples.size()) - 8;
    for (const Kernel& kernel : kKernels) {
        for (int32 offset = 0; offset < 4; ++offset) {
            expectScalarBytes(kernel, samples, offset, 1, 3 - offset, 1, all);
        }
        expectScalarBytes(kernel, samples, 1, 2, 1, 3, all / 2);
        for (int32 count = 0; count <= 67; ++count) {
            for (int32 sourceOffset = 0; sourceOffset < 4; ++sourceOffset) {
                for (int32 destinationStart = 0; destinationStart < 4; ++destinationStart) {
                    const int32 first = (count * 5 + sourceOffset) % 64 + sourceOffset;
                    expectScalarBytes(kernel, samples, first, 1, destinationStart, 1, count);
                    if (HasFatalFailure()) {
                        return;
                    }
                }
            }
            expectScalarBytes(kernel, samples, count % 7, 2, 1, 2, count);
        }
        if (HasFatalFailure()) {
            return;
        }
    }
}

} // namespace
} // namespace engine
