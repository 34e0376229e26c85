#include "base/core/ThreadPool.h"

#include "base/core/FlushDenormalsGuard.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "base/core/StringBuilder.h"


#include <algorithm>
#include <optional>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace base::core {

namespace {

/// The calling thread's index in its pool, written once by the worker loop.
thread_local int32 tCurrentWorkerIndex = 0;
/// The pool of the calling worker, written once by the worker loop.
thread_local ThreadPool* tCurrentPool = nullptr;

/// The empty queue of the last pool that ended, kept for the next pool made.
struct SpareQueue {
    std::atomic<BoundedQueue<ThreadPool::Task*>*> mQueue{nullptr};
    ~SpareQueue() { delete mQueue.exchange(nullptr); }
};
SpareQueue gSpareQueue;

/// The spare queue, or a new one.
BoundedQueue<ThreadPool::Task*>* takeQueue() {
    BoundedQueue<ThreadPool::Task*>* spare = gSpareQueue.mQueue.exchange(nullptr);
    return spare != nullptr ? spare : new BoundedQueue<ThreadPool::Task*>(static_cast<size_t>(ThreadPool::kQueueCapacity));
}

} // namespace

ThreadPoolThread::ThreadPoolThread(ThreadPool* pool, int32 index, const String& name, uint8 priority)
    : Thread(name, priority), mPool(pool), mIndex(index) {}

void ThreadPoolThread::run() {
    mPool->workerLoop(mIndex);
}

ThreadPool::ThreadPool(const String& name, int32 workerCount, uint8 priority, bool realtime)
    : mName(name), mQueue(takeQueue()),
      mHandOffs(std::make_unique<HandOff[]>(static_cast<size_t>(workerCount < 1 ? 1 : workerCount))),
      mRealtime(realtime) {
    const int32 count = workerCount < 1 ? 1 : workerCount;
    mWorkers.reserve(static_cast<size_t>(count));
    for (int32 i = 0; i < count; ++i) {
        StringBuilder workerName(name);
        workerName.append('-').append(i + 1);
        mWorkers.emplace_back(new ThreadPoolThread(this, i, String(workerName), priority));
        mWorkers.back()->start();
    }
}

ThreadPool::~ThreadPool() {
    mStopping.store(true);
    mParked.release(getNumberOfWorkers());
    wakeWorkers(getNumberOfWorkers());
    for (auto& worker : mWorkers)
        worker->join();
    // Every worker left with the queue empty: the next pool may take it as it is.
    BoundedQueue<Task*>* expected = nullptr;
    if (gSpareQueue.mQueue.compare_exchange_strong(expected, mQueue.get()))
        (void)mQueue.release();
}

void ThreadPool::enqueue(Task* task) {
    mPending.fetch_add(1);
    while (!mQueue->tryPush(task)) {
        // Only a million queued tasks fill the queue; the workers make room.
        std::this_thread::yield();
    }
}

void ThreadPool::post(Task* task) {
    task->incrementRefCount();
    enqueue(task);
    wakeWorkers(1);
}

void ThreadPool::postWithoutWaking(Task* task, bool takeReference) {
    if (takeReference)
        task->incrementRefCount();
    enqueue(task);
}

bool ThreadPool::handOrPost(int32 worker, Task* task) {
    return handOrPostAll(&worker, &task, 1) == 0;
}

int32 ThreadPool::handOrPostAll(const int32* workers, Task* const* tasks, int32 count) {
    // Counted before a worker can see them, so a count as done never comes first; a refused task is queued, so the
    // count stays right either way.
    mPending.fetch_add(count);
    for (int32 i = 0; i < count; ++i)
        tasks[i]->incrementRefCount();
    int32 queued = 0;
    for (int32 i = 0; i < count; ++i) {
        uintptr_t expected = kOpen;
        if (workers[i] >= 0 && workers[i] < getNumberOfWorkers() &&
            mHandOffs[static_cast<size_t>(workers[i])].mTask.compare_exchange_strong(
                expected, reinterpret_cast<uintptr_t>(tasks[i]), std::memory_order_release, std::memory_order_relaxed))
            continue;
        while (!mQueue->tryPush(tasks[i])) {
            std::this_thread::yield();
        }
        ++queued;
    }
    return queued;
}

