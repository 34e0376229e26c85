#include "base/core/BlockPool.h"

#include "base/core/Assert.h"
#include "base/core/RealtimeAllocationTrap.h"

#include <pthread.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

namespace base::core {

namespace {

/// Block size and block count of each process-wide pool, smallest first, and the blocks a thread may cache. A cache of
/// 64 refills and spills 32 blocks at a time, a bitmap word's worth: one reservation and mostly one compare-and-swap
/// per 32 blocks, so threads allocating in bursts touch a shard's counter and bitmap half as often as with 32.
struct PoolShape {
    uint64 blockSize;
    int32 blockCount;
    int32 cacheCapacity;
};

constexpr PoolShape kPoolShapes[] = {{8, 16384, 64},  {16, 16384, 64},  {32, 16384, 64},
                                     {64, 16384, 64}, {128, 16384, 64}, {256, 1024, 8}};
constexpr int32 kPoolCount = static_cast<int32>(std::size(kPoolShapes));
constexpr int32 kMaxCacheCapacity = 64;

/// How many circles over the bitmap a reservation searches before it gives up and takes heap memory.
constexpr int32 kClaimRounds = 2;

/// Threads that can hold a cache at one time; further threads use the shared bitmaps directly.
constexpr int32 kCacheRecords = 64;

BlockPool* gPools[kPoolCount] = {};

/// Set once the pools are gone at exit: a pool-sized free can then no longer tell a block from heap memory.
bool gPoolsReleased = false;

/// Changes whenever the process-wide pools are replaced or released: a cache of another generation holds blocks
/// of pools that no longer exist.
std::atomic<uint32> gGeneration{1};

/// The pool index of a size of at most 256 bytes: 0..8 -> 0, 9..16 -> 1, 17..32 -> 2, ... 129..256 -> 5.
int classIndexOf(std::size_t size) {
    return size <= 8 ? 0 : static_cast<int>(std::bit_width(size - 1)) - 3;
}

} // namespace

/// One thread's free blocks of every process-wide pool. Only the owning thread changes a record while it holds
/// it; the counts are atomic so that usedCount() on another thread may read them.
struct alignas(64) ThreadCache {
    std::atomic<bool> mTaken{false};
    std::atomic<uint32> mGeneration{0};
    std::atomic<int32> mCounts[kPoolCount] = {};
    void* mBlocks[kPoolCount][kMaxCacheCapacity] = {};
};

/// The table of thread caches and the calling thread's claim on it.
struct BlockPoolCaches {
    static ThreadCache sRecords[kCacheRecords];
    /// Stand for "not claimed yet" and "no cache" (the table was full, or the thread has ended); their generation
    /// never matches, so the fast paths need no test of their own for them.
    static ThreadCache sUnclaimed;
    static ThreadCache sNone;
    /// Where the next claim starts looking: claims go round the table.
    static std::atomic<uint32> sNextRecord;
    static pthread_key_t sExitKey;
    static bool sExitKeyReady;

