/*
 * Chains pooled queues into a doubly linked list with one queue per parameter id. Adding looks for
 * the id first and appends only when it is new; reading by index walks the list from a remembered
 * place. clear() returns the queues and must run between blocks, since a queue's points are reset
 * only when it is taken again.
 */
#include "pluginhost/lib/vst3/Vst3ParameterChanges.h"

namespace engine {

using namespace vst3;

IParamValueQueue* Vst3ParameterChanges::getParameterData(int32 index) {
    base::core::RealtimeAllocationRearmed hostCode;
    if (index < 0 || index >= mCount) {
        return nullptr;
    }
    if (index == mCachedIndex) {
        return mCached;
    }
    Vst3ParamValueQueue* queue = mFirst;
    int32 at = 0;
    // After index 2, asking for 5 takes three steps from the cached queue; asking for 1 starts
    // over at the first. Appending does not shift an index, so the cache stays valid until
    // clear().
    if (mCached && mCachedIndex < index) {
        queue = mCached;
        at = mCachedIndex;
    }
    for (; at < index; ++at) {
        queue = queue->mNext;
    }
    mCached = queue;
    mCachedIndex = index;
    return queue;
}

IParamValueQueue* Vst3ParameterChanges::addParameterData(const ParamID& id, int32& index) {
    base::core::RealtimeAllocationRearmed hostCode;
    int32 at = 0;
    for (Vst3ParamValueQueue* queue = mFirst; queue; queue = queue->mNext, ++at) {
        if (queue->getParameterId() == id) {
            index = at;
            return queue;
        }
    }
    Vst3ParamValueQueue* queue = mPool->take();
    if (!queue) {
        ++mDropped;
        return nullptr;
    }
    // Must precede the linking below, because reuse() nulls both links.
    queue->reuse(id);
    queue->mPrevious = mLast;
    (mLast ? mLast->mNext : mFirst) = queue;
    mLast = queue;
    index = mCount++;
    return queue;
}

void Vst3ParameterChanges::clear() noexcept {
    while (mLast) {
        Vst3ParamValueQueue* queue = mLast;
        // Read before give(): once back in the pool, the queue may be taken and relinked by
        // another thread.
        mLast = queue->mPrevious;
        queue->mNext = queue->mPrevious = nullptr;
        mPool->give(queue);
    }
    mFirst = nullptr;
    mCount = 0;
    mCached = nullptr;
    mCachedIndex = -1;
}

} // namespace engine
