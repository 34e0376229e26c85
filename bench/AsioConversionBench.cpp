// The ASIO sample conversions per sample, beside a memcpy of the same float run: the fast forms (aligned runs of
// a multiple of 8 frames), the sample-by-sample forms and the input conversion, from a mono and a stereo buffer.

#include "engine/slave/model/asio/AsioSampleConversion.h"
#include "platform/asio/AsioTypes.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using base::core::int32;
using namespace platform::asio;

// Each benchmark runs one conversion over the same prepared buffers again and again and reports
// the time per frame of one channel. The small functions at the end only pick a sample format, a
// stride and a frame count; writeOutput and readInput do the looping, and setPerSample turns the
// iteration count into the figure. The memcpy case moves 1,024 bytes and is the floor to compare
// with.
constexpr int32 kFrames = 256;

// The source holds 520 floats, enough for 256 frames at stride 2, with values from -0.5 to about
// 0.49. The driver side has 8 bytes a frame, 2,048 in all, a multiple of the 64-byte alignment as
// aligned_alloc expects. Each instance frees its own block, so use it in place and don't copy it.
struct Buffers {
    std::vector<float> mSource = std::vector<float>(2 * kFrames + 8);
    void* mDriver = std::aligned_alloc(64, 8 * kFrames);
    Buffers() {
        for (std::size_t i = 0; i < mSource.size(); ++i)
            mSource[i] = static_cast<float>(i % 97) / 97.0f - 0.5f;
        std::memset(mDriver, 0, 8 * kFrames);
    }
    ~Buffers() { std::free(mDriver); }
};

// Gives seconds per sample: 256 frames over one million iterations in 0.128 s are 2e9 samples a
// second, inverted to 0.5 ns. Call it after the loop, when the iteration count is final.
void setPerSample(benchmark::State& state, int32 frames) {
    state.counters["per_sample"] = benchmark::Counter(static_cast<double>(frames) * state.iterations(),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A stride of 1 reads a mono buffer, 2 reads one channel of a stereo buffer, and 0 reads the same
// float for every frame. Keep frames within kFrames, which sizes the buffers.
void writeOutput(benchmark::State& state, int32 type, int32 stride, int32 frames) {
    Buffers buffers;
    for (auto _ : state) {
        vnl::preferences::writeAsioSamples(type, buffers.mSource.data(), stride, buffers.mDriver, frames);
        benchmark::DoNotOptimize(buffers.mDriver);
        benchmark::ClobberMemory();
    }
    setPerSample(state, frames);
}

void BM_Memcpy(benchmark::State& state) {
    Buffers buffers;
    for (auto _ : state) {
        std::memcpy(buffers.mDriver, buffers.mSource.data(), kFrames * sizeof(float));
        benchmark::DoNotOptimize(buffers.mDriver);
        benchmark::ClobberMemory();
    }
    setPerSample(state, kFrames);
}
BENCHMARK(BM_Memcpy);

void BM_WriteInt32LsbFastMono(benchmark::State& state) { writeOutput(state, ASIOSTInt32LSB, 1, kFrames); }
void BM_WriteInt32LsbFastStereo(benchmark::State& state) { writeOutput(state, ASIOSTInt32LSB, 2, kFrames); }
void BM_WriteInt32LsbFastConstant(benchmark::State& state) { writeOutput(state, ASIOSTInt32LSB, 0, kFrames); }
// 252 frames is not a multiple of 8, which rules out the fast form.
void BM_WriteInt32LsbSampleBySample(benchmark::State& state) { writeOutput(state, ASIOSTInt32LSB, 1, kFrames - 4); }
void BM_WriteInt32Lsb24Fast(benchmark::State& state) { writeOutput(state, ASIOSTInt32LSB24, 2, kFrames); }
void BM_WriteInt32Msb(benchmark::State& state) { writeOutput(state, ASIOSTInt32MSB, 2, kFrames); }
void BM_WriteInt24Lsb(benchmark::State& state) { writeOutput(state, ASIOSTInt24LSB, 2, kFrames); }
void BM_WriteInt16Lsb(benchmark::State& state) { writeOutput(state, ASIOSTInt16LSB, 2, kFrames); }
void BM_WriteFloat32Lsb(benchmark::State& state) { writeOutput(state, ASIOSTFloat32LSB, 2, kFrames); }
BENCHMARK(BM_WriteInt32LsbFastMono);
BENCHMARK(BM_WriteInt32LsbFastStereo);
BENCHMARK(BM_WriteInt32LsbFastConstant);
BENCHMARK(BM_WriteInt32LsbSampleBySample);
BENCHMARK(BM_WriteInt32Lsb24Fast);
BENCHMARK(BM_WriteInt32Msb);
BENCHMARK(BM_WriteInt24Lsb);
BENCHMARK(BM_WriteInt16Lsb);
BENCHMARK(BM_WriteFloat32Lsb);

// The driver buffer is still zeroed here, so every format converts silence.
void readInput(benchmark::State& state, int32 type) {
    Buffers buffers;
    for (auto _ : state) {
        vnl::preferences::readAsioSamples(type, buffers.mDriver, buffers.mSource.data(), 2, kFrames);
        benchmark::DoNotOptimize(buffers.mSource.data());
        benchmark::ClobberMemory();
    }
    setPerSample(state, kFrames);
}

void BM_ReadInt32Lsb(benchmark::State& state) { readInput(state, ASIOSTInt32LSB); }
void BM_ReadInt24Lsb(benchmark::State& state) { readInput(state, ASIOSTInt24LSB); }
void BM_ReadInt16Lsb(benchmark::State& state) { readInput(state, ASIOSTInt16LSB); }
BENCHMARK(BM_ReadInt32Lsb);
BENCHMARK(BM_ReadInt24Lsb);
BENCHMARK(BM_ReadInt16Lsb);

} // namespace
