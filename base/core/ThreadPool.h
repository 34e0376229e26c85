#pragma once

// ThreadPool: a fixed set of named workers running short tasks taken from a lock-free queue.
//
// Aims: real-time threads hand work to the pool without locks or heap use (up to 1,048,576 queued tasks), and
// parallel parts of the audio graph run across the workers with one ParallelFor (see ParallelFor.h). Every worker
// runs under FlushDenormalsGuard for its whole life, so tasks may rely on denormals being flushed.
//
// Notes: tasks run in no particular order and each posted task runs on exactly one worker. A worker is woken by
// one count of the wake word per task; a wake can arrive before the queue shows the task, so the worker then
// spins until it does. The wake word counts wakes not yet taken, or (below 0) the workers asleep on the wake
// semaphore, so a waker calls into the system only for sleeping workers. A worker with no wake to take sleeps on
// the semaphore at once, under any scheduler: polling for the rest of a group's tasks cost every worker a polling
// window per block, more than the parallel work of a block often is, and the tasks of a group (the executor's
// helpers, the copies of a ParallelFor) run their work on the caller too, so none waits for a sleeping worker.
// Only a poster that knows the next group comes soon keeps some workers awake (keepAwakeFor: an offline render's
// blocks follow each other with no gap): they spin for a wake until the time it names, so the next group's wake
// finds them awake and calls into no system, and a worker that stays awake leaves its caches warm. Spinning
// workers are no sleepers in the wake word; the idle workers past those kept awake park outside it meanwhile (a
// sleeper counted there would take a wake before those spinning), and once that time passes every one sleeps. A
// parked worker naps kParkNanos at least whenever the time is extended meanwhile, and the first wake after the time
// releases it: parked only until the time then in force, it would wake each time that time ran out and take a
// processor from the spinning workers and the render's own thread.
// A poster that knows which worker it wants, and finds it spinning, hands it a task directly (handOrPost): through a
// slot of that worker's own, which the worker spins on beside the wake word. Taken through the queue and the wake
// word, every spinning worker's start goes through the same two lines, one CAS after another, each last written on
// another processor. The hand-off protocol is written out above spinForWake. (Figures: bench/NOTES.md.)
// The destructor runs every task posted before it. The queue's storage is made with the pool, or taken over from the
// last pool that ended (its queue is empty then): posting never allocates, from any thread, including one that posts
// for the first time, and a pool replaced by another (the engine does so when it stops and resumes) does not fill
// its 16 MB queue again. A pool made for real-time work marks its
// workers real-time for their whole life (RealtimeAllocationTrap.h), so heap use in its tasks is caught.

#include "base/core/BoundedQueue.h"
#include "base/core/Clock.h"
#include "base/core/Object.h"
#include "base/core/Semaphore.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Thread.h"
#include "base/core/Types.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace base::core {

class ThreadPool;

/// One worker of a ThreadPool; its run() is the worker loop.
class ThreadPoolThread : public Thread {
public:
    /// Worker `index` (0-based) of `pool`, named `name`, with the given priority kind; not started.
    ThreadPoolThread(ThreadPool* pool, int32 index, const String& name, uint8 priority);

    /// The worker loop: takes tasks until the pool stops and the queue is empty.
    void run() override;

    /// The worker's 0-based index in its pool.
    int32 getIndex() const { return mIndex; }

private:
    ThreadPool* mPool;
    int32 mIndex;
};

/// A fixed set of workers taking tasks from a lock-free multi-producer queue.
class ThreadPool : public NonCopyable, public NonMovable {
public:
    /// A unit of work; counted, so the pool can own it while it waits in the queue.
    class Task : public RefCountable {
    public:
        Task(Task&&) = delete;
        Task& operator=(Task&&) = delete;
        /// Destroyed when the last reference goes (or by its owner, for tasks that keep ownership).
        ~Task() override = default;
        /// The work. True: the pool drops its reference afterwards; false: the poster keeps ownership and the
        /// pool took no reference.
        virtual bool run() = 0;

    protected:
        Task() = default;
    };

    /// Calls `method` on a target object.
    template <class T, void (T::*method)()> class MethodTask;
    /// Calls a stored callable.
    class FunctionTask;
    /// Calls a method once for every index of a range, spread over the workers and the caller (ParallelFor.h).
    template <class T, void (T::*method)(int32)> class ParallelFor;
    /// The part of ParallelFor that does not depend on the target (ParallelFor.h).
    class ParallelForBase;

