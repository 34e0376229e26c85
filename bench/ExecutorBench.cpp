// Parallel component executor: the fixed price of one fork/join block with components that do nothing, on pools
// of 1, 4 and 14 workers, and 64 such components on the calling thread alone beside the same on 14 workers (too
// small to share: the executor should stay within a few microseconds of the serial run), and the same 64 as a node
// runs a block too small to share, deciding first and running them alone without the executor. Besides the mean, the
// counters give the median and the 99th percentile of single blocks (a real-time budget is set by the slow
// blocks, not the average). Last, what starting and ending a block costs on workers kept awake, as an offline
// render keeps them, with the share of helpers handed straight to their workers. And how often a component that
// splits its work after the block's roots finds a worker still lingering to take a part (a count load can deny, so
// no test demands it).

#include "base/core/Thread.h"
#include "bench/ExecutorRuleSwitch.h"
#include "base/core/ThreadPool.h"
#include "engine/core/core/ParallelComponentExecutor.h"
#include "engine/core/core/ProcessContext.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace engine;

/// A component without dependencies whose callback does nothing.
class EmptyComponent final : public ExecutableComponent {
public:
    const ProcessCallback& executableCallback() const override { return mCallback; }
    int32 dependencyCount() const override { return static_cast<int32>(mDependencies.size()); }
    const ExecutableComponent* dependency(int32 index) const override {
        return mDependencies[static_cast<size_t>(index)];
    }
    void process(ProcessContext& context) { benchmark::DoNotOptimize(&context); }

    ProcessCallback mCallback = ProcessCallback::bind<&EmptyComponent::process>(this);
    std::vector<const ExecutableComponent*> mDependencies;
};

/// The value below which `fraction` of the sorted samples lie.
double percentile(std::vector<double>& samples, double fraction) {
    if (samples.empty()) {
        return 0.0;
    }
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
    return samples[index];
}

/// Runs `block` once per iteration; sets the median and 99th percentile block time.
template <typename Block> void timeBlocks(benchmark::State& state, Block&& block) {
    std::vector<double> samples;
    samples.reserve(1 << 20);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        block();
        const auto end = std::chrono::steady_clock::now();
        if (samples.size() < samples.capacity()) {
            samples.push_back(std::chrono::duration<double, std::nano>(end - start).count());
        }
    }
    state.counters["p50_ns"] = percentile(samples, 0.50);
    state.counters["p99_ns"] = percentile(samples, 0.99);
}

/// Runs one block of every component per iteration on `executor`; sets the median and 99th percentile block time.
void timeBlocks(benchmark::State& state, ParallelComponentExecutor& executor,
                const std::vector<std::unique_ptr<EmptyComponent>>& components) {
    ProcessContext context;
    timeBlocks(state, [&] {
        for (const auto& component : components) {
            executor.add(component.get(), context);
        }
        executor.execute();
    });
}

/// One iteration: one block of range(0) + 1 independent empty components (one per worker and one for the caller),
/// then, with range(1) set, a final component depending on all of them (a join inside the block).
void executorForkJoin(benchmark::State& state) {
    ApplyComponentTaskPool::instance();
    const auto workers = static_cast<int32>(state.range(0));
    base::core::ThreadPool pool("bench", workers, base::core::Thread::kDefaultPriority);
    std::vector<std::unique_ptr<EmptyComponent>> components;
    for (int32 i = 0; i <= workers; ++i) {
        components.push_back(std::make_unique<EmptyComponent>());
    }
    if (state.range(1) != 0) {
        auto join = std::make_unique<EmptyComponent>();
        for (auto& component : components) {
            join->mDependencies.push_back(component.get());
        }
        components.push_back(std::move(join));
    }
    ParallelComponentExecutor executor(&pool);
    timeBlocks(state, executor, components);
    pool.waitForTasks();
    state.SetLabel(state.range(1) != 0 ? "fork, join component" : "fork only");
}
BENCHMARK(executorForkJoin)->ArgsProduct({{1, 4, 14}, {0, 1}})->UseRealTime()->MinTime(0.5);

