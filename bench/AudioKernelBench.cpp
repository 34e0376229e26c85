// Audio-buffer kernels in time per output float, for blocks of 64, 256 and 1024 stereo frames, on both kernel sets
// (the AVX2 row is skipped on a processor without AVX2), beside memcpy of the same bytes and beside the same
// operation as a plain scalar loop that the compiler may not vectorise.

#include "engine/core/port/AudioBuffer.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace {

using engine::AudioBuffer;
using engine::uint32;
namespace ops = engine::AudiobufferOperations;

// Times the engine's audio kernels against plain scalar loops and a memcpy. Each benchmark reads
// its frame count from range(0), fills its buffers through makeFull, repeats one operation on them
// in the timed loop and passes the frame count to countFloats, so the rows compare per float. The
// selected kernel set is state shared between benchmarks: the variants that take a set hold a
// KernelSetScope, which switches first and restores the earlier set at the end.
constexpr int kChannels = 2;
// Upper bound for the registered block sizes: makeFull fills exactly this many frames, so a larger
// Arg would run over samples that were not filled.
constexpr int kMaxFrames = 1024;

#if defined(__clang__)
#define SCALAR_LOOP _Pragma("clang loop vectorize(disable) interleave(disable)")
#define NO_VECTORIZE
#else
#define SCALAR_LOOP
// Here the switch works on a whole function instead of a loop, so it goes on the definition and
// SCALAR_LOOP stays empty.
#define NO_VECTORIZE __attribute__((optimize("no-tree-vectorize")))
#endif

// Buffers come from AudioBuffer::create and must go back through AudioBuffer::destroy, which the
// default deleter of unique_ptr would not call.
struct BufferDeleter {
    void operator()(AudioBuffer* buffer) const { AudioBuffer::destroy(buffer); }
};
using BufferPtr = std::unique_ptr<AudioBuffer, BufferDeleter>;

/// A full buffer of `channels` channels with values in [0.25, 0.75). Each slot gets a different capacity so that
/// the buffers of one benchmark do not start at the same offset modulo 4 KiB: the processor would otherwise stall
/// loads that seem to alias earlier stores (4K aliasing), and the benchmark would measure the heap layout.
BufferPtr makeFull(int channels, int slot) {
    // Slots 1, 2 and 3 give capacities of 1048, 1072 and 1096 frames, so the kMaxFrames frames
    // filled below fit in each.
    BufferPtr buffer(AudioBuffer::create(kMaxFrames + 24 * slot, channels));
    for (int i = 0; i < kMaxFrames * channels; ++i) {
        // The pattern repeats every 97 samples: i = 0 gives 0.25 and i = 96 gives about 0.745.
        buffer->samples()[i] = 0.25f + 0.5f * static_cast<float>(i % 97) / 97.0f;
    }
    // The samples differ from each other, so the buffer must not be marked as holding one constant
    // value.
    buffer->setConstant(false);
    return buffer;
}

/// Switches to `set` for the benchmark's lifetime; the benchmark is skipped when the processor cannot run it.
class KernelSetScope {
public:
    // The current set is saved before the switch is tried, so the destructor has the right set to
    // restore even when the switch is refused.
    KernelSetScope(benchmark::State& state, ops::KernelSet set) : mOriginal(ops::kernelSet()) {
        if (!ops::useKernelSet(set)) {
            // SkipWithError marks the run but does not leave the benchmark function, so callers
            // must test skipped() and return.
            state.SkipWithError("kernel set not available on this processor");
            mSkipped = true;
        }
    }
    ~KernelSetScope() { ops::useKernelSet(mOriginal); }
    bool skipped() const { return mSkipped; }

private:
    ops::KernelSet mOriginal;
    bool mSkipped = false;
};

