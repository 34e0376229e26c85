#pragma once

// The host's IParamValueQueue: up to 16 points of one parameter in one block, in the order added, and the
// process-wide pool that recycles these queues without the heap.
//
// Aims
// - The audio thread never allocates: queues come from a lock-free pool filled on the main thread (256 at start,
//   more through reserve(), at most 4,096). A container that finds the pool empty drops the parameter and counts it.
// Notes
// - A queue belongs to its container; its own reference count is kept for the plug-in's sake but never frees it.

#include "base/core/BoundedQueue.h"
#include "pluginhost/lib/vst3/Vst3Object.h"

#include <atomic>

namespace engine {

class Vst3ParamValueQueue : public Vst3Object<vst3::IParamValueQueue, vst3::IParamValueQueue_iid> {
public:
    static constexpr vst3::int32 kMaxPoints = 16;

    vst3::ParamID getParameterId() override { return mParameterId; }
    vst3::int32 getPointCount() override { return mPointCount; }
    vst3::tresult getPoint(vst3::int32 index, vst3::int32& sampleOffset, vst3::ParamValue& value) override;
    /// Appends a point, or replaces the last one when it has the same offset; kOutOfMemory with 16 points.
    vst3::tresult addPoint(vst3::int32 sampleOffset, vst3::ParamValue value, vst3::int32& index) override;

    /// Takes the queue into use for `id`: one reference, no points.
    void reuse(vst3::ParamID id) noexcept;
    /// Points refused because the queue was full, since reuse().
    vst3::int32 droppedPoints() const noexcept { return mDroppedPoints; }

    Vst3ParamValueQueue* mNext = nullptr;
    Vst3ParamValueQueue* mPrevious = nullptr;

protected:
    /// The container owns the queue and gives it back to the pool; a plug-in's release only balances its addRef.
    void onLastReference() override {}

private:
    struct Point {
        vst3::int32 sampleOffset;
        double value;
    };
    vst3::ParamID mParameterId = 0;
    vst3::int32 mPointCount = 0;
    vst3::int32 mDroppedPoints = 0;
    Point mPoints[kMaxPoints] = {};
};

/// The free queues of the process; lock-free for any thread.
class Vst3ParamValueQueuePool {
public:
    static constexpr std::size_t kInitialBlocks = 256;
    static constexpr std::size_t kMaxBlocks = 4096;

    /// The process's pool, filled with 256 queues when the program starts.
    static Vst3ParamValueQueuePool& instance();

    /// A free queue, or null when none is left (never the heap).
    Vst3ParamValueQueue* take() noexcept;
    /// Puts a queue back.
    void give(Vst3ParamValueQueue* queue) noexcept;
    /// Main thread: makes at least `count` queues exist (capped at 4,096); throws std::bad_alloc.
    void reserve(std::size_t count);
    /// How many queues exist, free or in use.
    std::size_t blockCount() const noexcept { return mBlockCount.load(); }
    /// How many take() calls found the pool empty.
    std::uint64_t emptyCount() const noexcept { return mEmptyCount.load(); }

    explicit Vst3ParamValueQueuePool(std::size_t initialBlocks);
    ~Vst3ParamValueQueuePool();
    Vst3ParamValueQueuePool(const Vst3ParamValueQueuePool&) = delete;
    Vst3ParamValueQueuePool& operator=(const Vst3ParamValueQueuePool&) = delete;

private:
    base::core::BoundedQueue<Vst3ParamValueQueue*> mFree{kMaxBlocks};
    std::atomic<std::size_t> mBlockCount{0};
    std::atomic<std::uint64_t> mEmptyCount{0};
};

} // namespace engine
