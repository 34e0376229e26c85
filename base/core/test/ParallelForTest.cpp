#include "base/core/ParallelFor.h"

#include "base/core/RealtimeAllocationTrap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <latch>
#include <new>
#include <thread>
#include <vector>

namespace base::core {
namespace {

/// Counts the calls per index.
struct IndexCounter {
    explicit IndexCounter(uint32 count) : hits(count) {}
    void visit(int32 index) { hits[static_cast<size_t>(index)].fetch_add(1); }
    int32 total() const {
        int32 sum = 0;
        for (const auto& hit : hits)
            sum += hit.load();
        return sum;
    }
    std::vector<std::atomic<int32>> hits;
};

using CounterFor = ThreadPool::ParallelFor<IndexCounter, &IndexCounter::visit>;

/// Every index was visited exactly once.
void expectEachIndexOnce(const IndexCounter& counter) {
    for (size_t i = 0; i < counter.hits.size(); ++i)
        EXPECT_EQ(counter.hits[i].load(), 1) << "index " << i;
}

TEST(ParallelForTest, EveryIndexRunsOnceAndTheSemaphoreIsReleasedOnce) {
    const struct {
        uint32 count;
        int32 workers;
        bool realtime;
    } cases[] = {{100, 4, false}, {0, 4, false},     {1, 4, false},    {3, 14, false}, {1000, 14, false},
                 {50, 1, false},  {500, 200, false}, {1000, 14, true}, {64, 8, true},  {3, 4, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " on " + std::to_string(c.workers) + (c.realtime ? " real-time" : ""));
        ThreadPool pool("for", c.workers, Thread::kDefaultPriority, c.realtime);
        IndexCounter counter(c.count);
        Semaphore done;
        CounterFor parallel(&counter, &done);
        parallel.execute(pool, c.count);
        expectEachIndexOnce(counter);
        EXPECT_FALSE(done.tryAcquire(0)); // released once, and execute took that count
        pool.waitForTasks();              // every copy has been counted out of the pool too
    }
}

TEST(ParallelForTest, OneObjectCanBeExecutedAgain) {
    ThreadPool pool("again", 4, Thread::kDefaultPriority);
    IndexCounter counter(64);
    Semaphore done;
    CounterFor parallel(&counter, &done);
    for (int32 round = 1; round <= 200; ++round)
        parallel.execute(pool, 64);
    for (const auto& hit : counter.hits)
        ASSERT_EQ(hit.load(), 200);
}

TEST(ParallelForTest, CopiesDequeuedLateNeverFindTheObjectGone) {
    // Every worker is held, so the caller does all the work alone while three copies wait in the queue. The object
    // is destroyed and overwritten as soon as execute returns, so that must not happen before they have run.
    ThreadPool pool("late", 4, Thread::kDefaultPriority);
    std::latch held(4);
    Semaphore gate;
    for (int32 i = 0; i < 4; ++i) {
        pool.post(new ThreadPool::FunctionTask([&] {
            held.count_down();
            gate.acquire();
        }));
    }
    held.wait();

    IndexCounter counter(64);
    Semaphore done;
    alignas(CounterFor) unsigned char storage[sizeof(CounterFor)];
    auto* parallel = new (storage) CounterFor(&counter, &done);
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        parallel->execute(pool, 64);
        parallel->~CounterFor();
        std::memset(storage, 0xA5, sizeof storage);
        returned.store(true);
    });
    while (counter.total() < 64)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned.load()) << "execute returned while copies were still queued";

    gate.release(4);
    caller.join();
    EXPECT_TRUE(returned.load());
    pool.waitForTasks();
    expectEachIndexOnce(counter);
}

/// Holds every worker of a pool until release().
struct HeldWorkers {
    HeldWorkers(ThreadPool& pool, int32 workers) : held(workers) {
        for (int32 i = 0; i < workers; ++i) {
            pool.post(new ThreadPool::FunctionTask([this] {
                held.count_down();
                gate.acquire();
            }));
        }
        held.wait();
    }
    void release(int32 workers) { gate.release(workers); }
    std::latch held;
    Semaphore gate;
};