    /// The calling thread's record, claimed on first use and brought to the current generation; null when the
    /// thread has none.
    static ThreadCache* current() noexcept;
    /// Makes the thread-exit hook; runs in initializeAll, before any thread uses the pools.
    static void prepare() noexcept;
    /// Gives every cached block of `cache` back to its pool (blocks of replaced pools are dropped).
    static void drain(ThreadCache& cache) noexcept;
    /// The thread-exit hook.
    static void onThreadExit(void* record) noexcept;
    /// Claims a record of the table, or null when all are taken.
    static ThreadCache* claimRecord() noexcept;
    /// The number of blocks of pool `index` that sit in caches now.
    static int32 cachedCount(int32 index) noexcept;
    /// The slow half of allocate: refills the cache, or takes the shared path without one.
    static void* refill(BlockPool& pool, int32 index);
    /// The slow half of free: makes room in a full cache, or takes the shared path without one.
    static void spill(BlockPool& pool, int32 index, void* memory);
};

ThreadCache BlockPoolCaches::sRecords[kCacheRecords];
ThreadCache BlockPoolCaches::sUnclaimed;
ThreadCache BlockPoolCaches::sNone;
std::atomic<uint32> BlockPoolCaches::sNextRecord{0};
pthread_key_t BlockPoolCaches::sExitKey;
bool BlockPoolCaches::sExitKeyReady = false;

namespace {

/// The calling thread's record: initial-exec, so that reaching it never allocates (a dynamically loaded library
/// would otherwise get its thread-local block from the heap on first use).
__attribute__((tls_model("initial-exec"))) thread_local ThreadCache* tCache = &BlockPoolCaches::sUnclaimed;

/// Frees the process-wide pools at exit.
struct PoolRelease {
    ~PoolRelease() {
        gGeneration.fetch_add(1, std::memory_order_acq_rel);
        for (BlockPool*& pool : gPools) {
            delete pool;
            pool = nullptr;
        }
        gPoolsReleased = true;
    }
};

PoolRelease gPoolRelease;

} // namespace

void BlockPoolCaches::prepare() noexcept {
    if (!sExitKeyReady) {
        sExitKeyReady = pthread_key_create(&sExitKey, &BlockPoolCaches::onThreadExit) == 0;
    }
}

ThreadCache* BlockPoolCaches::claimRecord() noexcept {
    // A record's place picks its cache's shard. Claims go round the table, so that a new thread's blocks lie together
    // in a shard that threads before it left, not among what they still hold; and they pass over places whose shard
    // a held record uses while there are others. Going round alone, threads that came and went moved onto the shard
    // of a thread that stayed (a 4-thread burst benchmark ran at half its speed in a quarter of its runs).
    bool shardHeld[BlockPool::kMaxShards] = {};
    for (int32 index = 0; index < kCacheRecords; ++index) {
        if (sRecords[index].mTaken.load(std::memory_order_relaxed)) {
            shardHeld[index % BlockPool::kMaxShards] = true;
        }
    }
    const uint32 first = sNextRecord.fetch_add(1, std::memory_order_relaxed);
    for (const bool anyShard : {false, true}) {
        for (int32 i = 0; i < kCacheRecords; ++i) {
            const int32 index = static_cast<int32>((first + static_cast<uint32>(i)) % kCacheRecords);
            if (!anyShard && shardHeld[index % BlockPool::kMaxShards]) {
                continue;
            }
            ThreadCache& record = sRecords[index];
            bool expected = false;
            if (!record.mTaken.load(std::memory_order_relaxed) &&
                record.mTaken.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
                return &record;
            }
        }
    }
    return nullptr;
}

ThreadCache* BlockPoolCaches::current() noexcept {
    ThreadCache* cache = tCache;
    if (cache == &sNone) {
        return nullptr;
    }
    if (cache == &sUnclaimed) {
        cache = sExitKeyReady ? claimRecord() : nullptr;
        if (cache == nullptr) {
            tCache = &sNone;
            return nullptr;
        }
        {
            // Only a process with more than 32 thread keys before ours needs memory for the value, once per thread.
            RealtimeAllocationAllowed allowed;
            if (pthread_setspecific(sExitKey, cache) != 0) {
                cache->mTaken.store(false, std::memory_order_release);
                tCache = &sNone;
                return nullptr;
            }
        }
        tCache = cache;
    }
    const uint32 generation = gGeneration.load(std::memory_order_acquire);
    if (cache->mGeneration.load(std::memory_order_relaxed) != generation) {
        // The blocks belonged to pools that were replaced: forget them.
        for (std::atomic<int32>& count : cache->mCounts) {
            count.store(0, std::memory_order_relaxed);
        }
        cache->mGeneration.store(generation, std::memory_order_relaxed);
    }
    return cache;
}

void BlockPoolCaches::drain(ThreadCache& cache) noexcept {
    const bool current =
        cache.mGeneration.load(std::memory_order_relaxed) == gGeneration.load(std::memory_order_acquire);
    for (int32 index = 0; index < kPoolCount; ++index) {
        const int32 count = cache.mCounts[index].load(std::memory_order_relaxed);
        if (current && count > 0 && gPools[index] != nullptr) {
            gPools[index]->releaseBlocks(cache.mBlocks[index], count);
        }
        cache.mCounts[index].store(0, std::memory_order_relaxed);
    }
}

void BlockPoolCaches::onThreadExit(void* record) noexcept {
    auto* cache = static_cast<ThreadCache*>(record);
    drain(*cache);
    cache->mTaken.store(false, std::memory_order_release);
    // Whatever runs later on this thread (other exit hooks) takes the shared path.
    tCache = &sNone;
}

int32 BlockPoolCaches::cachedCount(int32 index) noexcept {
    const uint32 generation = gGeneration.load(std::memory_order_acquire);
    int32 cached = 0;
    for (const ThreadCache& record : sRecords) {
        if (record.mTaken.load(std::memory_order_acquire) &&
            record.mGeneration.load(std::memory_order_relaxed) == generation) {
            cached += record.mCounts[index].load(std::memory_order_relaxed);
        }
    }
    return cached;
}

void* BlockPoolCaches::refill(BlockPool& pool, int32 index) {
    ThreadCache* cache = current();
    if (cache == nullptr) {
        return pool.allocateBlock();
    }
    std::atomic<int32>& count = cache->mCounts[index];
    int32 cached = count.load(std::memory_order_relaxed);
    if (cached == 0) {
        // The record's place in the table picks the shard, so that the threads holding records spread over them.
        const auto seed = static_cast<uint32>(cache - sRecords);
        cached = pool.claimBlocks(cache->mBlocks[index], kPoolShapes[index].cacheCapacity / 2, seed);
        if (cached == 0) {
            return pool.allocateFallback();
        }
    }
    --cached;
    count.store(cached, std::memory_order_relaxed);
    return cache->mBlocks[index][cached];
}

void BlockPoolCaches::spill(BlockPool& pool, int32 index, void* memory) {
    ThreadCache* cache = current();
    if (cache == nullptr) {
        pool.freeBlock(memory);
        return;
    }
    std::atomic<int32>& count = cache->mCounts[index];
    void** blocks = cache->mBlocks[index];
    int32 cached = count.load(std::memory_order_relaxed);
    const int32 capacity = kPoolShapes[index].cacheCapacity;
    if (cached >= capacity) {
        // Give back the older half; the recently freed blocks are the ones likely still in the processor's cache.
        const int32 half = capacity / 2;
        pool.releaseBlocks(blocks, half);
        std::memmove(blocks, blocks + half, static_cast<std::size_t>(cached - half) * sizeof(void*));
        cached -= half;
    }
    blocks[cached] = memory;
    count.store(cached + 1, std::memory_order_relaxed);
}

BlockPool::BlockPool(uint64 blockSize, int32 blockCount)
    : mBlockCount(blockCount), mBlockSize(blockSize),
      mBlockShift(std::has_single_bit(blockSize) ? std::countr_zero(blockSize) : -1),
      mPoolBytes(blockSize * static_cast<uint64>(blockCount)) {
    BASE_FATAL_ASSERT(blockSize > 0 && blockCount > 0 && blockCount % 32 == 0,
                      "A block pool needs a block size and a positive multiple of 32 blocks");
    mMemory = std::make_unique_for_overwrite<std::byte[]>(blockSize * static_cast<uint64>(blockCount));
    const int32 wordCount = blockCount / 32;
    mBits = std::make_unique<std::atomic<uint32>[]>(static_cast<std::size_t>(wordCount));
    // Equal shards of whole words; the last one may be shorter.
    mWordsPerShard = (wordCount + kMaxShards - 1) / kMaxShards;
    mShardCount = (wordCount + mWordsPerShard - 1) / mWordsPerShard;
    for (int32 i = 0; i < mShardCount; ++i) {
        Shard& shard = mShards[i];
        shard.firstWord = i * mWordsPerShard;
        shard.endWord = std::min(wordCount, shard.firstWord + mWordsPerShard);
        shard.searchStart.store(shard.firstWord, std::memory_order_relaxed);
    }
}

BlockPool::~BlockPool() = default;

void BlockPool::initializeAll() {
    BlockPoolCaches::prepare();
    // Caches of the pools being replaced must not hand out their blocks any more.
    gGeneration.fetch_add(1, std::memory_order_acq_rel);
    for (int32 i = 0; i < kPoolCount; ++i) {
        BlockPool* previous = gPools[i];
        gPools[i] = new BlockPool(kPoolShapes[i].blockSize, kPoolShapes[i].blockCount);
        gPools[i]->mCacheIndex = i;
        delete previous;
    }
}

BlockPool* BlockPool::forSize(std::size_t size) {
    return size > kLargestBlockSize ? nullptr : gPools[classIndexOf(size)];
}

void* BlockPool::allocate(std::size_t size) {
    if (size > kLargestBlockSize) {
        return ::operator new(size);
    }
    const int index = classIndexOf(size);
    BlockPool* pool = gPools[index];
    if (pool == nullptr) {
        return ::operator new(size);
    }
    ThreadCache* cache = tCache;
    if (cache->mGeneration.load(std::memory_order_relaxed) == gGeneration.load(std::memory_order_relaxed)) {
        std::atomic<int32>& count = cache->mCounts[index];
        const int32 cached = count.load(std::memory_order_relaxed);
        if (cached > 0) {
            count.store(cached - 1, std::memory_order_relaxed);
            return cache->mBlocks[index][cached - 1];
        }
    }
    return BlockPoolCaches::refill(*pool, index);
}

void BlockPool::free(std::size_t size, void* memory) {
    // The size class once, and the pool test inline: this is the path of every free.
    const int index = size > kLargestBlockSize ? -1 : classIndexOf(size);
    BlockPool* pool = index < 0 ? nullptr : gPools[index];
    if (pool == nullptr) {
        if (gPoolsReleased && size <= kLargestBlockSize) {
            return; // the process is ending; leaking is safer than freeing a former block through the heap
        }
        ::operator delete(memory);
        return;
    }
    if (!pool->contains(memory)) {
        pool->freeBlock(memory);
        return;
    }
    ThreadCache* cache = tCache;
    if (cache->mGeneration.load(std::memory_order_relaxed) == gGeneration.load(std::memory_order_relaxed)) {
        std::atomic<int32>& count = cache->mCounts[index];
        const int32 cached = count.load(std::memory_order_relaxed);
        if (cached < kPoolShapes[index].cacheCapacity) {
            cache->mBlocks[index][cached] = memory;
            count.store(cached + 1, std::memory_order_relaxed);
            return;
        }
    }
    BlockPoolCaches::spill(*pool, index, memory);
}

void BlockPool::releaseThreadCache() noexcept {
    ThreadCache* cache = tCache;
    if (cache == &BlockPoolCaches::sUnclaimed || cache == &BlockPoolCaches::sNone) {
        return;
    }
    BlockPoolCaches::drain(*cache);
    pthread_setspecific(BlockPoolCaches::sExitKey, nullptr);
    cache->mTaken.store(false, std::memory_order_release);
    tCache = &BlockPoolCaches::sUnclaimed;
}

int32 BlockPool::usedCount() const noexcept {
    int32 used = 0;
    for (int32 i = 0; i < mShardCount; ++i) {
        used += mShards[i].used.load(std::memory_order_acquire);
    }
    return mCacheIndex < 0 ? used : used - BlockPoolCaches::cachedCount(mCacheIndex);
}

void* BlockPool::allocateBlock() {
    void* block = nullptr;
    return claimBlocks(&block, 1, 0) == 1 ? block : allocateFallback();
}

void BlockPool::freeBlock(void* memory) {
    if (!contains(memory)) {
        RealtimeAllocationAllowed allowed;
        ::operator delete(memory);
        return;
    }
    releaseBlocks(&memory, 1);
}

namespace {

/// Points a shard's search start at `word`; written only when it moves, so that threads working in one word do not
/// keep taking the line from each other.
void moveSearchStart(std::atomic<int32>& searchStart, int32 word) noexcept {
    if (searchStart.load(std::memory_order_relaxed) != word) {
        searchStart.store(word, std::memory_order_relaxed);
    }
}

} // namespace

int32 BlockPool::claimBlocks(void** blocks, int32 wanted, uint32 seed) noexcept {
    const auto first = static_cast<int32>(seed % static_cast<uint32>(mShardCount));
    for (int32 i = 0; i < mShardCount; ++i) {
        const int32 claimed = claimFromShard(mShards[(first + i) % mShardCount], blocks, wanted);
        if (claimed > 0) {
            return claimed;
        }
    }
    return 0;
}

int32 BlockPool::claimFromShard(Shard& shard, void** blocks, int32 wanted) noexcept {
    // Reserve as many as there are left in the shard, up to `wanted`.
    const int32 wordCount = shard.endWord - shard.firstWord;
    const int32 capacity = wordCount * 32;
    int32 used = shard.used.load(std::memory_order_acquire);
    int32 reserved = 0;
    do {
        reserved = std::min(wanted, capacity - used);
        if (reserved <= 0) {
            return 0;
        }
    } while (
        !shard.used.compare_exchange_weak(used, used + reserved, std::memory_order_acq_rel, std::memory_order_acquire));

    // Claim a bit per reservation, several from one word with one compare-and-swap.
    const int32 start = shard.searchStart.load(std::memory_order_relaxed) - shard.firstWord;
    int32 claimed = 0;
    int32 lastWord = start;
    for (int32 step = 0; step < kClaimRounds * wordCount && claimed < reserved; ++step) {
        const int32 wordIndex = shard.firstWord + (start + step) % wordCount;
        std::atomic<uint32>& word = mBits[wordIndex];
        uint32 seen = word.load(std::memory_order_acquire);
        while (seen != 0xFFFFFFFFu && claimed < reserved) {
            uint32 clear = ~seen;
            uint32 take = 0;
            if (std::popcount(clear) <= reserved - claimed) {
                take = clear; // a refill mostly takes a whole word
            } else {
                for (int32 n = reserved - claimed; n > 0; --n) {
                    const uint32 lowest = clear & (0u - clear);
                    take |= lowest;
                    clear ^= lowest;
                }
            }
            if (word.compare_exchange_weak(seen, seen | take, std::memory_order_acq_rel, std::memory_order_acquire)) {
                for (uint32 bits = take; bits != 0; bits &= bits - 1) {
                    const auto index =
                        static_cast<uint64>(wordIndex) * 32 + static_cast<uint64>(std::countr_zero(bits));
                    blocks[claimed++] = mMemory.get() + index * mBlockSize;
                }
                seen |= take;
                lastWord = wordIndex - shard.firstWord;
            }
        }
    }
    moveSearchStart(shard.searchStart, shard.firstWord + lastWord);
    if (claimed < reserved) {
        // Concurrent frees kept moving the clear bits behind the search: give those reservations back rather than
        // keep them without blocks.
        shard.used.fetch_sub(reserved - claimed, std::memory_order_acq_rel);
    }
    return claimed;
}

void BlockPool::releaseBlocks(void* const* blocks, int32 count) {
    uint64 word = 0;
    uint32 mask = 0;
    Shard* shard = nullptr;
    int32 released = 0;
    // Clearing the bits before giving the reservations back keeps at least one clear bit per searching reservation.
    auto giveBack = [&] {
        if (released > 0) {
            shard->used.fetch_sub(released, std::memory_order_acq_rel);
            released = 0;
        }
    };
    // One atomic AND per run of blocks in the same word, one decrement per run in the same shard: a cache gives back
    // blocks it mostly claimed together.
    auto clearBits = [&] {
        if (mask == 0) {
            return;
        }
        Shard& owner = shardOf(word);
        if (&owner != shard) {
            giveBack();
            shard = &owner;
        }
        const uint32 before = mBits[word].fetch_and(~mask, std::memory_order_acq_rel);
        BASE_ASSERT((before & mask) == mask, "Block pool block freed twice");
        released += std::popcount(before & mask);
        // The next search starts where room was just made, so freed blocks are reused while they are still warm.
        moveSearchStart(owner.searchStart, static_cast<int32>(word));
    };
    for (int32 i = 0; i < count; ++i) {
        const uint64 index = blockIndex(blocks[i]);
        const uint32 bit = 1u << (index % 32);
        if (index / 32 != word || (mask & bit) != 0) {
            clearBits();
            word = index / 32;
            mask = 0;
        }
        mask |= bit;
    }
    clearBits();
    giveBack();
}

void* BlockPool::allocateFallback() {
    RealtimeAllocationAllowed allowed;
    return ::operator new(mBlockSize);
}

void enableLowFragmentationHeap() {}

} // namespace base::core
