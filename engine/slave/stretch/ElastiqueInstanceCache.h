#pragma once

// Pools of ready stretch-kit instances, one pool per kit mode with a mono and a stereo queue.
//
// Aims: creating a kit instance is slow, so the document keeps instances ready, sized by its track counts per mode;
// a worker takes one when it is created and gives it back when it is deleted, and no instance is created on the
// playback path while its pool has one ready.
//
// Notes:
// - Queues and owed counters are lock-free: resize runs on the "Object Manager" thread, acquire and release in
//   stretch jobs. Shrinking never waits for busy instances; it records the debt, which later releases pay.
// - One cache exists per process at a time (current()). The process-wide pointer is guarded by a mutex that
//   releaseToCurrent() holds, so a worker deleted after the document deleted the cache frees its instance itself
//   instead of touching a dead cache.
// - A failed kit creation gives a record without a kit; its worker plays silence and never calls the kit.

#include "base/core/Object.h"
#include "platform/stretch-kit/StretchKit.h"

#include <concurrentqueue/concurrentqueue.h>

#include <atomic>
#include <memory>

namespace engine {

using base::core::int32;

/// One pooled kit instance.
struct ElastiqueInstance {
    /// The kit instance; null when its creation failed.
    std::unique_ptr<stretchkit::StretchKitInstance> kit;
    int32 channels = 0;
    int32 kitMode = 0;
};

/// Creates a kit instance (createStretchKitInstance, or a fake in tests).
using StretchKitFactory = int32 (*)(std::unique_ptr<stretchkit::StretchKitInstance>& instance, int32 blockSize,
                                    int32 channels, float sampleRate, int32 mode, float quality);

/// The instance pools of the process.
class ElastiqueInstanceCache : public base::core::Object {
public:
    /// The pools, in order.
    enum Pool : int32 { kElastique = 0, kElastiquePro = 1, kElastiqueEco = 2, kElastiqueSolo = 3, kPoolCount = 4 };
    /// Capacity of each queue.
    static constexpr int32 kQueueCapacity = 4096;
    /// Instance pairs per track.
    static constexpr int32 kPairsPerTrack = 3;

    /// The pool of a warp mode (10 … 13); -1 for any other mode.
    static int32 poolForWarpMode(int32 warpMode) noexcept;
    /// The kit mode of a pool.
    static int32 kitModeOfPool(int32 pool) noexcept;
    /// The cache of the process, or null.
    static ElastiqueInstanceCache* current() noexcept;

    /// Empty pools whose instances are made for `blockSize` frames at `sampleRate` through `factory`; becomes
    /// current().
    ElastiqueInstanceCache(int32 blockSize, int32 sampleRate,
                           StretchKitFactory factory = &stretchkit::createStretchKitInstance);
    /// Clears current() and frees every queued instance; busy instances are freed by their workers.
    ~ElastiqueInstanceCache() override;

    /// Sizes `pool` to 3 × trackCount mono-and-stereo pairs (a negative count counts as 0).
    void resize(int32 pool, int32 trackCount);
    /// A ready instance of `pool` for `channels` (stereo for 2, else mono), or a new one when none is ready.
    ElastiqueInstance* acquire(int32 pool, int32 channels);
    /// Gives `instance` back to `pool`, or destroys it when the pool owes instances or it has no kit.
    void release(int32 pool, ElastiqueInstance* instance);
    /// A new instance of `pool` for `channels`, set up; its kit is null when the kit refused to create it.
    ElastiqueInstance* createInstance(int32 pool, int32 channels);

    /// acquire() on current(), or a fresh instance made with the default factory when there is no cache; the
    /// engine block size and rate are those given.
    static ElastiqueInstance* acquireFromCurrent(int32 pool, int32 channels, int32 blockSize, int32 sampleRate);
    /// release() on current() when there is one, else frees the instance.
    static void releaseToCurrent(ElastiqueInstance* instance);

    /// Instances waiting in a queue and instances owed (tests).
    int32 readyCount(int32 pool, bool stereo) const;
    int32 owedCount(int32 pool, bool stereo) const;
    int32 pairCount(int32 pool) const { return mPools[pool].pairs; }

private:
    struct PoolState {
        moodycamel::ConcurrentQueue<ElastiqueInstance*> mono{kQueueCapacity};
        moodycamel::ConcurrentQueue<ElastiqueInstance*> stereo{kQueueCapacity};
        int32 pairs = 0;
        int32 kitMode = 0;
        std::atomic<int32> monoOwed{0};
        std::atomic<int32> stereoOwed{0};
    };

    /// Takes one instance from `queue` and destroys it, or adds one to `owed` when the queue is empty.
    static void shrinkOne(moodycamel::ConcurrentQueue<ElastiqueInstance*>& queue, std::atomic<int32>& owed);

    int32 mBlockSize;
    int32 mSampleRate;
    StretchKitFactory mFactory;
    PoolState mPools[kPoolCount];
};

} // namespace engine
