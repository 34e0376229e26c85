#pragma once

// ParallelFor: one method called for every index of a range, spread over a pool's workers and the caller.
//
// execute() enqueues the object itself up to 127 times (no references, no heap), wakes workers for those copies and
// works through the indices on the calling thread too; every index is processed exactly once, whichever threads
// take part. execute() returns as soon as every index is done: it never waits for a copy that no worker has taken
// yet, so one late worker does not hold the caller, and a caller on a worker of the same pool cannot wait for
// itself. A copy dequeued after its execute() finds no index left and only leaves; one that runs while a later
// execute() is under way helps that one. The indices are handed out under a generation stamp, so a copy never
// takes an index of a range that was already complete. Destroying the object waits until every copy it queued has
// run (workers run queued tasks without end, so that wait ends); execute() itself waits only for indices that a
// running thread holds.

#include "base/core/Semaphore.h"
#include "base/core/ThreadPool.h"
#include "base/core/Types.h"

#include <atomic>

namespace base::core {

/// The counters and the hand-out of indices shared by every ParallelFor.
class ThreadPool::ParallelForBase : public ThreadPool::Task {
public:
    /// The most threads that take part in one execute(), the caller included.
    static constexpr int32 kMaxParticipants = 128;

    /// Calls the method for every index in [0, count) on up to min(count, 128, workers) threads, the calling one
    /// included, and returns when all of them are done. Allocates nothing and takes no lock.
    void execute(ThreadPool& pool, uint32 count);

protected:
    /// A range that signals `done` when a thread other than the caller completes the last index.
    explicit ParallelForBase(Semaphore* done) : mSemaphore(done) {}

    /// Processes indices of the current range until none is left, then leaves: a copy's whole run.
    void work();
    /// Processes one index.
    virtual void visit(int32 index) = 0;

    /// Waits until no copy of the object is queued or running; the destructor of the final class calls it,
    /// while run() still resolves to it.
    void waitForQueuedCopies() const;

private:
    /// The next-index word: the range's generation in the high half, the next index in the low one.
    static constexpr uint64 kIndexMask = 0xFFFFFFFFULL;
    /// A low half no range reaches: the word between two ranges.
    static constexpr uint64 kClosed = kIndexMask;

    /// Takes the next unprocessed index of the current range and that range's count; false when none is left.
    bool takeIndex(int32& index, uint32& count);
    /// Visits the index and counts it done; true when it was the range's last.
    bool complete(int32 index, uint32 count) {
        visit(index);
        return mDone.fetch_add(1) + 1 == count;
    }

    Semaphore* mSemaphore;
    /// The current range's count, written before the word opens the range.
    std::atomic<uint32> mCount{0};
    std::atomic<uint64> mNext{kClosed};
    /// Indices of the current range processed.
    std::atomic<uint32> mDone{0};
    /// Copies in the pool's queue or running.
    std::atomic<int32> mQueuedCopies{0};
};

/// Calls `method` of a `T` for every index of a range (see the top of this header).
template <class T, void (T::*method)(int32)> class ThreadPool::ParallelFor final : public ThreadPool::ParallelForBase {
public:
    /// A range over `target` that signals `done` (owned by the caller) when complete.
    ParallelFor(T* target, Semaphore* done) : ParallelForBase(done), mTarget(target) {}
    ParallelFor(ParallelFor&&) = delete;
    ParallelFor& operator=(ParallelFor&&) = delete;
    /// Waits for copies still in the pool's queue.
    ~ParallelFor() override { waitForQueuedCopies(); }

    /// Processes indices until none is left, then leaves; false, as the pool never owns the object.
    bool run() override {
        work();
        return false;
    }

private:
    void visit(int32 index) override { (mTarget->*method)(index); }

    T* mTarget;
};

} // namespace base::core