/// A component without dependencies that spins for a fixed time.
class BusyComponent final : public ExecutableComponent {
public:
    explicit BusyComponent(std::chrono::nanoseconds busy) : mBusy(busy) {}
    const ProcessCallback& executableCallback() const override { return mCallback; }
    int32 dependencyCount() const override { return 0; }
    const ExecutableComponent* dependency(int32) const override { return nullptr; }
    void process(ProcessContext&) {
        const auto end = std::chrono::steady_clock::now() + mBusy;
        while (std::chrono::steady_clock::now() < end) {
        }
    }

    std::chrono::nanoseconds mBusy;
    ProcessCallback mCallback = ProcessCallback::bind<&BusyComponent::process>(this);
};

/// One iteration: one block of one 10 us component per seat, on range(0) workers of which all but one are kept
/// awake beforehand, as an offline render keeps them between its blocks. The block's time past 10 us is what starting
/// helpers on spinning workers and ending the block cost, the wait for the last helper to start included.
void executorKeptAwake(benchmark::State& state) {
    ApplyComponentTaskPool::instance();
    const auto workers = static_cast<int32>(state.range(0));
    base::core::ThreadPool pool("bench", workers, base::core::Thread::kDefaultPriority);
    std::vector<std::unique_ptr<BusyComponent>> components;
    for (int32 i = 0; i < workers; ++i) {
        components.push_back(std::make_unique<BusyComponent>(std::chrono::microseconds(10)));
    }
    ParallelComponentExecutor executor(&pool);
    ProcessContext context;
    const base::core::int64 handedBefore = pool.getHandedRuns();
    timeBlocks(state, [&] {
        pool.keepAwakeFor(ParallelComponentExecutor::kOfflineAwakeNanos, workers - 1);
        // Shared in full, as an offline render shares its blocks, with the seats the last block's workers held.
        ParallelComponentExecutor::CostHistory costs = executor.costHistory();
        costs.mLast = ParallelComponentExecutor::kUnknownCost;
        executor.setCostHistory(costs);
        for (const auto& component : components) {
            executor.add(component.get(), context);
        }
        executor.execute();
    });
    pool.keepAwakeFor(0, 0);
    pool.waitForTasks();
    // Helpers handed straight to their seat's worker, per helper posted (the rest went through the queue).
    state.counters["handed"] = static_cast<double>(pool.getHandedRuns() - handedBefore) /
                               static_cast<double>(std::max<int64_t>(1, state.iterations() * (workers - 1)));
    state.SetLabel("one 10 us component per seat, workers kept awake");
}
BENCHMARK(executorKeptAwake)->Arg(2)->Arg(8)->UseRealTime()->MinTime(0.5);

/// One iteration: one block of 64 independent empty components, with no pool (range(0) = 0) or on range(0) workers.
void executorSmallChildren(benchmark::State& state) {
    ApplyComponentTaskPool::instance();
    const auto workers = static_cast<int32>(state.range(0));
    std::unique_ptr<base::core::ThreadPool> pool;
    if (workers > 0) {
        pool = std::make_unique<base::core::ThreadPool>("bench", workers, base::core::Thread::kDefaultPriority);
    }
    std::vector<std::unique_ptr<EmptyComponent>> components;
    for (int32 i = 0; i < 64; ++i) {
        components.push_back(std::make_unique<EmptyComponent>());
    }
    ParallelComponentExecutor executor(pool.get());
    timeBlocks(state, executor, components);
    if (pool) {
        pool->waitForTasks();
    }
    state.SetLabel(workers > 0 ? "64 empty components on the pool" : "64 empty components serially");
}
BENCHMARK(executorSmallChildren)->Arg(0)->Arg(14)->UseRealTime()->MinTime(0.5);

