#pragma once

// Lock-free pools of fixed-size blocks for records that one thread creates and another frees, the audio thread
// included.
//
// Aims
// - Six process-wide pools serve sizes up to 8, 16, 32, 64, 128 and 256 bytes. A block is reserved by a
//   compare-and-swap on a use count and claimed by setting one bit of the pool's bitmap; freeing clears the bit,
//   then gives the reservation back. Sizes above 256 bytes and full pools are served by the heap, and free() tells
//   pool blocks from heap memory by address. Heap use for a full pool is a deliberate fall-back and so is allowed on
//   threads marked real-time; sizes above 256 bytes are not the pools' business and stay trapped there.
// - The static allocate() and free() scale with threads: each thread keeps a small cache of free blocks per pool in
//   front of the shared bitmap, filled and emptied half a cache at a time, so an allocate/free pair on one thread
//   touches no shared memory at all.
// - The bitmap is cut into up to 16 shards of consecutive words, each with its own use count and search start on a
//   cache line of its own. A thread's cache refills from a shard picked by its cache record (claims go round the
//   table and pass over records whose shard a held record uses, so the records held at one time pick different
//   shards) and moves on to the next shards only when that one is full, so up to 16 threads refilling at the same
//   time share no counter, and in the pools of 16,384 blocks (32 words a shard) no bitmap line either. A block goes
//   back to the shard that holds it, whichever thread frees it.
//
// Notes
// - A cached block stays reserved and its bit stays set: the shared state never hands it out, and usedCount()
//   subtracts the blocks sitting in caches. A pool can therefore look full to one thread while another caches a
//   few of its blocks; what can sit in caches is bounded by the cache size times the threads that hold one.
// - The caches are a fixed table of records claimed by threads on first use (no heap, no locks); a thread that
//   finds none free uses the shared bitmap directly. A thread's cache goes back to the bitmap when the thread
//   ends; initializeAll() drops every cache of the pools it replaces.
// - allocateBlock() and freeBlock() on a pool object are the uncached shared path; it starts at the first shard.
// - In each shard the clear bits are never fewer than the reservations still searching it, since a release clears
//   bits before it gives reservations back; usedCount() sums the shards. Searches start at the word of the shard where
//   the last search found room or the last release made some, not always at the shard's first word.

#include "base/core/Types.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace base::core {

/// A pool of equal-sized blocks with a bitmap of the blocks in use; allocate and free are lock-free.
class BlockPool {
public:
    /// The block size of the largest process-wide pool; larger sizes come from the heap.
    static constexpr std::size_t kLargestBlockSize = 256;

    /// A pool of `blockCount` blocks of `blockSize` bytes; `blockCount` is a positive multiple of 32.
    BlockPool(uint64 blockSize, int32 blockCount);
    /// Frees the pool's memory and bitmap; no block may be in use any more.
    ~BlockPool();
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    /// Creates (or replaces) the six process-wide pools; runs before any thread uses them.
    static void initializeAll();
    /// The process-wide pool of the smallest block size holding `size` bytes; null above 256 bytes or before
    /// initializeAll.
    static BlockPool* forSize(std::size_t size);
    /// Memory for at least `size` bytes: a block of its pool (through the calling thread's cache), or heap memory.
    static void* allocate(std::size_t size);
    /// Gives back memory from allocate() with a size of the same size class (into the calling thread's cache).
    static void free(std::size_t size, void* memory);
    /// Gives the calling thread's cached blocks back to the shared bitmaps and its cache record to the table; done
    /// on its own when a thread ends.
    static void releaseThreadCache() noexcept;

    /// A free block of this pool, or heap memory of the block size when no block can be had.
    void* allocateBlock();
    /// Gives back a block of this pool, or frees heap memory that came from allocateBlock's fall-back.
    void freeBlock(void* memory);

    /// True when `memory` points into this pool's blocks.
    bool contains(const void* memory) const noexcept {
        return reinterpret_cast<std::uintptr_t>(memory) - reinterpret_cast<std::uintptr_t>(mMemory.get()) < mPoolBytes;
    }
    /// The block size in bytes.
    uint64 blockSize() const noexcept { return mBlockSize; }
    /// The number of blocks.
    int32 blockCount() const noexcept { return mBlockCount; }
    /// The number of blocks reserved now (allocated or being allocated), not counting free blocks held in the
    /// threads' caches; exact while no other thread uses the pool.
    int32 usedCount() const noexcept;

private:
    friend struct BlockPoolTestAccess;
    friend struct BlockPoolCaches;

    /// One shard of the bitmap: words [firstWord, endWord) and their reservations.
    struct alignas(64) Shard {
        /// Written by every reservation and release in the shard.
        std::atomic<int32> used{0};
        /// The word where the last search found room or the last release made some; written only when it moves.
        std::atomic<int32> searchStart{0};
        int32 firstWord = 0;
        int32 endWord = 0;
    };
    static constexpr int32 kMaxShards = 16;

    /// Claims up to `wanted` blocks into `blocks` from one shard, trying the shard `seed` picks first and the others
    /// after it; returns how many (0 when the pool is full or no clear bit turned up).
    int32 claimBlocks(void** blocks, int32 wanted, uint32 seed) noexcept;
    /// Claims up to `wanted` blocks from `shard`, searching from its search start.
    int32 claimFromShard(Shard& shard, void** blocks, int32 wanted) noexcept;
    /// The shard holding bitmap word `word`.
    Shard& shardOf(uint64 word) noexcept { return mShards[word / static_cast<uint64>(mWordsPerShard)]; }
    /// Gives back `count` blocks of this pool: their bits first, then their reservations.
    void releaseBlocks(void* const* blocks, int32 count);
    /// Heap memory of the block size, allowed on real-time threads.
    void* allocateFallback();
    /// The index of the block `memory` points into: a shift for a power-of-two block size, where a 64-bit division
    /// per block was the largest item of a cache's spill.
    uint64 blockIndex(const void* memory) const noexcept {
        const auto offset = static_cast<uint64>(static_cast<const std::byte*>(memory) - mMemory.get());
        return mBlockShift >= 0 ? offset >> mBlockShift : offset / mBlockSize;
    }

    alignas(64) int32 mBlockCount;
    uint64 mBlockSize;
    /// log2 of the block size when it is a power of two, else -1.
    int32 mBlockShift;
    /// Bytes of the pool's blocks.
    uint64 mPoolBytes;
    std::unique_ptr<std::byte[]> mMemory;
    std::unique_ptr<std::atomic<uint32>[]> mBits;
    /// The process-wide pool's index, whose thread caches count in usedCount(); -1 for any other pool.
    int32 mCacheIndex = -1;
    int32 mShardCount;
    int32 mWordsPerShard;
    Shard mShards[kMaxShards];
};

/// Switches the process heap to the low-fragmentation heap; nothing to do on Linux, whose allocator needs no switch.
void enableLowFragmentationHeap();

} // namespace base::core
