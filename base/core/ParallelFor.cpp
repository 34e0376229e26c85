#include "base/core/ParallelFor.h"

#include <algorithm>
#include <thread>

namespace base::core {

namespace {

/// How long the caller polls the done count before it sleeps on the semaphore: the last indices are usually a few
/// microseconds from done, far less than a sleep and wake-up.
constexpr uint64 kSpinNanos = 5'000;

} // namespace

bool ThreadPool::ParallelForBase::takeIndex(int32& index, uint32& count) {
    uint64 word = mNext.load();
    for (;;) {
        const auto next = static_cast<uint32>(word & kIndexMask);
        // Read after the word: a count from a later range comes with a word that makes the exchange below fail.
        count = mCount.load();
        if (next == kClosed || next >= count)
            return false;
        if (mNext.compare_exchange_weak(word, word + 1)) {
            index = static_cast<int32>(next);
            return true;
        }
    }
}

void ThreadPool::ParallelForBase::execute(ThreadPool& pool, uint32 count) {
    if (count == 0)
        return;
    const uint64 generation = (mNext.load() >> 32) + 1;
    // Closed first, so a copy still holding the last word cannot pair it with the new count.
    mNext.store((generation << 32) | kClosed);
    mDone.store(0);
    mCount.store(count);
    mNext.store(generation << 32);
    const int32 helpers = static_cast<int32>(std::min<uint32>(
        {count, static_cast<uint32>(kMaxParticipants), static_cast<uint32>(pool.getNumberOfWorkers())}));
    const int32 copies = helpers > 1 ? helpers - 1 : 0;
    if (copies > 0) {
        mQueuedCopies.fetch_add(copies);
        for (int32 i = 0; i < copies; ++i)
            pool.postWithoutWaking(this, false);
        pool.wakeWorkers(copies);
    }
    // The caller takes indices like any copy, and takes all of them when no worker comes; whoever completes the
    // last index other than the caller releases the semaphore once.
    bool finished = false;
    int32 index;
    uint32 taken;
    while (takeIndex(index, taken))
        finished = complete(index, taken) || finished;
    if (finished)
        return;
    ThreadPool::spinFor(kSpinNanos, [this, count] { return mDone.load() == count; });
    mSemaphore->acquire();
}

void ThreadPool::ParallelForBase::work() {
    int32 index;
    uint32 count;
    while (takeIndex(index, count)) {
        if (complete(index, count))
            mSemaphore->release(1);
    }
    // The copy's last touch of the object: its destructor may go ahead once the count is 0.
    mQueuedCopies.fetch_sub(1);
}

void ThreadPool::ParallelForBase::waitForQueuedCopies() const {
    while (mQueuedCopies.load() != 0)
        std::this_thread::yield();
}

} // namespace base::core
