#include "base/core/BlockPool.h"

#include "base/core/Assert.h"
#include "base/core/RealtimeAllocationTrap.h"

#include <bit>
#include <cstdint>
#include <iterator>
#include <new>

namespace base::core {

namespace {

/// Block size and block count of each process-wide pool, smallest first.
struct PoolShape {
    uint64 blockSize;
    int32 blockCount;
};

constexpr PoolShape kPoolShapes[] = {{8, 16384}, {16, 16384}, {32, 16384}, {64, 16384}, {128, 16384}, {256, 1024}};
constexpr int32 kPoolCount = static_cast<int32>(std::size(kPoolShapes));

/// How many circles over the bitmap a reservation searches before it gives up and takes heap memory.
constexpr int32 kClaimRounds = 2;

BlockPool* gPools[kPoolCount] = {};

/// Set once the pools are gone at exit: a pool-sized free can then no longer tell a block from heap memory.
bool gPoolsReleased = false;

/// Frees the process-wide pools at exit.
struct PoolRelease {
    ~PoolRelease() {
        for (BlockPool*& pool : gPools) {
            delete pool;
            pool = nullptr;
        }
        gPoolsReleased = true;
    }
};

PoolRelease gPoolRelease;

} // namespace

BlockPool::BlockPool(uint64 blockSize, int32 blockCount) : mBlockCount(blockCount), mBlockSize(blockSize) {
    BASE_FATAL_ASSERT(blockSize > 0 && blockCount > 0 && blockCount % 32 == 0,
                      "A block pool needs a block size and a positive multiple of 32 blocks");
    mMemory = std::make_unique_for_overwrite<std::byte[]>(blockSize * static_cast<uint64>(blockCount));
    mBits = std::make_unique<std::atomic<uint32>[]>(static_cast<std::size_t>(blockCount / 32));
}

BlockPool::~BlockPool() = default;

void BlockPool::initializeAll() {
    for (int32 i = 0; i < kPoolCount; ++i) {
        BlockPool* previous = gPools[i];
        gPools[i] = new BlockPool(kPoolShapes[i].blockSize, kPoolShapes[i].blockCount);
        delete previous;
    }
}

BlockPool* BlockPool::forSize(std::size_t size) {
    if (size > kLargestBlockSize) {
        return nullptr;
    }
    // 0..8 -> 0, 9..16 -> 1, 17..32 -> 2, ... 129..256 -> 5
    const int index = size <= 8 ? 0 : static_cast<int>(std::bit_width(size - 1)) - 3;
    return gPools[index];
}

void* BlockPool::allocate(std::size_t size) {
    if (BlockPool* pool = forSize(size)) {
        return pool->allocateBlock();
    }
    return ::operator new(size);
}

void BlockPool::free(std::size_t size, void* memory) {
    if (BlockPool* pool = forSize(size)) {
        pool->freeBlock(memory);
        return;
    }
    if (gPoolsReleased && size <= kLargestBlockSize) {
        return; // the process is ending; leaking is safer than freeing a former block through the heap
    }
    ::operator delete(memory);
}

void* BlockPool::allocateBlock() {
    if (reserve()) {
        for (int32 round = 0; round < kClaimRounds; ++round) {
            const int32 index = claim();
            if (index >= 0) {
                return mMemory.get() + static_cast<uint64>(index) * mBlockSize;
            }
        }
        // Concurrent frees kept moving the clear bits behind the search: give the reservation back rather than
        // keep it without a block.
        mUsed.fetch_sub(1, std::memory_order_acq_rel);
    }
    return allocateFallback();
}

void BlockPool::freeBlock(void* memory) {
    if (!contains(memory)) {
        RealtimeAllocationAllowed allowed;
        ::operator delete(memory);
        return;
    }
    const uint64 offset = static_cast<uint64>(static_cast<std::byte*>(memory) - mMemory.get());
    const uint64 index = offset / mBlockSize;
    const uint32 mask = 1u << (index % 32);
    const uint32 before = mBits[index / 32].fetch_and(~mask, std::memory_order_acq_rel);
    const bool wasInUse = (before & mask) != 0;
    BASE_ASSERT(wasInUse, "Block pool block freed twice");
    // Clearing the bit before giving the reservation back keeps at least one clear bit per searching reservation.
    if (wasInUse) {
        mUsed.fetch_sub(1, std::memory_order_acq_rel);
    }
}

bool BlockPool::contains(const void* memory) const noexcept {
    const auto offset = reinterpret_cast<std::uintptr_t>(memory) - reinterpret_cast<std::uintptr_t>(mMemory.get());
    return offset < mBlockSize * static_cast<uint64>(mBlockCount);
}

bool BlockPool::reserve() noexcept {
    int32 used = mUsed.load(std::memory_order_acquire);
    do {
        if (used >= mBlockCount) {
            return false;
        }
    } while (!mUsed.compare_exchange_weak(used, used + 1, std::memory_order_acq_rel, std::memory_order_acquire));
    return true;
}

int32 BlockPool::claim() noexcept {
    const int32 wordCount = mBlockCount / 32;
    for (int32 step = 0; step < wordCount; ++step) {
        const int32 wordIndex = (mSearchStart + step) % wordCount;
        std::atomic<uint32>& word = mBits[wordIndex];
        uint32 seen = word.load(std::memory_order_acquire);
        while (seen != 0xFFFFFFFFu) {
            const int bit = std::countr_one(seen);
            const uint32 mask = 1u << bit;
            const uint32 before = word.fetch_or(mask, std::memory_order_acq_rel);
            if ((before & mask) == 0) {
                return wordIndex * 32 + bit;
            }
            // Taken meanwhile: go on with the higher bits only, so one circle tries each bit at most once.
            seen = before | mask | (mask - 1);
        }
    }
    return -1;
}

void* BlockPool::allocateFallback() {
    RealtimeAllocationAllowed allowed;
    return ::operator new(mBlockSize);
}

void enableLowFragmentationHeap() {}

} // namespace base::core
