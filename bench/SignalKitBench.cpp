// The signal kit's vector functions against the C library on the same data, its real FFT of order 13 beside raw
// FFTW running the same estimated plans on the same aligned arrays, and the helpers around it.
//
// The kit's library defines PLATFORM_SIGNAL_KIT_LINKED for the programs that link it; a build that does not link
// this program to it compiles no benchmark here.

#ifdef PLATFORM_SIGNAL_KIT_LINKED

#include "platform/signal-kit/AlignedMemory.h"
#include "platform/signal-kit/RealFftPlan.h"
#include "platform/signal-kit/UniformRandom.h"
#include "platform/signal-kit/VectorMath.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <vector>

namespace {

using namespace signalkit;

constexpr int kLength = 1024;

std::vector<float> inputs(float low, float high) {
    std::vector<float> values(kLength);
    std::uint32_t state = 1;
    fillUniform(values.data(), kLength, low, high, state);
    return values;
}

using KitFunction = void (*)(const float*, float*, int, Accuracy) noexcept;

/// One kit function at one accuracy on one kernel set.
void kit(benchmark::State& state, KitFunction function, float low, float high, Accuracy accuracy, KernelSet set) {
    const KernelSet original = kernelSet();
    if (!useKernelSet(set)) {
        state.SkipWithError("kernel set not available on this processor");
        return;
    }
    const std::vector<float> source = inputs(low, high);
    std::vector<float> destination(kLength);
    for (auto _ : state) {
        function(source.data(), destination.data(), kLength, accuracy);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    useKernelSet(original);
    state.SetItemsProcessed(state.iterations() * kLength);
}

/// The C library's single-precision function over the same data.
template <float (*Function)(float)> void libmLoop(benchmark::State& state, float low, float high) {
    const std::vector<float> source = inputs(low, high);
    std::vector<float> destination(kLength);
    for (auto _ : state) {
        for (int i = 0; i < kLength; ++i) {
            destination[i] = Function(source[i]);
        }
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kLength);
}

float sinF(float x) {
    return std::sin(x);
}
float tanF(float x) {
    return std::tan(x);
}
float expF(float x) {
    return std::exp(x);
}
float log10F(float x) {
    return std::log10(x);
}
float tanhF(float x) {
    return std::tanh(x);
}

void libmSin(benchmark::State& state, float low, float high) {
    libmLoop<sinF>(state, low, high);
}
void libmTan(benchmark::State& state, float low, float high) {
    libmLoop<tanF>(state, low, high);
}
void libmExp(benchmark::State& state, float low, float high) {
    libmLoop<expF>(state, low, high);
}
void libmLog10(benchmark::State& state, float low, float high) {
    libmLoop<log10F>(state, low, high);
}
void libmTanh(benchmark::State& state, float low, float high) {
    libmLoop<tanhF>(state, low, high);
}

#define KIT_CASES(name, function, low, high)                                                                           \
    BENCHMARK_CAPTURE(kit, name##_bits21_sse2, function, low, high, Accuracy::Bits21, KernelSet::Sse2);                \
    BENCHMARK_CAPTURE(kit, name##_bits24_sse2, function, low, high, Accuracy::Bits24, KernelSet::Sse2);                \
    BENCHMARK_CAPTURE(kit, name##_bits21_avx2, function, low, high, Accuracy::Bits21, KernelSet::Avx2);                \
    BENCHMARK_CAPTURE(kit, name##_bits24_avx2, function, low, high, Accuracy::Bits24, KernelSet::Avx2)

KIT_CASES(sin, vectorSin, -10.0f, 10.0f);
BENCHMARK_CAPTURE(libmSin, sin, -10.0f, 10.0f);
KIT_CASES(tan, vectorTan, -1.5f, 1.5f);
BENCHMARK_CAPTURE(libmTan, tan, -1.5f, 1.5f);
KIT_CASES(exp, vectorExp, -20.0f, 20.0f);
BENCHMARK_CAPTURE(libmExp, exp, -20.0f, 20.0f);
KIT_CASES(log10, vectorLog10, 1e-6f, 1e3f);
BENCHMARK_CAPTURE(libmLog10, log10, 1e-6f, 1e3f);
KIT_CASES(tanh, vectorTanh, -5.0f, 5.0f);
BENCHMARK_CAPTURE(libmTanh, tanh, -5.0f, 5.0f);

/// Forward into Perm and back, order 13 (the filter bank's transform).
void fftOrder13ForwardInverse(benchmark::State& state) {
    RealFftPlan plan(13, FftScaling::InverseByN);
    std::vector<float> signal(plan.size()), spectrum(plan.size());
    std::uint32_t seed = 3;
    fillUniform(signal.data(), plan.size(), -1.0f, 1.0f, seed);
    for (auto _ : state) {
        plan.forwardToPerm(signal.data(), spectrum.data());
        plan.inverseFromPerm(spectrum.data(), signal.data());
        benchmark::DoNotOptimize(signal.data());
    }
    state.SetItemsProcessed(state.iterations() * plan.size());
}
BENCHMARK(fftOrder13ForwardInverse);

/// The same on arrays with FFTW's alignment (allocateFloats), which the kit transforms where they are.
void fftOrder13ForwardInverseAligned(benchmark::State& state) {
    RealFftPlan plan(13, FftScaling::InverseByN);
    float* signal = allocateFloats(static_cast<std::size_t>(plan.size()));
    float* spectrum = allocateFloats(static_cast<std::size_t>(plan.size()));
    std::uint32_t seed = 3;
    fillUniform(signal, plan.size(), -1.0f, 1.0f, seed);
    for (auto _ : state) {
        plan.forwardToPerm(signal, spectrum);
        plan.inverseFromPerm(spectrum, signal);
        benchmark::DoNotOptimize(signal);
    }
    freeAligned(signal);
    freeAligned(spectrum);
    state.SetItemsProcessed(state.iterations() * plan.size());
}
BENCHMARK(fftOrder13ForwardInverseAligned);

/// The anchor: FFTW's own estimated real plans of order 13, forward and inverse on aligned arrays, unscaled and in
/// FFTW's own layout (no copies; the inverse destroys the spectrum, which the next forward rewrites).
void fftOrder13RawFftw(benchmark::State& state) {
    constexpr int size = 1 << 13;
    float* signal = allocateFloats(size);
    float* spectrum = allocateFloats(size + 2);
    std::uint32_t seed = 3;
    fillUniform(signal, size, -1.0f, 1.0f, seed);
    auto* bins = reinterpret_cast<fftwf_complex*>(spectrum);
    fftwf_plan forward = fftwf_plan_dft_r2c_1d(size, signal, bins, FFTW_ESTIMATE);
    fftwf_plan inverse = fftwf_plan_dft_c2r_1d(size, bins, signal, FFTW_ESTIMATE);
    for (auto _ : state) {
        fftwf_execute(forward);
        fftwf_execute(inverse);
        benchmark::DoNotOptimize(signal);
    }
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
    freeAligned(signal);
    freeAligned(spectrum);
    state.SetItemsProcessed(state.iterations() * size);
}
BENCHMARK(fftOrder13RawFftw);

/// One band of the filter bank: spectrum product and inverse, order 13.
void fftOrder13MultiplyInverse(benchmark::State& state) {
    RealFftPlan plan(13, FftScaling::InverseByN);
    std::vector<float> a(plan.size()), b(plan.size()), out(plan.size());
    std::uint32_t seed = 4;
    fillUniform(a.data(), plan.size(), -1.0f, 1.0f, seed);
    fillUniform(b.data(), plan.size(), -1.0f, 1.0f, seed);
    for (auto _ : state) {
        multiplyPermSpectra(a.data(), b.data(), out.data(), plan.size());
        plan.inverseFromPerm(out.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(fftOrder13MultiplyInverse);

/// Making and destroying a plan of order 13 (off the audio thread).
void planOrder13(benchmark::State& state) {
    for (auto _ : state) {
        RealFftPlan plan(13, FftScaling::InverseByN);
        benchmark::DoNotOptimize(&plan);
    }
}
BENCHMARK(planOrder13);

/// Dither-sized draws: two 2048-float vectors per block.
void uniformRandom(benchmark::State& state) {
    std::vector<float> values(2048);
    std::uint32_t seed = 9;
    for (auto _ : state) {
        fillUniform(values.data(), 2048, -1.0f, 1.0f, seed);
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * 2048);
}
BENCHMARK(uniformRandom);

} // namespace

#endif
