// Thread pool costs: how long a posted task takes to reach a sleeping worker and report back, and what one
// ParallelFor over 14 workers costs when the method does nothing (the fixed price of going parallel).

#include "base/core/ParallelFor.h"
#include "base/core/Semaphore.h"
#include "base/core/ThreadPool.h"

#include <benchmark/benchmark.h>

namespace {

using namespace base::core;

/// Releases a semaphore; kept by the benchmark, so nothing is allocated per iteration.
class SignalTask : public ThreadPool::Task {
public:
    explicit SignalTask(Semaphore& done) : mDone(done) {}
    bool run() override {
        mDone.release(1);
        return false;
    }

private:
    Semaphore& mDone;
};

/// One iteration: post to an idle pool and wait until the worker has run the task.
void threadPoolWakeLatency(benchmark::State& state) {
    ThreadPool pool("bench", static_cast<int32>(state.range(0)), Thread::kDefaultPriority);
    Semaphore done;
    SignalTask task(done);
    for (auto _ : state) {
        pool.postWithoutWaking(&task, false);
        pool.wakeWorkers(1);
        done.acquire();
    }
    pool.waitForTasks();
    state.SetLabel("post to run and back");
}
BENCHMARK(threadPoolWakeLatency)->Arg(1)->Arg(4)->UseRealTime();

/// A method that does nothing.
struct NoWork {
    void visit(int32 index) { benchmark::DoNotOptimize(index); }
};

/// One iteration: one ParallelFor of `range(0)` indices over a pool of 14 workers.
void parallelForOverhead(benchmark::State& state) {
    ThreadPool pool("bench", 14, Thread::kDefaultPriority);
    NoWork target;
    Semaphore done;
    ThreadPool::ParallelFor<NoWork, &NoWork::visit> parallel(&target, &done);
    const auto count = static_cast<uint32>(state.range(0));
    for (auto _ : state)
        parallel.execute(pool, count);
    state.SetLabel("14 workers, no work");
}
BENCHMARK(parallelForOverhead)->Arg(1)->Arg(14)->Arg(1024)->UseRealTime();

} // namespace
