/*
 * Keeps stretch-kit records in per-mode queues and hands them to workers, making a new one when a
 * queue is empty. resize() sets how many pairs a pool should have; when it cannot find enough idle
 * records to free, it leaves a debt that release() settles by deleting returned ones. The static
 * acquire and release calls go through the process-wide cache pointer under one mutex, which the
 * constructor and destructor also take, and work without a cache too.
 */
#include "engine/slave/stretch/ElastiqueInstanceCache.h"

#include <algorithm>
#include <mutex>

namespace engine {

namespace {

/// Guards gCurrentCache against a cache deleted while a worker releases into it.
std::mutex gCacheMutex;
// Set by the newest cache; a destructor clears it only if it still points at the cache being
// destroyed.
ElastiqueInstanceCache* gCurrentCache = nullptr;

/// The quality argument every instance is created with.
constexpr float kKitQuality = 0.115f;

/// A new record of `channels` and `kitMode`, its kit created through `factory` and set up; no kit when the kit
/// refused.
ElastiqueInstance* makeInstance(StretchKitFactory factory, int32 blockSize, int32 sampleRate, int32 channels,
                                int32 kitMode) {
    // The record is returned even when the kit fails, so callers get a non-null pointer and must
    // test its kit instead.
    auto* instance = new ElastiqueInstance{nullptr, channels, kitMode};
    std::unique_ptr<stretchkit::StretchKitInstance> kit;
    if (factory(kit, blockSize, channels, static_cast<float>(sampleRate), kitMode, kKitQuality) ==
            stretchkit::kStretchKitOk &&
        kit != nullptr) {
        kit->setUp(0);
        instance->kit = std::move(kit);
    }
    return instance;
}

/// Queues `instance` when it has a kit; a record whose kit failed is freed instead, so no pool hands it out again.
void enqueueUsable(moodycamel::ConcurrentQueue<ElastiqueInstance*>& queue, ElastiqueInstance* instance) {
    if (instance->kit != nullptr) {
        queue.enqueue(instance);
    } else {
        delete instance;
    }
}

} // namespace

// The two numberings differ in order: mode 10 is pool 1 and mode 11 is pool 0, so the pool cannot
// be computed as warpMode − 10.
int32 ElastiqueInstanceCache::poolForWarpMode(int32 warpMode) noexcept {
    switch (warpMode) {
    case 10:
        return kElastiquePro;
    case 11:
        return kElastique;
    case 12:
        return kElastiqueEco;
    case 13:
        return kElastiqueSolo;
    default:
        return -1;
    }
}

// The table follows the order of the Pool enum. releaseToCurrent() searches it backwards from mode
// to pool, so each pool needs a mode of its own.
int32 ElastiqueInstanceCache::kitModeOfPool(int32 pool) noexcept {
    static constexpr int32 kKitModes[kPoolCount] = {stretchkit::kStretchKitStandard, stretchkit::kStretchKitPro,
                                                     stretchkit::kStretchKitEco, stretchkit::kStretchKitSolo};
    return pool >= 0 && pool < kPoolCount ? kKitModes[pool] : stretchkit::kStretchKitStandard;
}

// The lock covers only the read of the pointer. acquireFromCurrent() and releaseToCurrent()
// therefore lock for themselves and use the pointer while holding the mutex; calling this function
// there would lock the same non-recursive mutex twice.
ElastiqueInstanceCache* ElastiqueInstanceCache::current() noexcept {
    std::lock_guard<std::mutex> lock(gCacheMutex);
    return gCurrentCache;
}

ElastiqueInstanceCache::ElastiqueInstanceCache(int32 blockSize, int32 sampleRate, StretchKitFactory factory)
    : mBlockSize(blockSize), mSampleRate(sampleRate), mFactory(factory) {
    for (int32 p = 0; p < kPoolCount; ++p) {
        mPools[p].kitMode = kitModeOfPool(p);
    }
    std::lock_guard<std::mutex> lock(gCacheMutex);
    gCurrentCache = this;
}

ElastiqueInstanceCache::~ElastiqueInstanceCache() {
    // Held until the queues are drained. A concurrent releaseToCurrent() either queues its record
    // before this point, where the loops below find it, or runs afterwards and sees the pointer
    // already changed.
    std::lock_guard<std::mutex> lock(gCacheMutex);
    if (gCurrentCache == this) {
        gCurrentCache = nullptr;
    }
    // Every queued instance goes, also those made on the slow path and given back (they are beyond the pairs).
    for (PoolState& state : mPools) {
        ElastiqueInstance* instance = nullptr;
        while (state.mono.try_dequeue(instance)) {
            delete instance;
        }
        while (state.stereo.try_dequeue(instance)) {
            delete instance;
        }
    }
}

ElastiqueInstance* ElastiqueInstanceCache::createInstance(int32 pool, int32 channels) {
    return makeInstance(mFactory, mBlockSize, mSampleRate, channels, mPools[pool].kitMode);
}

void ElastiqueInstanceCache::shrinkOne(moodycamel::ConcurrentQueue<ElastiqueInstance*>& queue,
                                       std::atomic<int32>& owed) {
    ElastiqueInstance* instance = nullptr;
    if (queue.try_dequeue(instance)) {
        delete instance;
    } else {
        owed.fetch_add(1);
    }
}

void ElastiqueInstanceCache::resize(int32 pool, int32 trackCount) {
    if (pool < 0 || pool >= kPoolCount) {
        return;
    }
    PoolState& state = mPools[pool];
    // pairs is the size asked for, not the number of queued records: busy, owed and failed ones
    // count as well. Going from 2 tracks to 1 gives 3 − 6 = −3, so only the second loop runs,
    // three times. The field is not atomic, so calls for the same pool must not overlap.
    const int32 delta = kPairsPerTrack * std::max(trackCount, 0) - state.pairs;
    for (int32 i = 0; i < delta; ++i) {
        enqueueUsable(state.mono, createInstance(pool, 1));
        enqueueUsable(state.stereo, createInstance(pool, 2));
        ++state.pairs;
    }
    for (int32 i = 0; i < -delta; ++i) {
        shrinkOne(state.mono, state.monoOwed);
        shrinkOne(state.stereo, state.stereoOwed);
        --state.pairs;
    }
}

ElastiqueInstance* ElastiqueInstanceCache::acquire(int32 pool, int32 channels) {
    // The index is not checked, so the −1 from poolForWarpMode() must be filtered out before this
    // call.
    PoolState& state = mPools[pool];
    ElastiqueInstance* instance = nullptr;
    auto& queue = channels == 2 ? state.stereo : state.mono;
    if (queue.try_dequeue(instance)) {
        return instance;
    }
    // pairs stays as it is, so a record made here enlarges the pool once it is released, unless a
    // debt consumes it.
    return createInstance(pool, channels == 2 ? 2 : 1);
}

void ElastiqueInstanceCache::release(int32 pool, ElastiqueInstance* instance) {
    if (instance == nullptr) {
        return;
    }
    PoolState& state = mPools[pool];
    const bool stereo = instance->channels == 2;
    std::atomic<int32>& owed = stereo ? state.stereoOwed : state.monoOwed;
    // Subtracting first claims one unit of debt atomically, so two releases cannot both settle the
    // same one. With 2 owed the result is 1 and the record is deleted; with 0 owed it is −1, and
    // the subtraction is undone below before the record is queued.
    if (owed.fetch_sub(1) - 1 >= 0) {
        delete instance;
        return;
    }
    owed.fetch_add(1);
    enqueueUsable(stereo ? state.stereo : state.mono, instance);
}

ElastiqueInstance* ElastiqueInstanceCache::acquireFromCurrent(int32 pool, int32 channels, int32 blockSize,
                                                              int32 sampleRate) {
    {
        // The mutex stays held through acquire(), even when that has to create a kit, so the cache
        // cannot be destroyed meanwhile. The cache uses its own block size and rate; the arguments
        // count only in the fallback.
        std::lock_guard<std::mutex> lock(gCacheMutex);
        if (gCurrentCache != nullptr) {
            return gCurrentCache->acquire(pool, channels);
        }
    }
    return makeInstance(&stretchkit::createStretchKitInstance, blockSize, sampleRate, channels == 2 ? 2 : 1,
                        kitModeOfPool(pool));
}

void ElastiqueInstanceCache::releaseToCurrent(ElastiqueInstance* instance) {
    if (instance == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(gCacheMutex);
    if (gCurrentCache == nullptr) {
        delete instance;
        return;
    }
    // A record stores its kit mode but not its pool. Records made in this code take their mode
    // from kitModeOfPool(), so the search finds a match for them.
    int32 pool = 0;
    while (pool < kPoolCount && kitModeOfPool(pool) != instance->kitMode) {
        ++pool;
    }
    gCurrentCache->release(pool, instance);
}

int32 ElastiqueInstanceCache::readyCount(int32 pool, bool stereo) const {
    // The queue reports an approximate size, which is exact only while no other thread is adding
    // or taking records.
    return static_cast<int32>((stereo ? mPools[pool].stereo : mPools[pool].mono).size_approx());
}

int32 ElastiqueInstanceCache::owedCount(int32 pool, bool stereo) const {
    return (stereo ? mPools[pool].stereoOwed : mPools[pool].monoOwed).load();
}

} // namespace engine
