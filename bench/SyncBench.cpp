// Synchronisation costs: a semaphore round trip between two threads (what a hand-over to another thread costs),
// and reading the two clocks.

#include "base/core/Clock.h"
#include "base/core/Mutex.h"
#include "base/core/Semaphore.h"
#include "base/core/SpinLock.h"
#include "base/core/Thread.h"

#include <benchmark/benchmark.h>

#include <atomic>

namespace {

using namespace base::core;

/// One iteration: release the partner's semaphore and wait for it to release ours.
void semaphorePingPong(benchmark::State& state) {
    Semaphore ping;
    Semaphore pong;
    std::atomic<bool> stop{false};
    SmartPtr<Thread> partner = new LambdaThread(
        [&] {
            for (;;) {
                ping.acquire();
                if (stop.load())
                    return;
                pong.release(1);
            }
        },
        "Pong", Thread::kDefaultPriority);
    partner->start();
    for (auto _ : state) {
        ping.release(1);
        pong.acquire();
    }
    stop = true;
    ping.release(1);
    partner.reset();
    state.SetLabel("round trip");
}
BENCHMARK(semaphorePingPong)->UseRealTime();

/// An uncontended lock and unlock of each lock kind.
void mutexLockUnlock(benchmark::State& state) {
    Mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        mutex.unlock();
    }
}
BENCHMARK(mutexLockUnlock);

void spinLockLockUnlock(benchmark::State& state) {
    SpinLock lock;
    for (auto _ : state) {
        lock.lock();
        lock.unlock();
    }
}
BENCHMARK(spinLockLockUnlock);

/// One reading of the monotonic clock (false) or the wall clock (true).
void timeNanos(benchmark::State& state) {
    const bool wallClock = state.range(0) != 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(getTimeNanos(wallClock));
    state.SetLabel(wallClock ? "wall clock" : "monotonic");
}
BENCHMARK(timeNanos)->Arg(0)->Arg(1);

} // namespace