int64 ThreadPool::getHandedRuns() const noexcept {
    int64 runs = 0;
    for (int32 worker = 0; worker < getNumberOfWorkers(); ++worker) {
        runs += mHandOffs[static_cast<size_t>(worker)].mRuns.load(std::memory_order_relaxed);
    }
    return runs;
}

void ThreadPool::wakeWorkers(int32 count) {
    if (count <= 0)
        return;
    const int32 before = mWakes.fetch_add(count);
    if (before < 0) {
        mSleeperWakes.fetch_add(1, std::memory_order_relaxed);
        mWakeSemaphore.release(std::min(count, -before));
    }
    // Parked workers nap past the time kept awake: once it is up, they take their part of the wakes.
    const int32 parked = mParkedWorkers.load(std::memory_order_relaxed);
    if (parked > 0 && getTimeNanos(false) >= mAwakeUntil.load(std::memory_order_relaxed))
        mParked.release(parked);
}

void ThreadPool::keepAwakeFor(uint64 nanos, int32 workers) noexcept {
    mMaxSpinning.store(workers, std::memory_order_relaxed);
    mAwakeUntil.store(getTimeNanos(false) + nanos, std::memory_order_relaxed);
}

void ThreadPool::keepAwakeAtLeast(uint64 nanos, int32 workers) noexcept {
    const uint64 until = getTimeNanos(false) + nanos / 2;
    if (mMaxSpinning.load(std::memory_order_relaxed) == workers &&
        !isEarlier(mAwakeUntil.load(std::memory_order_relaxed), until)) {
        return;
    }
    keepAwakeFor(nanos, workers);
}

// The hand-off slot of a worker holds kClosed, kOpen or a task:
// - kClosed: the worker takes no hand-off. Only the worker moves the slot out of it, to kOpen, as it starts spinning
//   (just before it counts itself spinning).
// - kOpen: the worker spins and reads the slot among its reads of the wake word. A poster moves it to a task with one
//   CAS (release), which fails on any other value: the poster then queues the task instead (handOrPost).
// - a task: handed. Only the worker moves the slot on, back to kClosed, once it has read the task (acquire).
// The worker closes as it stops spinning, whatever ended the spin (a wake taken, the time kept awake up, the pool
// stopping, no spinning place left), with a CAS from kOpen to kClosed. When that fails a task was handed meanwhile, and the worker runs it
// before anything else: before it parks or sleeps, before it leaves the stopping pool. So a handed task runs exactly
// once, on the worker it was handed to, and a worker that does not spin takes none. The poster counts the task
// pending before its CAS, so waiting for the tasks and the destructor see it. A spinning worker preempted by the
// system keeps its slot open: its task waits for it, as a queued one waits for a worker; the executor's helpers are
// cancelled when their block ends without them.
bool ThreadPool::spinForWake(int32 index, Task*& handed) {
    const auto awake = [this] {
        return !mStopping.load(std::memory_order_relaxed) &&
               getTimeNanos(false) < mAwakeUntil.load(std::memory_order_relaxed);
    };
    if (!awake())
        return false;
    // Open before it counts as spinning, so that a worker counted there takes hand-offs already; one that finds no
    // spinning place left closes again at once (and runs what was handed meanwhile).
    std::atomic<uintptr_t>& slot = mHandOffs[static_cast<size_t>(index)].mTask;
    slot.store(kOpen, std::memory_order_relaxed);
    const bool spins = mSpinning.fetch_add(1) < mMaxSpinning.load(std::memory_order_relaxed);
    bool took = false;
    bool wasHanded = false;
    if (spins) {
        // A spinning worker takes a wake only where one is counted, so the wake word never counts it as a sleeper
        // and a waker finding it spinning releases no semaphore.
        const auto takeWake = [this] {
            int32 wakes = mWakes.load(std::memory_order_relaxed);
            while (wakes > 0) {
                if (mWakes.compare_exchange_weak(wakes, wakes - 1))
                    return true;
            }
            return false;
        };
        const auto takeHanded = [&slot, &handed] {
            const uintptr_t value = slot.load(std::memory_order_acquire);
            if (value == kOpen)
                return false;
            handed = reinterpret_cast<Task*>(value);
            return true;
        };
        constexpr int32 kPausesPerReading = 8;
        while (!took && !wasHanded && awake()) {
            for (int32 i = 0; i < kPausesPerReading && !(wasHanded = takeHanded()) && !(took = takeWake()); ++i)
                relax();
        }
    }
    uintptr_t expected = kOpen;
    if (!wasHanded &&
        !slot.compare_exchange_strong(expected, kClosed, std::memory_order_acquire, std::memory_order_acquire))
        handed = reinterpret_cast<Task*>(expected);
    if (handed != nullptr)
        slot.store(kClosed, std::memory_order_relaxed);
    if (took && handed != nullptr) {
        // A wake and a hand-off at once: the hand-off is this worker's own, the wake any worker's. A poster that
        // wakes after it hands (the executor) is seen here, so this worker does not run the task of the wake first
        // and its own second; another spinning worker takes the wake given back.
        took = false;
        wakeWorkers(1);
    }
    mSpinning.fetch_sub(1);
    if (spins || handed != nullptr)
        return took;
    // A worker past those kept awake: counted asleep in the wake word it would take the next wake before those
    // spinning, with a system call, and woken it would run beside them on the processors the poster uses. It
    // parks outside the wake word until the time kept awake is up (or the pool ends).
    mParkedWorkers.fetch_add(1, std::memory_order_relaxed);
    for (;;) {
        const uint64 now = getTimeNanos(false);
        const uint64 until = mAwakeUntil.load(std::memory_order_relaxed);
        if (mStopping.load(std::memory_order_relaxed) || now >= until)
            break;
        mParkWaits.fetch_add(1, std::memory_order_relaxed);
        (void)mParked.acquireUntilMonotonic(now + std::max(until - now, kParkNanos));
    }
    mParkedWorkers.fetch_sub(1, std::memory_order_relaxed);
    return false;
}

