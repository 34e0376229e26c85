/*
 * Stores automation points in a fixed array and recycles the queues that hold them through a
 * bounded ring. A container takes a queue, calls reuse() before anything else, and hands it back
 * with give() after the block. Creation happens in reserve(), so take() has only to pop or report
 * that nothing is left.
 */
#include "pluginhost/lib/vst3/Vst3ParamValueQueue.h"

#include <memory>

namespace engine {

using namespace vst3;

tresult Vst3ParamValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value) {
    base::core::RealtimeAllocationRearmed hostCode;
    if (index < 0 || index >= mPointCount) {
        return kInvalidArgument;
    }
    sampleOffset = mPoints[index].sampleOffset;
    value = mPoints[index].value;
    return kResultOk;
}

tresult Vst3ParamValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index) {
    base::core::RealtimeAllocationRearmed hostCode;
    if (mPointCount == kMaxPoints) {
        ++mDroppedPoints;
        return kOutOfMemory;
    }
    // Only the last point is compared: offsets 0, 64, 64 leave two points, the second with the
    // newer value, while 0, 64, 0 leave three.
    if (mPointCount > 0 && mPoints[mPointCount - 1].sampleOffset == sampleOffset) {
        mPoints[mPointCount - 1].value = value;
        index = mPointCount - 1;
        return kResultOk;
    }
    mPoints[mPointCount] = {sampleOffset, value};
    index = mPointCount++;
    return kResultOk;
}

// Clears what the last user left, including a reference count the plug-in may not have balanced.
// The old points stay in the array, hidden by the zero count.
void Vst3ParamValueQueue::reuse(ParamID id) noexcept {
    resetReferenceCount();
    mParameterId = id;
    mPointCount = 0;
    mDroppedPoints = 0;
    mNext = nullptr;
    mPrevious = nullptr;
}

namespace {
// Filled when the program starts, so no audio thread is first to touch it.
Vst3ParamValueQueuePool gPool(Vst3ParamValueQueuePool::kInitialBlocks);
} // namespace

Vst3ParamValueQueuePool& Vst3ParamValueQueuePool::instance() { return gPool; }

Vst3ParamValueQueuePool::Vst3ParamValueQueuePool(std::size_t initialBlocks) { reserve(initialBlocks); }

// Deletes just the queues in the ring, so containers must have given theirs back before the pool
// goes.
Vst3ParamValueQueuePool::~Vst3ParamValueQueuePool() {
    Vst3ParamValueQueue* queue = nullptr;
    while (mFree.tryPop(queue)) {
        delete queue;
    }
}

Vst3ParamValueQueue* Vst3ParamValueQueuePool::take() noexcept {
    Vst3ParamValueQueue* queue = nullptr;
    if (!mFree.tryPop(queue)) {
        mEmptyCount.fetch_add(1);
        return nullptr;
    }
    return queue;
}

void Vst3ParamValueQueuePool::give(Vst3ParamValueQueue* queue) noexcept {
    // At most kMaxBlocks queues exist and the ring holds that many, so the push cannot fail.
    if (queue && !mFree.tryPush(queue)) {
        delete queue;
        mBlockCount.fetch_sub(1);
    }
}

void Vst3ParamValueQueuePool::reserve(std::size_t count) {
    count = std::min(count, kMaxBlocks);
    // The count is a total, not an increase: reserve(256) with 256 queues in existence does
    // nothing. A queue is counted after its allocation succeeds, so a throw leaves the count
    // right, and before give(), which lowers it again if the push fails.
    while (mBlockCount.load() < count) {
        auto queue = std::make_unique<Vst3ParamValueQueue>();
        mBlockCount.fetch_add(1);
        give(queue.release());
    }
}

} // namespace engine