TEST(ParallelForTest, ExecuteDoesNotWaitForCopiesNoWorkerTook) {
    // With every worker held the caller does each range alone and returns; the copies left in the queue run once
    // the workers are free, some of them while later ranges are under way, and must neither take an index of a
    // finished range nor one that another thread took.
    ThreadPool pool("quick", 4, Thread::kDefaultPriority);
    HeldWorkers workers(pool, 4);
    IndexCounter counter(64);
    Semaphore done;
    CounterFor parallel(&counter, &done);
    for (int32 round = 1; round <= 5; ++round) {
        parallel.execute(pool, 64);
        ASSERT_EQ(counter.total(), 64 * round);
    }
    workers.release(4);
    for (int32 round = 6; round <= 300; ++round)
        parallel.execute(pool, 64);
    pool.waitForTasks();
    for (const auto& hit : counter.hits)
        ASSERT_EQ(hit.load(), 300);
    EXPECT_FALSE(done.tryAcquire(0));
}

TEST(ParallelForTest, AWorkerOfThePoolCanExecuteOnIt) {
    // The other worker is held, so the copy queued for it can only run later; the worker that calls finishes the
    // range itself.
    ThreadPool pool("inner", 2, Thread::kDefaultPriority);
    HeldWorkers other(pool, 1);
    IndexCounter counter(32);
    Semaphore done;
    CounterFor parallel(&counter, &done);
    std::atomic<bool> finished{false};
    pool.post(new ThreadPool::FunctionTask([&] {
        parallel.execute(pool, 32);
        finished.store(true);
    }));
    for (int32 i = 0; i < 2000 && !finished.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(finished.load());
    expectEachIndexOnce(counter);
    other.release(1);
    pool.waitForTasks();
}

/// Adds index + 1 to a sum.
struct Summer {
    std::atomic<int64> sum{0};
    void add(int32 index) { sum.fetch_add(index + 1); }
};

TEST(ParallelForTest, ManyCallersShareOnePool) {
    // Short-lived objects on the callers' stacks: a copy touching one after its execute returned would corrupt
    // another round or crash.
    constexpr int32 kCallers = 4;
    constexpr int32 kRounds = 500;
    constexpr uint32 kCount = 32;
    for (const bool realtime : {false, true}) {
        SCOPED_TRACE(realtime ? "real-time pool" : "pool");
        ThreadPool pool("shared", 4, Thread::kDefaultPriority, realtime);
        std::atomic<int32> wrongSums{0};
        std::vector<std::thread> callers;
        for (int32 c = 0; c < kCallers; ++c) {
            callers.emplace_back([&] {
                Semaphore done;
                for (int32 round = 0; round < kRounds; ++round) {
                    Summer summer;
                    ThreadPool::ParallelFor<Summer, &Summer::add> parallel(&summer, &done);
                    parallel.execute(pool, kCount);
                    if (summer.sum.load() != int64{kCount} * (kCount + 1) / 2)
                        wrongSums.fetch_add(1);
                }
            });
        }
        for (auto& caller : callers)
            caller.join();
        EXPECT_EQ(wrongSums.load(), 0);
        pool.waitForTasks();
    }
}

TEST(ParallelForTest, ExecuteOnARealtimeThreadAllocatesNothing) {
    ThreadPool pool("rt", 4, Thread::kDefaultPriority);
    IndexCounter counter(256);
    Semaphore done;
    CounterFor parallel(&counter, &done);
    IndexCounter warmUp(4);
    CounterFor(&warmUp, &done).execute(pool, 4); // registers this thread with the queue
    {
        RealtimeScope realtime;
        parallel.execute(pool, 256);
    }
    expectEachIndexOnce(counter);
}

} // namespace
} // namespace base::core