    /// Posts several tasks and wakes workers for all of them at once.
    class Batch : public NonCopyable, public NonMovable {
    public:
        /// A batch posting to `pool`.
        explicit Batch(ThreadPool& pool) : mPool(pool) {}
        /// Flushes.
        ~Batch() { flush(); }
        /// Takes a reference on `task` and enqueues it; no worker is woken before flush().
        void post(Task* task);
        /// Wakes one worker per task posted since the last flush.
        void flush();

    private:
        ThreadPool& mPool;
        std::atomic<int32> mCount{0};
    };

    /// The most tasks queued at once; a post that finds the queue full waits for a worker to take one.
    static constexpr int32 kQueueCapacity = 1048576;
    /// The least a parked worker waits before it looks at the time kept awake again.
    static constexpr uint64 kParkNanos = 4'000'000;

    /// Starts max(1, `workerCount`) workers named `name` + "-" + (i + 1) with priority kind `priority`; with
    /// `realtime` every worker runs inside a RealtimeScope.
    ThreadPool(const String& name, int32 workerCount, uint8 priority, bool realtime = false);
    /// Stops the workers after they have run every queued task, and joins them.
    ~ThreadPool();

    /// The number of workers (at least 1).
    int32 getNumberOfWorkers() const { return static_cast<int32>(mWorkers.size()); }
    /// The pool's name.
    const String& getName() const { return mName; }

    /// Takes a reference on `task`, enqueues it and wakes one worker.
    void post(Task* task);
    /// Enqueues `task` (taking a reference when `takeReference`) without waking a worker; see wakeWorkers().
    void postWithoutWaking(Task* task, bool takeReference);
    /// Takes a reference on `task` and hands it to worker `worker` when that worker spins for a wake (kept awake):
    /// it runs the task next, on that worker, taking no wake. Otherwise enqueues it without waking, as
    /// postWithoutWaking: then the poster wakes a worker for it. True when handed.
    bool handOrPost(int32 worker, Task* task);
    /// handOrPost of `count` tasks at once, task i to worker workers[i], counted pending together: a poster that has
    /// all its tasks ready hands them one straight after another. Returns how many were queued instead of handed
    /// (the poster wakes a worker for each).
    int32 handOrPostAll(const int32* workers, Task* const* tasks, int32 count);
    /// Tasks handed to workers and taken by them (handOrPost), counted by the workers before they run them.
    int64 getHandedRuns() const noexcept;
    /// Wakes `count` workers (nothing for `count` <= 0).
    void wakeWorkers(int32 count);
    /// Up to `workers` idle workers spin for a wake, instead of sleeping, until `nanos` from now (0: from now on
    /// every idle worker sleeps at once). No system call, no lock.
    void keepAwakeFor(uint64 nanos, int32 workers) noexcept;
    /// keepAwakeFor(nanos, workers) unless up to `workers` are kept awake for at least nanos / 2 from now already:
    /// the spinning workers read the time on the line their wakes come on, and each rewrite takes it from all of
    /// them, so a poster that refreshes the time often rewrites it only when it runs low.
    void keepAwakeAtLeast(uint64 nanos, int32 workers) noexcept;
    /// How often a wake had to release a sleeping worker: one system call each time.
    int64 getSleeperWakes() const noexcept { return mSleeperWakes.load(std::memory_order_relaxed); }
    /// How often a worker parked while others were kept awake has waited: each wait ends in a system call.
    int64 getParkWaits() const noexcept { return mParkWaits.load(std::memory_order_relaxed); }
    /// Workers asleep (or about to sleep): on the wake semaphore, or parked while others are kept awake.
    int32 getSleepingWorkers() const noexcept {
        return std::max(0, -mWakes.load(std::memory_order_relaxed)) + mParkedWorkers.load(std::memory_order_relaxed);
    }
    /// Workers spinning for a wake now.
    int32 getSpinningWorkers() const noexcept { return mSpinning.load(std::memory_order_relaxed); }
    /// The end of the time the last keepAwakeFor set (getTimeNanos(false); 0 while it was never called) and the most
    /// workers it keeps awake.
    uint64 getAwakeUntil() const noexcept { return mAwakeUntil.load(std::memory_order_relaxed); }
    int32 getMaxAwakeWorkers() const noexcept { return mMaxSpinning.load(std::memory_order_relaxed); }

    /// Returns when no posted task is unfinished.
    void waitForTasks();
    /// waitForTasks(), then counts the call.
    void waitForTasksCounted();
    /// The number of completed waitForTasksCounted() calls.
    int64 getWaitCount() const { return mWaitCount.load(); }