/// Reports the time per output float.
void countFloats(benchmark::State& state, int frames) {
    // The counter is multiplied by the iterations, divided by the time and then inverted, which
    // leaves seconds per float. With 64 frames an iteration counts 128 floats; 1000 iterations in
    // 12.8 us give 0.1 ns.
    state.counters["per_float"] =
        benchmark::Counter(static_cast<double>(frames) * kChannels,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// `count` is in floats, not frames, so callers pass frames * kChannels.
NO_VECTORIZE void scalarAdd(float* out, const float* a, const float* b, int count) {
    SCALAR_LOOP
    for (int i = 0; i < count; ++i) {
        out[i] = a[i] + b[i];
    }
}

NO_VECTORIZE void scalarMultiplyAddInPlace(float* out, const float* a, const float* b, int count) {
    SCALAR_LOOP
    for (int i = 0; i < count; ++i) {
        // The output accumulates from one iteration to the next. With the values from makeFull
        // each step adds at most about 0.555, so the sum stops growing through rounding by 2^24
        // and never reaches infinity.
        out[i] = out[i] + a[i] * b[i];
    }
}

// Takes frames, not floats, because `s` holds one position per frame that both channels share.
NO_VECTORIZE void scalarCrossfade(float* out, const float* a, const float* s, int frames) {
    SCALAR_LOOP
    for (int f = 0; f < frames; ++f) {
        const float t = s[f];
        // The weights are (t - 1) * u for `a` and -t * u for the old output. t = 0 gives u = -1
        // and weights 1 and 0; t = 1 gives 0 and 1; t = 0.5 gives u = -1.25 and 0.625 for both.
        const float u = t * t - t - 1.0f;
        for (int c = 0; c < kChannels; ++c) {
            float& o = out[f * kChannels + c];
            o = a[f * kChannels + c] * ((t - 1.0f) * u) - o * (t * u);
        }
    }
}

void memcpyBlock(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    BufferPtr a = makeFull(kChannels, 1);
    BufferPtr out = makeFull(kChannels, 2);
    for (auto _ : state) {
        std::memcpy(out->samples(), a->samples(), sizeof(float) * frames * kChannels);
        // Makes the compiler assume that memory is read here, so that it cannot drop the stores of
        // an iteration as dead.
        benchmark::ClobberMemory();
    }
    countFloats(state, frames);
}

void addBuffersKernel(benchmark::State& state, ops::KernelSet set) {
    const KernelSetScope scope(state, set);
    if (scope.skipped()) {
        return;
    }
    const int frames = static_cast<int>(state.range(0));
    BufferPtr a = makeFull(kChannels, 1);
    BufferPtr b = makeFull(kChannels, 2);
    BufferPtr out = makeFull(kChannels, 3);
    for (auto _ : state) {
        // The kernel takes frames, while scalarAdd takes floats for the same block.
        ops::addBuffers(*out, *a, *b, static_cast<uint32>(frames));
        benchmark::ClobberMemory();
    }
    countFloats(state, frames);
}

// Uses the same slots as addBuffersKernel, so both rows work on buffers of equal capacity and
// content.
void addBuffersScalar(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    BufferPtr a = makeFull(kChannels, 1);
    BufferPtr b = makeFull(kChannels, 2);
    BufferPtr out = makeFull(kChannels, 3);
    for (auto _ : state) {
        scalarAdd(out->samples(), a->samples(), b->samples(), frames * kChannels);
        benchmark::ClobberMemory();
    }
    countFloats(state, frames);
}

void multiplyAddInPlaceKernel(benchmark::State& state, ops::KernelSet set) {
    const KernelSetScope scope(state, set);
    if (scope.skipped()) {
        return;
    }
    const int frames = static_cast<int>(state.range(0));
    BufferPtr a = makeFull(kChannels, 1);
    BufferPtr b = makeFull(kChannels, 2);
    BufferPtr out = makeFull(kChannels, 3);
    for (auto _ : state) {
        ops::multiplyAddInPlace(*out, *a, *b, static_cast<uint32>(frames));
        benchmark::ClobberMemory();
    }
    countFloats(state, frames);
}

void multiplyAddInPlaceScalar(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    BufferPtr a = makeFull(kChannels, 1);
    BufferPtr b = makeFull(kChannels, 2);
    BufferPtr out = makeFull(kChannels, 3);
    for (auto _ : state) {
        scalarMultiplyAddInPlace(out->samples(), a->samples(), b->samples(), frames * kChannels);
        benchmark::ClobberMemory();
    }
    countFloats(state, frames);
}

void crossfadeInPlaceKernel(benchmark::State& state, ops::KernelSet set) {
    const KernelSetScope scope(state, set);
    if (scope.skipped()) {
        return;
    }
    const int frames = static_cast<int>(state.range(0));
    BufferPtr a = makeFull(kChannels, 1);
    // One channel only: the fade position is per frame, as in scalarCrossfade.
    BufferPtr s = makeFull(1, 2);
    BufferPtr out = makeFull(kChannels, 3);
    for (auto _ : state) {
        ops::crossfadeInPlace(*out, *a, *s, static_cast<uint32>(frames));
        benchmark::ClobberMemory();
    }
    countFloats(state, frames);
}

void crossfadeInPlaceScalar(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    BufferPtr a = makeFull(kChannels, 1);
    BufferPtr s = makeFull(1, 2);
    BufferPtr out = makeFull(kChannels, 3);
    for (auto _ : state) {
        scalarCrossfade(out->samples(), a->samples(), s->samples(), frames);
        benchmark::ClobberMemory();
    }
    countFloats(state, frames);
}

// Takes no kernel set and opens no scope, so it runs with whichever set is selected at that point.
void sinKernel(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    BufferPtr a = makeFull(kChannels, 1);
    BufferPtr out = makeFull(kChannels, 2);
    for (auto _ : state) {
        ops::sin(*out, *a, static_cast<uint32>(frames));
        benchmark::ClobberMemory();
    }
    countFloats(state, frames);
}

} // namespace

BENCHMARK(memcpyBlock)->Arg(64)->Arg(256)->Arg(1024);
// The captured name becomes part of the benchmark's name, and the last argument is passed on as
// `set`.
BENCHMARK_CAPTURE(addBuffersKernel, sse2, ops::KernelSet::Sse2)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK_CAPTURE(addBuffersKernel, avx2, ops::KernelSet::Avx2)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(addBuffersScalar)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK_CAPTURE(multiplyAddInPlaceKernel, sse2, ops::KernelSet::Sse2)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK_CAPTURE(multiplyAddInPlaceKernel, avx2, ops::KernelSet::Avx2)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(multiplyAddInPlaceScalar)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK_CAPTURE(crossfadeInPlaceKernel, sse2, ops::KernelSet::Sse2)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK_CAPTURE(crossfadeInPlaceKernel, avx2, ops::KernelSet::Avx2)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(crossfadeInPlaceScalar)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(sinKernel)->Arg(64)->Arg(256)->Arg(1024);
