// The sample files' conversions (rounded to nearest) over one file write of the offline render: 4,096 stereo frames
// of interleaved floats as one contiguous run, the way WaveSampleFile::writeFrames hands them to the kernel. Each
// kernel row sits beside the same conversion as a plain scalar loop (one sample at a time, the same codes); the
// counter "per_sample" is the time per converted sample.

#include "engine/core/dsp/SampleFormatConversion.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <emmintrin.h>
#include <vector>

namespace {

using engine::int16;
using engine::int32;
using engine::uint8;

constexpr int32 kSamples = 2 * 4096;

/// Interleaved stereo in [-1.05, 1.05], off the quantisation grid, with a few samples past full scale.
const std::vector<float>& signal() {
    static const std::vector<float> samples = [] {
        std::vector<float> out(kSamples);
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = 1.05f * std::sin(0.001f * static_cast<float>(i) + 0.3f * static_cast<float>(i % 7));
        }
        return out;
    }();
    return samples;
}

void countSamples(benchmark::State& state) {
    state.counters["per_sample"] =
        benchmark::Counter(kSamples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/// One sample scaled by 2^(bits − 1), rounded to nearest and saturated; NaN 0. For 32 bits scale − 1 rounds to
/// the scale itself, and products of 2^31 and above take the branch.
int32 scalarCode(float sample, int32 bits) {
    const float scale = std::ldexp(1.0f, bits - 1);
    const float product = sample * scale;
    if (product != product) {
        return 0;
    }
    if (product >= scale) {
        return static_cast<int32>(static_cast<std::int64_t>(scale) - 1);
    }
    return _mm_cvtss_si32(_mm_set_ss(std::min(std::max(product, -scale), scale - 1.0f)));
}

void scalarInt16(const float* source, int16* destination, int32 count) {
    for (int32 i = 0; i < count; ++i) {
        destination[i] = static_cast<int16>(scalarCode(source[i], 16));
    }
}

void scalarInt24(const float* source, uint8* destination, int32 count) {
    for (int32 i = 0; i < count; ++i) {
        const auto bits = static_cast<std::uint32_t>(scalarCode(source[i], 24));
        destination[3 * i] = static_cast<uint8>(bits);
        destination[3 * i + 1] = static_cast<uint8>(bits >> 8);
        destination[3 * i + 2] = static_cast<uint8>(bits >> 16);
    }
}

void scalarInt32(const float* source, int32* destination, int32 count) {
    for (int32 i = 0; i < count; ++i) {
        destination[i] = scalarCode(source[i], 32);
    }
}

/// Runs `convert(source, destination, count)` over the signal into storage of `Sample`s, `width` per float.
template <typename Sample, typename Convert> void run(benchmark::State& state, int32 width, Convert convert) {
    const std::vector<float>& source = signal();
    std::vector<Sample> destination(static_cast<std::size_t>(width * kSamples));
    for (auto _ : state) {
        convert(source.data(), destination.data(), kSamples);
        benchmark::ClobberMemory();
    }
    countSamples(state);
}

void int16Kernel(benchmark::State& state) {
    run<int16>(state, 1, [](const float* s, int16* d, int32 n) { engine::roundSamplesInt16(s, 0, 1, d, 1, 0, n); });
}
void int16Scalar(benchmark::State& state) {
    run<int16>(state, 1, scalarInt16);
}
void int24Kernel(benchmark::State& state) {
    run<uint8>(state, 3, [](const float* s, uint8* d, int32 n) { engine::roundSamplesInt24(s, 0, 1, d, 1, 0, n); });
}
void int24Scalar(benchmark::State& state) {
    run<uint8>(state, 3, scalarInt24);
}
void int32Kernel(benchmark::State& state) {
    run<int32>(state, 1, [](const float* s, int32* d, int32 n) { engine::roundSamplesInt32(s, 0, 1, d, 1, 0, n); });
}
void int32Scalar(benchmark::State& state) {
    run<int32>(state, 1, scalarInt32);
}

BENCHMARK(int16Kernel);
BENCHMARK(int16Scalar);
BENCHMARK(int24Kernel);
BENCHMARK(int24Scalar);
BENCHMARK(int32Kernel);
BENCHMARK(int32Scalar);

} // namespace
