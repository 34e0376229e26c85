#pragma once

// ParallelFor: one method called for every index of a range, spread over a pool's workers and the caller.
//
// execute() enqueues the object itself up to 127 times (no references, no heap) and works through the indices on
// the calling thread too; every index is processed exactly once, whichever threads take part. Because copies of the
// object sit in the pool's queue, execute() returns only when every one of them has been run and has left: a copy
// dequeued late never finds the object gone. So call execute() from a thread that is not a worker of the same pool
// (the audio thread, for instance): a worker waiting here could wait for a copy that only a blocked worker would
// take.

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
    /// A range that signals `done` once per execute() when the last participant leaves.
    explicit ParallelForBase(Semaphore* done) : mSemaphore(done) {}

    /// Takes the next unprocessed index; false when none is left.
    bool takeIndex(int32& index) {
        index = mNext.fetch_add(1);
        return static_cast<uint32>(index) < mCount;
    }

    /// Called once by every participant after its last index; the last one out releases the semaphore. The
    /// object must not be touched after this call.
    void leave() {
        Semaphore* done = mSemaphore;
        if (mParticipants.fetch_sub(1) == 1)
            done->release(1);
    }

private:
    Semaphore* mSemaphore;
    uint32 mCount = 0;
    std::atomic<int32> mNext{0};
    /// Threads that may still touch the object: the caller and every copy not yet run.
    std::atomic<int32> mParticipants{0};
};

/// Calls `method` of a `T` for every index of a range (see the top of this header).
template <class T, void (T::*method)(int32)> class ThreadPool::ParallelFor final : public ThreadPool::ParallelForBase {
public:
    /// A range over `target` that signals `done` (owned by the caller) when complete.
    ParallelFor(T* target, Semaphore* done) : ParallelForBase(done), mTarget(target) {}

    /// Processes indices until none is left, then leaves; false, as the pool never owns the object.
    bool run() override {
        T* target = mTarget;
        int32 index;
        while (takeIndex(index))
            (target->*method)(index);
        leave();
        return false;
    }

private:
    T* mTarget;
};

} // namespace base::core
