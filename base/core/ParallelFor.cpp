#include "base/core/ParallelFor.h"

#include <algorithm>

namespace base::core {

void ThreadPool::ParallelForBase::execute(ThreadPool& pool, uint32 count) {
    mCount = count;
    mNext.store(0);
    const int32 helpers = static_cast<int32>(std::min<uint32>(
        {count, static_cast<uint32>(kMaxParticipants), static_cast<uint32>(pool.getNumberOfWorkers())}));
    const int32 copies = helpers > 1 ? helpers - 1 : 0;
    // Counted before any copy is visible, so no participant can bring the count to 0 early.
    mParticipants.store(copies + 1);
    for (int32 i = 0; i < copies; ++i)
        pool.postWithoutWaking(this, false);
    pool.wakeWorkers(copies);
    run();
    mSemaphore->acquire();
}

} // namespace base::core
