#include "base/core/ThreadPool.h"

#include "base/core/FlushDenormalsGuard.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "base/core/Semaphore.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <latch>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace base::core {
namespace {

/// The system's name of the calling thread.
std::string currentThreadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

/// What a task saw on the worker that ran it.
struct WorkerView {
    std::string name;
    int32 index;
    uint32 controlRegister;
    /// Whether a result below the normal range came out as 0.
    bool flushedResult;
    /// Whether a denormal input compared as 0.
    bool denormalInputIsZero;
};

/// Looks at every worker once: each task waits until all have started, so no worker takes two of them.
std::vector<WorkerView> viewEveryWorker(ThreadPool& pool) {
    const int32 count = pool.getNumberOfWorkers();
    std::latch started(count);
    std::mutex mutex;
    std::vector<WorkerView> views;
    for (int32 i = 0; i < count; ++i) {
        pool.post(new ThreadPool::FunctionTask([&] {
            volatile float smallestNormal = std::numeric_limits<float>::min();
            volatile float half = 0.5f;
            volatile float denormal = std::bit_cast<float>(1u);
            WorkerView view{currentThreadName(), ThreadPool::currentWorkerIndex(), FlushDenormalsGuard::readRegister(),
                            smallestNormal * half == 0.0f, !(denormal > 0.0f)};
            {
                std::lock_guard lock(mutex);
                views.push_back(view);
            }
            started.arrive_and_wait();
        }));
    }
    pool.waitForTasks();
    return views;
}

struct NamingCase {
    const char* pool;
    int32 workers;
    std::vector<std::string> names;
};

TEST(ThreadPoolTest, WorkersAreNamedAfterTheirPoolAndNumberedFromOne) {
    const std::vector<NamingCase> cases = {
        {"audio", 3, {"audio-1", "audio-2", "audio-3"}},
        {"pool", 0, {"pool-1"}},
        {"pool", -2, {"pool-1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pool + std::string(" with ") + std::to_string(c.workers));
        ThreadPool pool(c.pool, c.workers, Thread::kDefaultPriority);
        ASSERT_EQ(pool.getNumberOfWorkers(), static_cast<int32>(c.names.size()));
        std::vector<WorkerView> views = viewEveryWorker(pool);
        std::sort(views.begin(), views.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
        ASSERT_EQ(views.size(), c.names.size());
        for (size_t i = 0; i < views.size(); ++i) {
            EXPECT_EQ(views[i].index, static_cast<int32>(i));
            EXPECT_EQ(views[i].name, c.names[i]);
        }
    }
}

TEST(ThreadPoolTest, EveryWorkerFlushesDenormals) {
    const uint32 callerRegister = FlushDenormalsGuard::readRegister();
    ThreadPool pool("audio", 4, Thread::kDefaultPriority);
    for (const WorkerView& view : viewEveryWorker(pool)) {
        SCOPED_TRACE(view.name);
        EXPECT_EQ(view.controlRegister & FlushDenormalsGuard::kFlagMask, FlushDenormalsGuard::kFlagMask);
        EXPECT_EQ(view.controlRegister & FlushDenormalsGuard::kExceptionMasks, FlushDenormalsGuard::kExceptionMasks);
        EXPECT_EQ(view.controlRegister & FlushDenormalsGuard::kRoundingBits, 0u);
        EXPECT_TRUE(view.flushedResult);
        EXPECT_TRUE(view.denormalInputIsZero);
    }
    // The pool changes its workers only.
    EXPECT_EQ(FlushDenormalsGuard::readRegister(), callerRegister);
}

TEST(ThreadPoolTest, FlushDenormalsGuardRestoresTheRegister) {
    const uint32 original = FlushDenormalsGuard::readRegister();
    // Round towards zero: the guard must clear it while enabled and bring it back afterwards.
    const uint32 unusual = (original & ~FlushDenormalsGuard::kFlagMask) | 0x6000u;
    FlushDenormalsGuard::writeRegister(unusual);
    {
        FlushDenormalsGuard guard;
        EXPECT_EQ(guard.getSaved(), 0u);
        guard.restore(); // not enabled: must not write the initial 0
        EXPECT_EQ(FlushDenormalsGuard::readRegister(), unusual);
        guard.enable();
        EXPECT_EQ(guard.getSaved(), unusual);
        const uint32 set = FlushDenormalsGuard::readRegister();
        EXPECT_EQ(set, (unusual | 0x9FC0u) & ~0x6000u);
        guard.restore();
        EXPECT_EQ(FlushDenormalsGuard::readRegister(), unusual);
        guard.enable();
    }
    EXPECT_EQ(FlushDenormalsGuard::readRegister(), unusual);
    FlushDenormalsGuard::writeRegister(original);
}

TEST(ThreadPoolTest, WaitForTasksReturnsWhenEveryTaskHasRun) {
    ThreadPool pool("wait", 4, Thread::kDefaultPriority);
    pool.waitForTasks(); // idle: returns at once
    std::atomic<int32> runs{0};
    for (int32 i = 0; i < 1000; ++i)
        pool.post(new ThreadPool::FunctionTask([&] { runs.fetch_add(1); }));
    pool.waitForTasksCounted();
    EXPECT_EQ(runs.load(), 1000);
    EXPECT_EQ(pool.getWaitCount(), 1);
}

/// Page faults the calling thread has taken so far.
long threadPageFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

TEST(ThreadPoolTest, APoolMadeAfterAnotherEndedTakesOverItsQueue) {
    // A new queue is 16 MB that its constructor writes, some 4,096 page faults; one taken over costs none. The pool
    // taking it runs its tasks as a pool with a queue of its own does, however far the first pool moved through it.
    std::atomic<int32> runs{0};
    {
        ThreadPool first("first", 2, Thread::kDefaultPriority);
        for (int32 i = 0; i < 3000; ++i)
            first.post(new ThreadPool::FunctionTask([&] { runs.fetch_add(1); }));
        first.waitForTasks();
    }
    const long before = threadPageFaults();
    ThreadPool second("second", 2, Thread::kDefaultPriority);
    const long faults = threadPageFaults() - before;
    EXPECT_LT(faults, 512) << "page faults making the second pool";
    for (int32 i = 0; i < 3000; ++i)
        second.post(new ThreadPool::FunctionTask([&] { runs.fetch_add(1); }));
    second.waitForTasks();
    EXPECT_EQ(runs.load(), 6000);
}

/// Counts its runs and its destruction; run() answers `dropAfterRun`.
class CountingTask : public ThreadPool::Task {
public:
    CountingTask(std::atomic<int32>& runs, std::atomic<int32>& destroyed, bool dropAfterRun)
        : mRuns(runs), mDestroyed(destroyed), mDropAfterRun(dropAfterRun) {}
    ~CountingTask() override { mDestroyed.fetch_add(1); }
    bool run() override {
        mRuns.fetch_add(1);
        return mDropAfterRun;
    }

private:
    std::atomic<int32>& mRuns;
    std::atomic<int32>& mDestroyed;
    bool mDropAfterRun;
};

/// One way of handing 200 tasks to a pool.
struct PostingCase {
    const char* name;
    void (*postAll)(ThreadPool& pool, std::vector<ThreadPool::Task*>& tasks);
};

TEST(ThreadPoolTest, EveryPostingPathRunsEachTaskOnceAndDropsIt) {
    const std::vector<PostingCase> cases = {
        {"post",
         [](ThreadPool& pool, std::vector<ThreadPool::Task*>& tasks) {
             for (auto* task : tasks)
                 pool.post(task);
         }},
        {"batch",
         [](ThreadPool& pool, std::vector<ThreadPool::Task*>& tasks) {
             ThreadPool::Batch batch(pool);
             for (size_t i = 0; i < tasks.size(); ++i) {
                 batch.post(tasks[i]);
                 if (i == 50)
                     batch.flush();
             }
         }},
        {"without waking",
         [](ThreadPool& pool, std::vector<ThreadPool::Task*>& tasks) {
             for (auto* task : tasks)
                 pool.postWithoutWaking(task, true);
             pool.wakeWorkers(static_cast<int32>(tasks.size()));
         }},
    };
    for (const bool realtime : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (realtime ? ", real-time pool" : ""));
            std::atomic<int32> runs{0};
            std::atomic<int32> destroyed{0};
            ThreadPool pool("paths", 3, Thread::kDefaultPriority, realtime);
            std::vector<ThreadPool::Task*> tasks;
            for (int32 i = 0; i < 200; ++i)
                tasks.push_back(new CountingTask(runs, destroyed, true));
            // The workers of a real-time pool must not free: handles here keep the last reference.
            std::vector<SmartPtr<ThreadPool::Task>> handles;
            if (realtime)
                handles.assign(tasks.begin(), tasks.end());
            c.postAll(pool, tasks);
            pool.waitForTasks();
            EXPECT_EQ(runs.load(), 200);
            EXPECT_EQ(destroyed.load(), realtime ? 0 : 200);
            handles.clear();
            EXPECT_EQ(destroyed.load(), 200);
        }
    }
}

TEST(ThreadPoolTest, TaskAnsweringFalseStaysWithItsPoster) {
    std::atomic<int32> runs{0};
    std::atomic<int32> destroyed{0};
    ThreadPool pool("keep", 2, Thread::kDefaultPriority);
    SmartPtr<CountingTask> task = new CountingTask(runs, destroyed, false);
    pool.postWithoutWaking(task.get(), false);
    pool.wakeWorkers(1);
    pool.waitForTasks();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(destroyed.load(), 0);
    EXPECT_EQ(task->getRefCount(), 1);
}

TEST(ThreadPoolTest, DestructorRunsEveryQueuedTask) {
    for (const bool realtime : {false, true}) {
        SCOPED_TRACE(realtime ? "real-time pool" : "pool");
        std::atomic<int32> runs{0};
        // Posted again and again; the handle keeps the last reference off the workers.
        SmartPtr<ThreadPool::Task> task = new ThreadPool::FunctionTask([&] { runs.fetch_add(1); });
        {
            ThreadPool pool("drain", 2, Thread::kDefaultPriority, realtime);
            for (int32 i = 0; i < 500; ++i)
                pool.post(task.get());
            // Tasks nobody woke a worker for must not keep the destructor from joining.
            for (int32 i = 0; i < 10; ++i)
                pool.postWithoutWaking(task.get(), true);
        }
        EXPECT_EQ(runs.load(), 510);
        EXPECT_EQ(task->getRefCount(), 1);
    }
}

TEST(ThreadPoolTest, NoWakeIsLostWhileWorkersGoFromPollingToSleep) {
    // Gaps of many lengths land posts on workers that are still awake, that are about to sleep and that sleep; a
    // lost wake leaves a task queued with every worker asleep, and the wait below runs out.
    const int32 gapsMicros[] = {0, 5, 30, 45, 50, 55, 70, 200, 1500};
    for (const bool realtime : {false, true}) {
        SCOPED_TRACE(realtime ? "real-time pool" : "pool");
        Semaphore ran;
        // Made before the pool, so its last reference goes after the workers have left.
        SmartPtr<ThreadPool::Task> task = new ThreadPool::FunctionTask([&] { ran.release(1); });
        ThreadPool pool("gaps", 3, Thread::kDefaultPriority, realtime);
        int32 round = 0;
        for (int32 repeat = 0; repeat < 20; ++repeat) {
            for (const int32 gap : gapsMicros) {
                std::this_thread::sleep_for(std::chrono::microseconds(gap));
                // One task, as many as workers, and more than that; one wake each or all wakes at once.
                const int32 tasks = 1 + round % 5;
                if (round++ % 2 == 0) {
                    for (int32 i = 0; i < tasks; ++i)
                        pool.post(task.get());
                } else {
                    for (int32 i = 0; i < tasks; ++i)
                        pool.postWithoutWaking(task.get(), true);
                    pool.wakeWorkers(tasks);
                }
                for (int32 i = 0; i < tasks; ++i)
                    ASSERT_TRUE(ran.tryAcquire(30.0)) << "a task was never run after a gap of " << gap << " us";
            }
        }
    }
}

/// The pool's workers that are not asleep: running or waiting for a processor (state R in /proc).
int32 wakefulWorkers(const std::string& pool) {
    int32 count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream commFile(entry.path() / "comm");
        std::string comm;
        std::getline(commFile, comm);
        if (comm.rfind(pool + "-", 0) != 0)
            continue;
        std::ifstream statFile(entry.path() / "stat");
        std::string stat;
        std::getline(statFile, stat);
        const size_t end = stat.rfind(')');
        if (end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'R')
            ++count;
    }
    return count;
}

/// Waits (up to half a minute) until none of the pool's workers is awake; false when some still are.
bool workersFallAsleep(const std::string& pool) {
    for (int32 i = 0; i < 3000; ++i) {
        if (wakefulWorkers(pool) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

/// Idle workers of a real-time pool of the given priority kind end up asleep, also while a task stays pending.
void expectIdleWorkersFallAsleep(uint8 priority) {
    std::atomic<int32> runs{0};
    Semaphore gate;
    std::atomic<bool> held{false};
    // Made before the pool, so their last references go after the workers have left.
    SmartPtr<ThreadPool::Task> count = new ThreadPool::FunctionTask([&] { runs.fetch_add(1); });
    SmartPtr<ThreadPool::Task> hold = new ThreadPool::FunctionTask([&] {
        held.store(true);
        gate.acquire();
    });
    ThreadPool pool("poller", 3, priority, true);
    for (int32 i = 0; i < 30; ++i)
        pool.post(count.get());
    pool.waitForTasks();
    EXPECT_EQ(runs.load(), 30);
    EXPECT_TRUE(workersFallAsleep("poller")) << "idle workers stayed awake";

    // A task that stays pending keeps no other worker awake: short tasks posted with it wake workers that then
    // sleep again.
    pool.post(hold.get());
    pool.post(count.get());
    pool.post(count.get());
    while (!held.load() || runs.load() < 32)
        std::this_thread::yield();
    EXPECT_TRUE(workersFallAsleep("poller")) << "idle workers stayed awake while a task was pending";
    gate.release(1);
    pool.waitForTasks();
}

TEST(ThreadPoolTest, IdleWorkersOfARealtimePoolFallAsleep) {
    // Under either scheduler (SCHED_FIFO where the system grants it), also while a task stays pending.
    for (const uint8 priority : {Thread::kDefaultPriority, uint8{1}}) {
        SCOPED_TRACE("priority kind " + std::to_string(priority));
        expectIdleWorkersFallAsleep(priority);
    }
}

/// Processor time of the calling process's threads other than the calling one, in nanoseconds.
int64 otherThreadsCpuNanos() {
    timespec process{};
    timespec thread{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &process);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread);
    return (process.tv_sec - thread.tv_sec) * 1'000'000'000LL + (process.tv_nsec - thread.tv_nsec);
}

/// Processor time the workers of a pool spend per group, a group every 200 us, in nanoseconds: one task alone or,
/// with `held`, three quick tasks while a fourth of the same group waits a millisecond before it ends.
int64 workerCpuNanosPerGroup(uint8 priority, bool realtime, bool held) {
    std::atomic<int32> runs{0};
    Semaphore gate;
    SmartPtr<ThreadPool::Task> count = new ThreadPool::FunctionTask([&] { runs.fetch_add(1); });
    SmartPtr<ThreadPool::Task> hold = new ThreadPool::FunctionTask([&] { gate.acquire(); });
    ThreadPool pool("sleeper", 4, priority, realtime);
    EXPECT_TRUE(workersFallAsleep("sleeper"));
    constexpr int32 kGroups = 300;
    const int32 quick = held ? 3 : 1;
    const int64 before = otherThreadsCpuNanos();
    for (int32 i = 0; i < kGroups; ++i) {
        if (held)
            pool.post(hold.get());
        for (int32 t = 0; t < quick; ++t)
            pool.post(count.get());
        if (held) {
            while (runs.load() < (i + 1) * quick)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            gate.release(1);
        }
        pool.waitForTasks();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const int64 perGroup = (otherThreadsCpuNanos() - before) / kGroups;
    EXPECT_EQ(runs.load(), kGroups * quick);
    return perGroup;
}

TEST(ThreadPoolTest, IdleWorkersSleepOnceTheirGroupIsDone) {
    // A worker whose task is done sleeps at once, under either scheduler, also while another task of its group
    // still runs. The price of a wake-up and a sleep is measured in the run on a pool made for ordinary work; a
    // worker that polled for more work while the group was under way would add a polling window each time: with a
    // task held, three idle workers of 50 us each. The margin is a good part of that, so that a loaded machine's
    // noise does not pass for it; the fewest nanoseconds of two runs is the cost without what load added.
    constexpr int64 kMarginNanos = 60'000;
    const auto leastOfTwo = [](uint8 priority, bool realtime, bool held) {
        return std::min(workerCpuNanosPerGroup(priority, realtime, held),
                        workerCpuNanosPerGroup(priority, realtime, held));
    };
    for (const bool held : {false, true}) {
        for (const uint8 priority : {Thread::kDefaultPriority, uint8{1}}) {
            SCOPED_TRACE(std::string(held ? "a task held, " : "one task, ") + "priority kind " +
                         std::to_string(priority));
            const int64 ordinary = leastOfTwo(priority, false, held);
            const int64 realtime = leastOfTwo(priority, true, held);
            EXPECT_LT(realtime, ordinary + kMarginNanos)
                << "workers poll while their group is under way (" << ordinary << " ns per group on an ordinary pool)";
        }
    }
}

/// Runs `tasks` tasks, each on a worker of its own (each waits until all have started), and waits for them.
void runOnDistinctWorkers(ThreadPool& pool, int32 tasks) {
    std::latch started(tasks);
    for (int32 i = 0; i < tasks; ++i)
        pool.post(new ThreadPool::FunctionTask([&] { started.arrive_and_wait(); }));
    pool.waitForTasks();
}

/// Waits (up to half a minute) until `spinning` workers of the pool spin and the others sleep; false if never.
bool settlesAt(const ThreadPool& pool, int32 spinning) {
    for (int32 i = 0; i < 30000; ++i) {
        if (pool.getSpinningWorkers() == spinning && pool.getSleepingWorkers() == pool.getNumberOfWorkers() - spinning)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

/// Three workers: none, two or all kept awake, each for longer than any preemption.
struct AwakeCase {
    const char* name;
    uint64 awakeNanos;
    int32 keptWorkers;
};
constexpr AwakeCase kAwakeCases[] = {
    {"played live", 0, 0},
    {"two of three kept awake", 60'000'000'000, 2},
    {"all kept awake", 60'000'000'000, 3},
};

TEST(ThreadPoolTest, WorkersKeptAwakeTakeTheNextWakeWithoutASystemCall) {
    // Once every worker has run a task, the idle ones kept awake spin for the next group (as many as allowed, the
    // rest sleep) and its wakes find them without releasing a sleeper; workers not kept awake sleep at once, and
    // the next group wakes a sleeper. The times kept awake outlast any preemption; the pool's end stops the spin.
    for (const AwakeCase& test : kAwakeCases) {
        SCOPED_TRACE(test.name);
        ThreadPool pool("awake", 3, Thread::kDefaultPriority);
        ASSERT_TRUE(settlesAt(pool, 0));
        pool.keepAwakeFor(test.awakeNanos, test.keptWorkers);
        runOnDistinctWorkers(pool, 3);
        ASSERT_TRUE(settlesAt(pool, test.keptWorkers))
            << pool.getSpinningWorkers() << " spinning, " << pool.getSleepingWorkers() << " asleep";
        const int64 sleeperWakes = pool.getSleeperWakes();
        runOnDistinctWorkers(pool, std::max(test.keptWorkers, 1));
        EXPECT_EQ(pool.getSleeperWakes() != sleeperWakes, test.keptWorkers == 0);
    }
}

TEST(ThreadPoolTest, WorkersKeptAwakeSleepOnceTheirTimeIsUp) {
    ThreadPool pool("awake", 3, Thread::kDefaultPriority);
    pool.keepAwakeFor(20'000'000, 3);
    runOnDistinctWorkers(pool, 3);
    EXPECT_TRUE(settlesAt(pool, 0)) << pool.getSpinningWorkers() << " still spinning";
    EXPECT_TRUE(workersFallAsleep("awake")) << "workers stayed awake";
}

TEST(ThreadPoolTest, AWorkerParkedWhileOthersAreKeptAwakeNapsThroughEveryExtensionOfTheTime) {
    // An offline render extends a short time kept awake after every block: the worker past those kept awake
    // naps kParkNanos at a time instead of waking each time the time in force runs out, and still works once it is up.
    constexpr uint64 kAwakeNanos = 300'000;
    constexpr auto kExtending = std::chrono::milliseconds(200);
    ThreadPool pool("park", 3, Thread::kDefaultPriority);
    pool.keepAwakeFor(kAwakeNanos, 2);
    runOnDistinctWorkers(pool, 3);
    const int64 before = pool.getParkWaits();
    const auto end = std::chrono::steady_clock::now() + kExtending;
    while (std::chrono::steady_clock::now() < end) {
        pool.keepAwakeFor(kAwakeNanos, 2);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    const int64 waits = pool.getParkWaits() - before;
    // Woken each time the time in force ran out, it waited some 600 times.
    EXPECT_LE(waits, 2 * (kExtending / std::chrono::nanoseconds(ThreadPool::kParkNanos)) + 2) << waits << " waits";
    runOnDistinctWorkers(pool, 3);
    EXPECT_TRUE(settlesAt(pool, 0)) << pool.getSpinningWorkers() << " still spinning";
}

/// A task that records how often it ran and on which worker.
struct HandRecord {
    std::atomic<int32> runs{0};
    std::atomic<int32> worker{-1};
};

ThreadPool::Task* recordingTask(HandRecord& record) {
    return new ThreadPool::FunctionTask([&record] {
        record.worker.store(ThreadPool::currentWorkerIndex());
        record.runs.fetch_add(1);
    });
}

TEST(ThreadPoolTest, OnlyAWorkerSpinningForAWakeTakesATaskHandedToItAndRunsItItself) {
    // Settled, the workers kept awake spin and the others sleep or park: a task handed to each worker goes to those
    // spinning, which run it themselves without a wake; the others refuse it, and it waits in the queue for a wake.
    // A spinning worker keeps its slot open even while the system preempts it, so the split is exact.
    for (const AwakeCase& test : kAwakeCases) {
        SCOPED_TRACE(test.name);
        ThreadPool pool("hand", 3, Thread::kDefaultPriority);
        pool.keepAwakeFor(test.awakeNanos, test.keptWorkers);
        runOnDistinctWorkers(pool, 3);
        ASSERT_TRUE(settlesAt(pool, test.keptWorkers))
            << pool.getSpinningWorkers() << " spinning, " << pool.getSleepingWorkers() << " asleep";
        HandRecord records[3];
        int32 handed = 0;
        bool wasHanded[3] = {};
        for (int32 worker = 0; worker < 3; ++worker) {
            wasHanded[worker] = pool.handOrPost(worker, recordingTask(records[worker]));
            handed += wasHanded[worker] ? 1 : 0;
        }
        EXPECT_EQ(handed, test.keptWorkers);
        pool.wakeWorkers(3 - handed);
        pool.waitForTasks();
        EXPECT_EQ(pool.getHandedRuns(), handed);
        for (int32 worker = 0; worker < 3; ++worker) {
            EXPECT_EQ(records[worker].runs.load(), 1) << "task of worker " << worker;
            if (wasHanded[worker]) {
                EXPECT_EQ(records[worker].worker.load(), worker) << "a handed task ran on another worker";
            }
        }
        pool.keepAwakeFor(0, 0);
    }
}

TEST(ThreadPoolTest, AWorkerKeptAwakeButBusyRefusesAHandOffAndTheTaskRunsFromTheQueue) {
    // A handed task would wait behind what its worker runs, while other workers spin idle: a worker takes hand-offs
    // only while it spins. The refused task is queued and runs once a worker is woken for it, also when the pool
    // ends first.
    for (const bool poolEnds : {false, true}) {
        SCOPED_TRACE(poolEnds ? "the pool ends" : "a worker is woken");
        HandRecord second;
        auto pool = std::make_unique<ThreadPool>("busy", 2, Thread::kDefaultPriority);
        pool->keepAwakeFor(60'000'000'000, 2);
        runOnDistinctWorkers(*pool, 2);
        ASSERT_TRUE(settlesAt(*pool, 2));
        std::atomic<bool> started{false};
        std::atomic<bool> release{false};
        // Released however the test ends, before the pool's end waits for the busy task.
        struct Release {
            std::atomic<bool>& flag;
            ~Release() { flag.store(true); }
        } releaseAtEnd{release};
        const bool handed = pool->handOrPost(0, new ThreadPool::FunctionTask([&] {
            started.store(true);
            while (!release.load())
                std::this_thread::yield();
        }));
        ASSERT_TRUE(handed) << "refused by a worker spinning for a wake";
        while (!started.load())
            std::this_thread::yield();
        EXPECT_FALSE(pool->handOrPost(0, recordingTask(second))) << "taken by a busy worker";
        if (poolEnds) {
            std::thread releaser([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                release.store(true);
            });
            pool.reset();
            releaser.join();
        } else {
            // The other worker takes it while the first is still busy.
            pool->wakeWorkers(1);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (second.runs.load() == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            EXPECT_EQ(second.worker.load(), 1);
            release.store(true);
            pool->waitForTasks();
        }
        EXPECT_EQ(second.runs.load(), 1);
    }
}

TEST(ThreadPoolTest, HandedAndQueuedTasksEachRunOnceWhateverTheWorkersAreDoing) {
    // Hand-offs race every change of a worker's state: times kept awake that run out within microseconds (a worker
    // closes its slot as a task comes, and parks or sleeps after running it), workers past those kept awake parking,
    // rounds of random length, and pools ended while workers spin with tasks just handed to them. Every task runs
    // exactly once, a handed one on its worker, and the destructor runs every task posted before it. Handed together
    // (handOrPostAll), the tasks a round refused are those it counts queued, and the pool's workers took exactly
    // the others.
    struct Case {
        const char* name;
        int32 workers;
        int32 keptWorkers;
        uint64 awakeNanos;
        bool together = false;
    };
    constexpr uint64 kMinute = 60'000'000'000;
    const Case cases[] = {
        {"one worker kept awake", 1, 1, kMinute},
        {"two workers, one kept awake for moments", 2, 1, 20'000},
        {"five workers, all kept awake for moments", 5, 5, 5'000},
        {"eight workers, seven kept awake", 8, 7, kMinute},
        {"eight workers, seven kept awake for moments", 8, 7, 20'000},
        {"eight workers played live", 8, 0, 0},
        {"one worker kept awake, handed together", 1, 1, kMinute, true},
        {"two workers, one kept awake for moments, handed together", 2, 1, 20'000, true},
        {"five workers, all kept awake for moments, handed together", 5, 5, 5'000, true},
        {"eight workers, seven kept awake, handed together", 8, 7, kMinute, true},
        {"eight workers, seven kept awake for moments, handed together", 8, 7, 20'000, true},
        {"eight workers played live, handed together", 8, 0, 0, true},
    };
    constexpr int32 kRounds = 200;
    std::mt19937 random(21);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<HandRecord> records(static_cast<size_t>(kRounds * test.workers));
        std::vector<bool> handed(records.size());
        std::vector<int32> target(records.size());
        auto pool = std::make_unique<ThreadPool>("stress", test.workers, Thread::kDefaultPriority);
        size_t next = 0;
        int64 handedTogether = 0;
        int64 queuedTogether = 0;
        // The tasks handed together that this pool's workers took: checked once they have all run.
        const auto checkHandedRuns = [&] {
            if (!test.together)
                return;
            pool->waitForTasks();
            ASSERT_EQ(pool->getHandedRuns(), handedTogether);
            handedTogether = 0;
        };
        for (int32 round = 0; round < kRounds; ++round) {
            pool->keepAwakeFor(test.awakeNanos, test.keptWorkers);
            int32 queued = 0;
            const int32 first = static_cast<int32>(random() % static_cast<uint32>(test.workers));
            if (test.together) {
                std::vector<int32> workers(static_cast<size_t>(test.workers));
                std::vector<ThreadPool::Task*> tasks(workers.size());
                for (int32 i = 0; i < test.workers; ++i) {
                    target[next + static_cast<size_t>(i)] = workers[static_cast<size_t>(i)] = (first + i) % test.workers;
                    tasks[static_cast<size_t>(i)] = recordingTask(records[next + static_cast<size_t>(i)]);
                }
                next += workers.size();
                queued = pool->handOrPostAll(workers.data(), tasks.data(), test.workers);
                ASSERT_GE(queued, 0);
                ASSERT_LE(queued, test.workers);
                handedTogether += test.workers - queued;
                queuedTogether += queued;
            } else {
                for (int32 i = 0; i < test.workers; ++i, ++next) {
                    target[next] = (first + i) % test.workers;
                    handed[next] = pool->handOrPost(target[next], recordingTask(records[next]));
                    if (!handed[next])
                        ++queued;
                    if (random() % 4 == 0)
                        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30));
                }
            }
            pool->wakeWorkers(queued);
            switch (random() % 8) {
            case 0:
                // Ended while its workers spin, with what was just handed to them not yet run; the next pool takes
                // over its queue.
                checkHandedRuns();
                pool.reset();
                pool = std::make_unique<ThreadPool>("stress", test.workers, Thread::kDefaultPriority);
                break;
            case 1:
                pool->waitForTasks();
                break;
            default:
                ThreadPool::spinFor(random() % 50'000, [] { return false; });
                break;
            }
        }
        checkHandedRuns();
        pool.reset();
        int64 elsewhere = 0;
        for (size_t i = 0; i < records.size(); ++i) {
            ASSERT_EQ(records[i].runs.load(), 1) << "task " << i << (handed[i] ? ", handed" : ", queued");
            if (handed[i]) {
                ASSERT_EQ(records[i].worker.load(), target[i]) << "handed task " << i << " ran on another worker";
            }
            elsewhere += records[i].worker.load() != target[i] ? 1 : 0;
        }
        if (test.together) {
            EXPECT_LE(elsewhere, queuedTogether) << "a task handed together ran on another worker";
        }
    }
}

TEST(ThreadPoolTest, KeepingAwakeAtLeastRewritesTheTimeOnlyWhenLessThanHalfOfItIsLeftOrTheWorkersDiffer) {
    // Every helper of an offline block refreshes the time kept awake as it leaves; each rewrite takes the line the
    // spinning workers wait on from all of them, so it is left as it is while at least half the time remains.
    constexpr uint64 kHour = 3'600'000'000'000;
    ThreadPool pool("at least", 2, Thread::kDefaultPriority);
    struct Case {
        const char* name;
        uint64 inForce;
        int32 workersInForce;
        int32 workers;
        bool rewritten;
    };
    const Case cases[] = {
        {"all of it left", kHour, 1, 1, false},
        {"just over half left", kHour / 2 + kHour / 100, 1, 1, false},
        {"just under half left", kHour / 2 - kHour / 100, 1, 1, true},
        {"none left", 0, 1, 1, true},
        {"more workers asked", kHour, 1, 2, true},
        {"fewer workers asked", kHour, 2, 1, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        pool.keepAwakeFor(test.inForce, test.workersInForce);
        const uint64 before = pool.getAwakeUntil();
        const uint64 asked = getTimeNanos(false);
        pool.keepAwakeAtLeast(kHour, test.workers);
        if (test.rewritten) {
            EXPECT_GE(pool.getAwakeUntil(), asked + kHour);
            EXPECT_EQ(pool.getMaxAwakeWorkers(), test.workers);
        } else {
            EXPECT_EQ(pool.getAwakeUntil(), before);
            EXPECT_EQ(pool.getMaxAwakeWorkers(), test.workersInForce);
        }
    }
    pool.keepAwakeFor(0, 0);
}

/// Calls `method` from a MethodTask.
struct MethodTarget {
    std::atomic<int32> calls{0};
    void call() { calls.fetch_add(1); }
};

TEST(ThreadPoolTest, MethodTaskCallsItsMethod) {
    MethodTarget target;
    {
        ThreadPool pool("method", 2, Thread::kDefaultPriority);
        for (int32 i = 0; i < 5; ++i)
            pool.post(new ThreadPool::MethodTask<MethodTarget, &MethodTarget::call>(&target));
        pool.waitForTasks();
    }
    EXPECT_EQ(target.calls.load(), 5);
}

TEST(ThreadPoolTest, SpinForEndsOnTheClockHoweverLongAPollTakes) {
    // A poll that takes 200 us stands for a pause a hypervisor intercepts: a spin of 1 us ends after the first
    // clock reading, not after a count of polls.
    int polls = 0;
    const bool done = ThreadPool::spinFor(1'000, [&polls] {
        ++polls;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return false;
    });
    EXPECT_FALSE(done);
    EXPECT_LE(polls, 9);

    polls = 0;
    EXPECT_TRUE(ThreadPool::spinFor(1'000'000'000, [&polls] { return ++polls == 3; }));
    EXPECT_EQ(polls, 3) << "the spin ends as soon as its condition holds";
}

TEST(ThreadPoolTest, IsEarlierAllowsForWrappingStamps) {
    constexpr uint64 half = uint64{1} << 63;
    constexpr uint64 top = std::numeric_limits<uint64>::max();
    const struct {
        uint64 a, b;
        bool earlier;
    } cases[] = {
        {1, 2, true},     {2, 1, false},    {5, 5, false},        {top, 0, true},      {0, top, false},
        {0, half, false}, {half, 0, false}, {0, half + 1, false}, {half + 1, 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThreadPool::isEarlier(c.a, c.b), c.earlier) << c.a << " vs " << c.b;
}

TEST(ThreadPoolTest, ThreadsOutsideAPoolHaveWorkerIndexZero) {
    EXPECT_EQ(ThreadPool::currentWorkerIndex(), 0);
}

TEST(ThreadPoolTest, PostingFromARealtimeThreadAllocatesNothing) {
    std::atomic<int32> runs{0};
    std::atomic<int32> destroyed{0};
    ThreadPool pool("rt", 2, Thread::kDefaultPriority);
    std::vector<SmartPtr<CountingTask>> tasks;
    for (int32 i = 0; i < 64; ++i)
        tasks.emplace_back(new CountingTask(runs, destroyed, true));
    // A thread that never posted before, marked real-time from its start: its first post needs no heap either.
    std::thread poster([&] {
        RealtimeScope realtime;
        for (int32 i = 0; i < 32; ++i)
            pool.post(tasks[static_cast<size_t>(i)].get());
        ThreadPool::Batch batch(pool);
        for (int32 i = 32; i < 64; ++i)
            batch.post(tasks[static_cast<size_t>(i)].get());
    });
    poster.join();
    pool.waitForTasks();
    EXPECT_EQ(runs.load(), 64);
    EXPECT_EQ(destroyed.load(), 0); // the handles here still hold every task
}

} // namespace
} // namespace base::core