bool ThreadPool::waitForWake(int32 index, Task*& handed) {
    if (spinForWake(index, handed))
        return true;
    if (handed != nullptr)
        return false;
    if (mWakes.fetch_sub(1) > 0)
        return true;
    mWakeSemaphore.acquire();
    return true;
}

void ThreadPool::relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

void ThreadPool::Batch::post(Task* task) {
    mCount.fetch_add(1);
    task->incrementRefCount();
    mPool.enqueue(task);
}

void ThreadPool::Batch::flush() {
    mPool.wakeWorkers(mCount.exchange(0));
}

void ThreadPool::waitForTasks() {
    if (mPending.load() == 0)
        return;
    std::unique_lock lock(mIdleMutex);
    mIdleCondition.wait(lock, [this] { return mPending.load() == 0; });
}

void ThreadPool::waitForTasksCounted() {
    waitForTasks();
    mWaitCount.fetch_add(1);
}

int32 ThreadPool::currentWorkerIndex() {
    return tCurrentWorkerIndex;
}

ThreadPool* ThreadPool::currentPool() {
    return tCurrentPool;
}

void ThreadPool::workerLoop(int32 index) {
    FlushDenormalsGuard denormals;
    denormals.enable();
    tCurrentWorkerIndex = index;
    tCurrentPool = this;
    std::optional<RealtimeScope> realtime;
    if (mRealtime)
        realtime.emplace();
    HandOff& handOff = mHandOffs[static_cast<size_t>(index)];
    for (;;) {
        // Once stopping, a worker no longer waits: it empties the queue and leaves. Waiting could use up a wake
        // meant for stopping on a task posted without waking, and another worker would never be released.
        Task* handed = nullptr;
        const bool woken = mStopping.load() || waitForWake(index, handed);
        if (handed != nullptr) {
            handOff.mRuns.store(handOff.mRuns.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            runTask(handed);
        }
        if (!woken)
            continue;
        Task* task = nullptr;
        while (!mQueue->tryPop(task)) {
            if (mStopping.load())
                return;
        }
        runTask(task);
    }
}

void ThreadPool::runTask(Task* task) {
    if (task->run())
        task->decrementRefCount();
    if (mPending.fetch_sub(1) == 1) {
        std::lock_guard lock(mIdleMutex);
        mIdleCondition.notify_all();
    }
}

} // namespace base::core