/// One iteration: the same 64 components on 14 workers as a node runs a block the executor would not share: the
/// executor's decision first, then, without building the block, the components in order on the calling thread,
/// their cost added to the history (the first block, its cost unknown, goes to the executor).
void executorSmallChildrenAlone(benchmark::State& state) {
    ApplyComponentTaskPool::instance();
    base::core::ThreadPool pool("bench", 14, base::core::Thread::kDefaultPriority);
    std::vector<std::unique_ptr<EmptyComponent>> components;
    for (int32 i = 0; i < 64; ++i) {
        components.push_back(std::make_unique<EmptyComponent>());
    }
    ParallelComponentExecutor executor(&pool);
    ParallelComponentExecutor::CostHistory costs;
    ProcessContext context;
    struct Run {
        std::vector<std::unique_ptr<EmptyComponent>>* components;
        ProcessContext* context;
    } run{&components, &context};
    int64_t alone = 0;
    timeBlocks(state, [&] {
        if (ParallelComponentExecutor::blockHelpers(costs, &pool, context) == 0) {
            ParallelComponentExecutor::runAlone(
                costs,
                [](void* target) {
                    auto* block = static_cast<Run*>(target);
                    for (const auto& component : *block->components) {
                        component->executableCallback().invoke(*block->context);
                    }
                },
                &run);
            ++alone;
            return;
        }
        executor.setCostHistory(costs);
        for (const auto& component : components) {
            executor.add(component.get(), context);
        }
        executor.execute();
        costs = executor.costHistory();
    });
    state.counters["alone"] =
        static_cast<double>(alone) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
    pool.waitForTasks();
    state.SetLabel("64 empty components, decided first and run alone");
}
BENCHMARK(executorSmallChildrenAlone)->UseRealTime()->MinTime(0.5);

/// A component waiting for `mDependencies` that splits its work into eight parts of 20 us each; records whether a
/// part ran on a thread other than its own.
class SplittingComponent final : public ExecutableComponent {
public:
    static constexpr int32 kParts = 8;

    const ProcessCallback& executableCallback() const override { return mCallback; }
    int32 dependencyCount() const override { return static_cast<int32>(mDependencies.size()); }
    const ExecutableComponent* dependency(int32 index) const override {
        return mDependencies[static_cast<size_t>(index)];
    }
    void process(ProcessContext&) {
        mSplitter = std::this_thread::get_id();
        mHelped.store(false);
        ParallelComponentExecutor::runParts(kParts, &SplittingComponent::runPart, this);
    }

    static void runPart(void* target, int32, int32) noexcept {
        auto& component = *static_cast<SplittingComponent*>(target);
        if (std::this_thread::get_id() != component.mSplitter) {
            component.mHelped.store(true);
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
        while (std::chrono::steady_clock::now() < end) {
        }
    }

    std::thread::id mSplitter;
    std::atomic<bool> mHelped{false};
    std::vector<const ExecutableComponent*> mDependencies;
    ProcessCallback mCallback = ProcessCallback::bind<&SplittingComponent::process>(this);
};

/// One iteration: one block of six 300 us roots on a pool of four workers, then a component waiting for all of them
/// that splits its work. The threads that ran out of roots linger for parts; "helped" is the share of blocks in
/// which a part ran on one of them rather than all on the thread that split.
void executorSplitHelped(benchmark::State& state) {
    ApplyComponentTaskPool::instance();
    base::core::ThreadPool pool("bench", 4, base::core::Thread::kDefaultPriority);
    std::vector<std::unique_ptr<BusyComponent>> roots;
    SplittingComponent splitting;
    for (int32 i = 0; i < 6; ++i) {
        roots.push_back(std::make_unique<BusyComponent>(std::chrono::microseconds(300)));
        splitting.mDependencies.push_back(roots.back().get());
    }
    ParallelComponentExecutor executor(&pool);
    ProcessContext context;
    int64_t helped = 0;
    timeBlocks(state, [&] {
        for (const auto& root : roots) {
            executor.add(root.get(), context);
        }
        executor.add(&splitting, context);
        executor.setCostHistory({});
        executor.execute();
        helped += splitting.mHelped.load() ? 1 : 0;
    });
    pool.waitForTasks();
    state.counters["helped"] =
        static_cast<double>(helped) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
    state.SetLabel("six 300 us roots, then a split into eight 20 us parts");
}
BENCHMARK(executorSplitHelped)->UseRealTime()->MinTime(0.5);

} // namespace
