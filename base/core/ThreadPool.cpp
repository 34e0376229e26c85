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
    : mName(name), mQueue(takeQueue()), mRealtime(realtime) {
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

bool ThreadPool::spinForWake() {
    const auto awake = [this] {
        return !mStopping.load(std::memory_order_relaxed) &&
               getTimeNanos(false) < mAwakeUntil.load(std::memory_order_relaxed);
    };
    if (!awake())
        return false;
    if (mSpinning.fetch_add(1) < mMaxSpinning.load(std::memory_order_relaxed)) {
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
        constexpr int32 kPausesPerReading = 8;
        bool took = false;
        while (!took && awake()) {
            for (int32 i = 0; i < kPausesPerReading && !(took = takeWake()); ++i)
                relax();
        }
        mSpinning.fetch_sub(1);
        return took;
    }
    mSpinning.fetch_sub(1);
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

void ThreadPool::waitForWake() {
    if (spinForWake())
        return;
    if (mWakes.fetch_sub(1) > 0)
        return;
    mWakeSemaphore.acquire();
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
    for (;;) {
        // Once stopping, a worker no longer waits: it empties the queue and leaves. Waiting could use up a wake
        // meant for stopping on a task posted without waking, and another worker would never be released.
        if (!mStopping.load())
            waitForWake();
        Task* task = nullptr;
        while (!mQueue->tryPop(task)) {
            if (mStopping.load())
                return;
        }
        if (task->run())
            task->decrementRefCount();
        if (mPending.fetch_sub(1) == 1) {
            std::lock_guard lock(mIdleMutex);
            mIdleCondition.notify_all();
        }
    }
}

} // namespace base::core
