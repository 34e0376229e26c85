// Allocate/free pairs per second: the small-block pools beside malloc/free, with 1, 4 and 8 threads. The pairs
// run back to back (the thread caches' fast path) and in bursts of 256 allocations followed by their frees (more
// than a cache holds, so the shared bitmaps take part).

#include "base/core/BlockPool.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using base::core::BlockPool;

/// The pools exist before any benchmark thread starts.
const bool kPoolsReady = [] {
    BlockPool::initializeAll();
    return true;
}();

void poolAllocateFree(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        void* block = BlockPool::allocate(size);
        benchmark::DoNotOptimize(block);
        BlockPool::free(size, block);
    }
    state.SetItemsProcessed(state.iterations());
}

void mallocFree(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        void* block = std::malloc(size);
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
    state.SetItemsProcessed(state.iterations());
}

constexpr int kBurst = 256;

void poolBurst(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    void* blocks[kBurst];
    for (auto _ : state) {
        for (void*& block : blocks) {
            block = BlockPool::allocate(size);
        }
        benchmark::DoNotOptimize(blocks);
        for (void* block : blocks) {
            BlockPool::free(size, block);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}

void mallocBurst(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    void* blocks[kBurst];
    for (auto _ : state) {
        for (void*& block : blocks) {
            block = std::malloc(size);
        }
        benchmark::DoNotOptimize(blocks);
        for (void* block : blocks) {
            std::free(block);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}

BENCHMARK(poolAllocateFree)->Arg(24)->Arg(112)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(mallocFree)->Arg(24)->Arg(112)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(poolBurst)->Arg(24)->Arg(112)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(mallocBurst)->Arg(24)->Arg(112)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

} // namespace
