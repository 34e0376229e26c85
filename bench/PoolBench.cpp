// Allocate/free pairs per second: the small-block pools beside malloc/free, with 1, 4 and 8 threads.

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

BENCHMARK(poolAllocateFree)->Arg(24)->Arg(112)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(mallocFree)->Arg(24)->Arg(112)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

} // namespace
