#pragma once

// Lock-free pools of fixed-size blocks for records that one thread creates and another frees, the audio thread
// included.
//
// Six process-wide pools serve sizes up to 8, 16, 32, 64, 128 and 256 bytes. A block is reserved by a
// compare-and-swap on the pool's use count and claimed by setting one bit of the pool's bitmap; freeing clears the
// bit, then gives the reservation back. Sizes above 256 bytes and full pools are served by the heap, and free()
// tells pool blocks from heap memory by address. Heap use for a full pool is a deliberate fall-back and so is
// allowed on threads marked real-time; sizes above 256 bytes are not the pools' business and stay trapped there.

#include "base/core/Types.h"

#include <atomic>
#include <cstddef>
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
    /// Memory for at least `size` bytes: a block of its pool, or heap memory.
    static void* allocate(std::size_t size);
    /// Gives back memory from allocate() with a size of the same size class.
    static void free(std::size_t size, void* memory);

    /// A free block of this pool, or heap memory of the block size when no block can be had.
    void* allocateBlock();
    /// Gives back a block of this pool, or frees heap memory that came from allocateBlock's fall-back.
    void freeBlock(void* memory);

    /// True when `memory` points into this pool's blocks.
    bool contains(const void* memory) const noexcept;
    /// The block size in bytes.
    uint64 blockSize() const noexcept { return mBlockSize; }
    /// The number of blocks.
    int32 blockCount() const noexcept { return mBlockCount; }
    /// The number of blocks reserved now (allocated or being allocated).
    int32 usedCount() const noexcept { return mUsed.load(std::memory_order_acquire); }

private:
    friend struct BlockPoolTestAccess;

    /// Counts one more block in use; false when all are.
    bool reserve() noexcept;
    /// Sets a clear bit of the bitmap and returns its block index, or -1 when one circle finds none.
    int32 claim() noexcept;
    /// Heap memory of the block size, allowed on real-time threads.
    void* allocateFallback();

    std::atomic<int32> mUsed{0};
    int32 mBlockCount;
    uint64 mBlockSize;
    std::unique_ptr<std::byte[]> mMemory;
    std::unique_ptr<std::atomic<uint32>[]> mBits;
    int32 mSearchStart = 0;
};

/// Switches the process heap to the low-fragmentation heap; nothing to do on Linux, whose allocator needs no switch.
void enableLowFragmentationHeap();

} // namespace base::core
