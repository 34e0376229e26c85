// How much faster this machine runs an offline render's kind of block on all the cores the process may use than on
// one, with no engine code in it: the ceiling bench/render_scale.py --floor prints beside a render's own speed-up.
// - A block is one share of pure arithmetic (no memory traffic) per core, some 24 us each, as 256 plain tracks cost on
//   one core about 190 us a block split eight ways.
// - "alone": the calling thread runs every share of a block itself while the other threads sleep, as a render bound
//   to one core does;
// - "shared": every thread runs one share and the block ends when the last has, the others spinning for the next
//   block in between, as a render's awake workers do; it runs at the pace of the slowest processor.
// The two alternate in runs of kBlocksPerRun blocks over the window, so both see the same state of the machine; the
// counters are their mean block times and "speedup", the ratio of the sums.

#include "base/core/Clock.h"

#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using base::core::int64;

constexpr int kBlocksPerRun = 100;
constexpr int kStepsPerShare = 19000;

int64 now() {
    return static_cast<int64>(base::core::getTimeNanos(false));
}

/// One share: four independent multiply-add chains, so a processor runs it at its full rate from its registers.
void runShare() {
    uint64_t a = 1, b = 3, c = 5, d = 7;
    for (int step = 0; step < kStepsPerShare; ++step) {
        a = a * 6364136223846793005ULL + 1;
        b = b * 6364136223846793005ULL + 3;
        c = c * 6364136223846793005ULL + 5;
        d = d * 6364136223846793005ULL + 7;
    }
    benchmark::DoNotOptimize(a ^ b ^ c ^ d);
}

/// The helpers of the shared blocks: each sleeps while the caller runs blocks alone and spins between shared ones.
class SharedBlocks {
public:
    explicit SharedBlocks(int helpers) {
        for (int i = 0; i < helpers; ++i)
            mThreads.emplace_back([this] { help(); });
    }

    ~SharedBlocks() {
        mStop.store(true);
        setAwake(true);
        for (std::thread& thread : mThreads)
            thread.join();
    }

    void setAwake(bool awake) {
        mAwake.store(awake);
        mAwake.notify_all();
    }

    /// One block: every helper and the caller run one share; returns once all have.
    void run() {
        mDone.store(0, std::memory_order_relaxed);
        mBlock.fetch_add(1, std::memory_order_release);
        runShare();
        const int helpers = static_cast<int>(mThreads.size());
        while (mDone.load(std::memory_order_acquire) < helpers) {
        }
    }

private:
    void help() {
        int64 seen = 0;
        while (true) {
            mAwake.wait(false);
            if (mStop.load())
                return;
            const int64 block = mBlock.load(std::memory_order_acquire);
            if (block == seen)
                continue;
            seen = block;
            runShare();
            mDone.fetch_add(1, std::memory_order_acq_rel);
        }
    }

    std::atomic<bool> mStop{false};
    std::atomic<bool> mAwake{false};
    alignas(64) std::atomic<int64> mBlock{0};
    alignas(64) std::atomic<int> mDone{0};
    std::vector<std::thread> mThreads;
};

int usableCores() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(1, CPU_COUNT(&set)) : 1;
}

/// One iteration: alternating alone and shared runs for state.range(0) seconds.
void renderSpeedupFloor(benchmark::State& state) {
    const int cores = usableCores();
    const int64 window = state.range(0) * 1000000000LL;
    for (auto _ : state) {
        SharedBlocks shared(cores - 1);
        int64 aloneNanos = 0;
        int64 sharedNanos = 0;
        int64 runs = 0;
        const int64 start = now();
        while (now() - start < window) {
            int64 begin = now();
            for (int block = 0; block < kBlocksPerRun; ++block) {
                for (int share = 0; share < cores; ++share)
                    runShare();
            }
            aloneNanos += now() - begin;
            shared.setAwake(true);
            begin = now();
            for (int block = 0; block < kBlocksPerRun; ++block)
                shared.run();
            sharedNanos += now() - begin;
            shared.setAwake(false);
            ++runs;
        }
        const double blocks = static_cast<double>(runs * kBlocksPerRun);
        state.counters["cores"] = cores;
        state.counters["alone_us"] = static_cast<double>(aloneNanos) * 1e-3 / blocks;
        state.counters["shared_us"] = static_cast<double>(sharedNanos) * 1e-3 / blocks;
        state.counters["speedup"] = static_cast<double>(aloneNanos) / static_cast<double>(std::max<int64>(1, sharedNanos));
        state.SetIterationTime(static_cast<double>(now() - start) * 1e-9);
    }
    state.SetLabel("a block of pure arithmetic on every usable core against on one");
}
BENCHMARK(renderSpeedupFloor)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