    /// Whether time stamp `a` is before `b` where 64-bit stamps may wrap: (a - b) mod 2^64 > 2^63.
    static bool isEarlier(uint64 a, uint64 b) { return a - b > (uint64{1} << 63); }
    /// One pause of a bounded busy wait (the processor's spin-wait hint).
    static void relax();
    /// Spins until `done()` or for about `nanos`, whichever comes first; true when `done()` was seen true. The
    /// bound is on the clock, not a count of pauses: a pause takes a few nanoseconds on one processor and over 200
    /// under a hypervisor that intercepts it, which made a count of 2,048 spin for almost half a millisecond.
    template <class Done> static bool spinFor(uint64 nanos, Done done);
    /// The calling worker's 0-based index in its pool; 0 on threads that are no pool workers.
    static int32 currentWorkerIndex();
    /// The pool whose worker the calling thread is, or null on threads that are no pool workers.
    static ThreadPool* currentPool();

private:
    friend class ThreadPoolThread;

    /// Counts the task as pending and enqueues it.
    void enqueue(Task* task);
    /// Takes one wake, sleeping until it comes when none is there, for worker `index`; false when instead a task was
    /// handed to it (`handed`).
    bool waitForWake(int32 index, Task*& handed);
    /// Spins for a wake while keepAwakeFor allows it, open to a hand-off meanwhile; true when a wake was taken, false
    /// with `handed` set when a task was handed (a wake taken with it is given back), else false.
    bool spinForWake(int32 index, Task*& handed);
    /// Runs a task the worker took and counts it done.
    void runTask(Task* task);

    /// A worker's hand-off slot, on a line of its own: the worker spins on it, a poster writes it once.
    struct alignas(64) HandOff {
        /// kClosed, kOpen, or the task handed (see spinForWake).
        std::atomic<uintptr_t> mTask{0};
        /// Handed tasks this worker took (written by the worker alone).
        std::atomic<int64> mRuns{0};
    };
    static constexpr uintptr_t kClosed = 0;
    static constexpr uintptr_t kOpen = 1;
    /// The body of ThreadPoolThread::run.
    void workerLoop(int32 index);

    String mName;
    std::vector<SmartPtr<ThreadPoolThread>> mWorkers;
    std::unique_ptr<BoundedQueue<Task*>> mQueue;
    /// One per worker, made before the workers start.
    std::unique_ptr<HandOff[]> mHandOffs;
    /// Wakes not yet taken; below 0, minus the number of workers asleep (or about to be) on mWakeSemaphore. The
    /// stamp and count of keepAwakeFor share its line: a spinning worker reads all three, and a waker the parked
    /// count beside them. Nothing written as workers start or stop spinning sits on it: each write there took the
    /// line from every spinning worker and from the poster of the next wake.
    alignas(64) std::atomic<int32> mWakes{0};
    std::atomic<int32> mMaxSpinning{0};
    std::atomic<uint64> mAwakeUntil{0};
    std::atomic<int32> mParkedWorkers{0};
    alignas(64) std::atomic<int32> mSpinning{0};
    std::atomic<int64> mSleeperWakes{0};
    std::atomic<int64> mParkWaits{0};
    /// Where workers past those kept awake wait until the time kept awake is up.
    Semaphore mParked;
    Semaphore mWakeSemaphore;
    std::mutex mIdleMutex;
    std::condition_variable mIdleCondition;
    std::atomic<int32> mPending{0};
    std::atomic<bool> mStopping{false};
    std::atomic<int64> mWaitCount{0};
    bool mRealtime;
};

template <class Done> bool ThreadPool::spinFor(uint64 nanos, Done done) {
    // The clock is read once per few pauses: cheap next to the pauses, and enough to end the spin on time.
    constexpr int32 kPausesPerReading = 8;
    const uint64 end = getTimeNanos(false) + nanos;
    for (;;) {
        for (int32 i = 0; i < kPausesPerReading; ++i) {
            if (done())
                return true;
            relax();
        }
        if (getTimeNanos(false) >= end)
            return done();
    }
}

/// Calls `method` on `target`; the pool drops the task after the run.
template <class T, void (T::*method)()> class ThreadPool::MethodTask final : public ThreadPool::Task {
public:
    /// A task calling (target->*method)().
    explicit MethodTask(T* target) : mTarget(target) {}
    /// Calls the method; true.
    bool run() override {
        (mTarget->*method)();
        return true;
    }

private:
    T* mTarget;
};

/// Calls a callable with no arguments and no result; the pool drops the task after the run.
class ThreadPool::FunctionTask final : public ThreadPool::Task {
public:
    /// A task calling `function`.
    explicit FunctionTask(std::function<void()> function) : mFunction(std::move(function)) {}
    /// Calls the function; true.
    bool run() override {
        mFunction();
        return true;
    }

private:
    std::function<void()> mFunction;
};

} // namespace base::core
