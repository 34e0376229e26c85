#include "base/core/AlignedBuffer.h"
#include "base/core/BlockPool.h"
#include "base/core/PointerRing.h"
#include "base/core/RealtimeAllocationTrap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace base::core {

/// Puts a pool's bitmap into states that only races between allocating and freeing threads produce.
struct BlockPoolTestAccess {
    /// Overwrites one word of the bitmap.
    static void setWord(BlockPool& pool, int32 word, uint32 value) { pool.mBits[word].store(value); }
    /// The start of the pool's blocks.
    static const std::byte* memory(const BlockPool& pool) { return pool.mMemory.get(); }
};

namespace {

/// What racing holders of one pool's blocks saw.
struct RaceResult {
    int32 sharedBlocks = 0;  // a block handed to two holders at once
    int32 damagedBlocks = 0; // a block whose bytes another holder wrote
    int32 fallBacks = 0;     // blocks that came from the heap
};

/// Each of `threads` threads holds `held` blocks of `pool`'s size in rotation for `rounds` rounds, through
/// `allocate` and `release`; every thread holds its full share at one moment, so the pool runs full whatever the
/// scheduling when the shares add up to more than its blocks.
template <class Allocate, class Release>
RaceResult raceHolders(const BlockPool& pool, int32 threads, int32 held, int32 rounds, Allocate allocate,
                       Release release) {
    const auto blockSize = static_cast<std::size_t>(pool.blockSize());
    std::vector<std::atomic<int32>> owner(static_cast<std::size_t>(pool.blockCount()));
    std::atomic<int32> sharedBlocks{0};
    std::atomic<int32> damagedBlocks{0};
    std::atomic<int32> fallBacks{0};
    std::barrier allHolding(threads);
    auto indexOf = [&](const void* block) {
        return static_cast<std::size_t>(
            static_cast<uint64>(static_cast<const std::byte*>(block) - BlockPoolTestAccess::memory(pool)) / blockSize);
    };

    auto work = [&](int32 tag) {
        std::vector<void*> holding(static_cast<std::size_t>(held), nullptr);
        auto giveBack = [&](void* block) {
            const auto* bytes = static_cast<const unsigned char*>(block);
            for (std::size_t i = 0; i < blockSize; ++i) {
                if (bytes[i] != tag) {
                    ++damagedBlocks;
                    break;
                }
            }
            if (pool.contains(block) && owner[indexOf(block)].exchange(0) != tag) {
                ++sharedBlocks;
            }
            release(block);
        };
        for (int32 round = 0; round < rounds; ++round) {
            void*& slot = holding[static_cast<std::size_t>(round % held)];
            if (slot != nullptr) {
                giveBack(slot);
            }
            slot = allocate();
            if (!pool.contains(slot)) {
                ++fallBacks;
            } else if (owner[indexOf(slot)].exchange(tag) != 0) {
                ++sharedBlocks;
            }
            std::memset(slot, tag, blockSize);
            if (round == held - 1) {
                allHolding.arrive_and_wait();
            }
        }
        for (void* block : holding) {
            giveBack(block);
        }
    };

    std::vector<std::thread> workers;
    for (int32 t = 0; t < threads; ++t) {
        workers.emplace_back(work, t + 1);
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    return {sharedBlocks.load(), damagedBlocks.load(), fallBacks.load()};
}

/// Takes every block of `pool` through its uncached path, checks that the next allocation comes from the heap, and
/// gives everything back: no reservation or bit was lost on the way here.
void expectEveryBlockCanBeHad(BlockPool& pool) {
    std::vector<void*> all;
    for (int32 i = 0; i < pool.blockCount(); ++i) {
        all.push_back(pool.allocateBlock());
        ASSERT_TRUE(pool.contains(all.back())) << i;
    }
    void* heap = pool.allocateBlock();
    EXPECT_FALSE(pool.contains(heap));
    pool.freeBlock(heap);
    for (void* block : all) {
        pool.freeBlock(block);
    }
    EXPECT_EQ(pool.usedCount(), 0);
}

/// Blocks of `size` that `threads` threads took through their caches, each holding its block until all had one;
/// every thread frees its block and ends before this returns.
std::vector<void*> blocksHeldTogether(int32 threads, std::size_t size) {
    std::vector<void*> blocks(static_cast<std::size_t>(threads));
    std::barrier allHolding(threads);
    std::vector<std::thread> workers;
    for (int32 t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            blocks[static_cast<std::size_t>(t)] = BlockPool::allocate(size);
            allHolding.arrive_and_wait();
            BlockPool::free(size, blocks[static_cast<std::size_t>(t)]);
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    return blocks;
}

/// Tests of the process-wide pools; each starts from fresh pools.
class BlockPoolGlobalTest : public ::testing::Test {
protected:
    void SetUp() override { BlockPool::initializeAll(); }
};

TEST_F(BlockPoolGlobalTest, EachSizeGoesToTheSmallestPoolThatHoldsIt) {
    struct Case {
        std::size_t size;
        uint64 blockSize; // 0: the heap
    };
    const Case cases[] = {{0, 8},    {1, 8},     {8, 8},     {9, 16},    {16, 16},   {17, 32}, {64, 64},
                          {65, 128}, {112, 128}, {128, 128}, {129, 256}, {256, 256}, {257, 0}, {4096, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        BlockPool* pool = BlockPool::forSize(c.size);
        void* memory = BlockPool::allocate(c.size);
        ASSERT_NE(memory, nullptr);
        std::memset(memory, 0xA5, c.size);
        if (c.blockSize == 0) {
            EXPECT_EQ(pool, nullptr);
            for (std::size_t probe : {std::size_t{8}, std::size_t{256}}) {
                EXPECT_FALSE(BlockPool::forSize(probe)->contains(memory));
            }
        } else {
            ASSERT_NE(pool, nullptr);
            EXPECT_EQ(pool->blockSize(), c.blockSize);
            EXPECT_TRUE(pool->contains(memory));
            EXPECT_EQ(pool->usedCount(), 1);
        }
        BlockPool::free(c.size, memory);
        if (pool != nullptr) {
            EXPECT_EQ(pool->usedCount(), 0);
        }
    }
}

TEST_F(BlockPoolGlobalTest, PoolsHaveTheirBlockCounts) {
    const std::pair<std::size_t, int32> shapes[] = {{8, 16384},  {16, 16384},  {32, 16384},
                                                    {64, 16384}, {128, 16384}, {256, 1024}};
    for (const auto& [size, count] : shapes) {
        EXPECT_EQ(BlockPool::forSize(size)->blockCount(), count) << size;
    }
}

TEST_F(BlockPoolGlobalTest, InitializeAllReplacesThePools) {
    BlockPool* before = BlockPool::forSize(32);
    BlockPool::initializeAll();
    EXPECT_NE(BlockPool::forSize(32), before);
    EXPECT_EQ(BlockPool::forSize(32)->usedCount(), 0);
}

TEST_F(BlockPoolGlobalTest, FullPoolFallsBackToTheHeapUntilABlockIsFreed) {
    BlockPool* pool = BlockPool::forSize(64);
    std::vector<void*> blocks;
    blocks.reserve(16384);
    std::set<void*> distinct;
    for (int32 i = 0; i < 16384; ++i) {
        blocks.push_back(BlockPool::allocate(64));
        ASSERT_TRUE(pool->contains(blocks.back()));
        distinct.insert(blocks.back());
    }
    EXPECT_EQ(distinct.size(), 16384u);
    EXPECT_EQ(pool->usedCount(), 16384);

    void* heap = BlockPool::allocate(64);
    EXPECT_FALSE(pool->contains(heap));
    std::memset(heap, 0x5A, 64); // the fall-back has the block size
    BlockPool::free(64, heap);
    EXPECT_EQ(pool->usedCount(), 16384);

    void* freed = blocks[777];
    BlockPool::free(64, freed);
    EXPECT_EQ(pool->usedCount(), 16383);
    blocks[777] = BlockPool::allocate(48);
    EXPECT_EQ(blocks[777], freed);

    for (void* block : blocks) {
        BlockPool::free(64, block);
    }
    EXPECT_EQ(pool->usedCount(), 0);
}

TEST_F(BlockPoolGlobalTest, BlocksFreedOnAnotherThreadAreReused) {
    constexpr int32 kCount = 10000;
    BlockPool* pool = BlockPool::forSize(24);
    PointerRing ring;
    std::atomic<int32> freedCount{0};
    std::vector<void*> handedOver;
    handedOver.reserve(kCount);

    // Both ends run marked real-time: the pool path, the thread caches and the ring must not touch the heap. The
    // producer hands one block at a time, so every block it gets after the first few must be one given back.
    std::thread consumer([&] {
        RealtimeScope realtime;
        while (freedCount.load() < kCount) {
            void* block = nullptr;
            if (ring.pop(block)) {
                BlockPool::free(24, block);
                freedCount.fetch_add(1);
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::thread producer([&] {
        for (int32 i = 0; i < kCount; ++i) {
            void* block = nullptr;
            {
                RealtimeScope realtime;
                block = BlockPool::allocate(24);
                std::memset(block, 0x11, 24);
                ring.push(block);
            }
            handedOver.push_back(block);
            while (freedCount.load() <= i) {
                std::this_thread::yield();
            }
        }
    });
    producer.join();
    consumer.join();

    EXPECT_EQ(pool->usedCount(), 0);
    for (void* block : handedOver) {
        EXPECT_TRUE(pool->contains(block));
    }
    // Without reuse there would be 10,000; the two caches and a refill or two are all it takes.
    const std::set<void*> distinct(handedOver.begin(), handedOver.end());
    EXPECT_LT(distinct.size(), 200u);
    // The consumer gave the producer's blocks back where they were reserved: the whole pool is there again.
    expectEveryBlockCanBeHad(*pool);
}

TEST_F(BlockPoolGlobalTest, BlocksGoBackToTheirOwnShardsWhicheverThreadFreesThemInWhateverOrder) {
    // One thread takes every block of the 256-byte pool, shard after shard as each runs full; another frees them in
    // a scattered order, so that each batch its cache gives back holds blocks of several shards.
    constexpr std::size_t kSize = 256;
    BlockPool* pool = BlockPool::forSize(kSize);
    const auto count = static_cast<std::size_t>(pool->blockCount());
    std::vector<void*> blocks(count);
    std::thread([&] {
        RealtimeScope realtime;
        for (void*& block : blocks) {
            block = BlockPool::allocate(kSize);
        }
    }).join();
    for (void* block : blocks) {
        ASSERT_TRUE(pool->contains(block));
    }
    std::thread([&] {
        RealtimeScope realtime;
        for (std::size_t i = 0; i < count; ++i) {
            BlockPool::free(kSize, blocks[i * 331 % count]);
        }
    }).join();
    EXPECT_EQ(pool->usedCount(), 0);
    expectEveryBlockCanBeHad(*pool);
}

TEST_F(BlockPoolGlobalTest, ThreadsRefillingTogetherTakeBlocksFromBitmapLinesOfTheirOwn) {
    // A compare-and-swap on a bitmap word takes its whole cache line (16 words) from the other processors.
    constexpr int32 kThreads = 4;
    constexpr std::size_t kSize = 64;
    const BlockPool* pool = BlockPool::forSize(kSize);
    const std::vector<void*> blocks = blocksHeldTogether(kThreads, kSize);
    auto wordOf = [&](const void* block) {
        return (static_cast<const std::byte*>(block) - BlockPoolTestAccess::memory(*pool)) / (kSize * 32);
    };
    for (const void* block : blocks) {
        ASSERT_TRUE(pool->contains(block));
    }
    for (int32 a = 0; a < kThreads; ++a) {
        for (int32 b = a + 1; b < kThreads; ++b) {
            const std::ptrdiff_t apart =
                wordOf(blocks[static_cast<std::size_t>(a)]) - wordOf(blocks[static_cast<std::size_t>(b)]);
            EXPECT_GE(std::abs(apart), 16) << a << " and " << b;
        }
    }
}

TEST_F(BlockPoolGlobalTest, ThreadsThatComeAndGoRefillFromOtherShardsThanAThreadThatStays) {
    // Threads sharing a shard share its use count, and bursts of them ran at half speed. The calling thread keeps
    // its cache through rounds of three threads that each take a block, hold it until all have, and end.
    constexpr int32 kThreads = 3;
    constexpr std::size_t kSize = 64;
    constexpr std::ptrdiff_t kShardBlocks = 1024; // 32 bitmap words in the pools of 16,384 blocks
    const BlockPool* pool = BlockPool::forSize(kSize);
    auto shardOf = [&](const void* block) {
        return (static_cast<const std::byte*>(block) - BlockPoolTestAccess::memory(*pool)) /
               static_cast<std::ptrdiff_t>(kSize * kShardBlocks);
    };
    void* kept = BlockPool::allocate(kSize);
    ASSERT_TRUE(pool->contains(kept));
    for (int32 round = 0; round < 32; ++round) {
        std::vector<void*> blocks = blocksHeldTogether(kThreads, kSize);
        blocks.push_back(kept);
        for (std::size_t a = 0; a < blocks.size(); ++a) {
            ASSERT_TRUE(pool->contains(blocks[a]));
            for (std::size_t b = a + 1; b < blocks.size(); ++b) {
                EXPECT_NE(shardOf(blocks[a]), shardOf(blocks[b])) << "round " << round << ": " << a << " and " << b;
            }
        }
    }
    BlockPool::free(kSize, kept);
}

TEST_F(BlockPoolGlobalTest, CachingThreadsNeverShareABlockAndGiveTheirCachesBackWhenTheyEnd) {
    // The 256-byte pool has 1,024 blocks: eight real-time threads holding 160 each run it full.
    constexpr std::size_t kSize = 200;
    BlockPool* pool = BlockPool::forSize(kSize);
    const RaceResult race = raceHolders(
        *pool, 8, 160, 20000,
        [] {
            RealtimeScope realtime;
            return BlockPool::allocate(kSize);
        },
        [](void* block) {
            RealtimeScope realtime;
            BlockPool::free(kSize, block);
        });

    EXPECT_EQ(race.sharedBlocks, 0);
    EXPECT_EQ(race.damagedBlocks, 0);
    EXPECT_GT(race.fallBacks, 0);
    EXPECT_EQ(pool->usedCount(), 0);
    // The ended threads' caches went back: every block can be had again, and then the heap serves.
    std::vector<void*> all;
    for (int32 i = 0; i < pool->blockCount(); ++i) {
        all.push_back(BlockPool::allocate(kSize));
        ASSERT_TRUE(pool->contains(all.back())) << i;
    }
    void* heap = BlockPool::allocate(kSize);
    EXPECT_FALSE(pool->contains(heap));
    BlockPool::free(kSize, heap);
    for (void* block : all) {
        BlockPool::free(kSize, block);
    }
    EXPECT_EQ(pool->usedCount(), 0);
}

TEST_F(BlockPoolGlobalTest, AReleasedCacheLeavesNothingReserved) {
    BlockPool* pool = BlockPool::forSize(16);
    void* block = BlockPool::allocate(16);
    BlockPool::free(16, block);
    EXPECT_EQ(pool->usedCount(), 0);
    BlockPool::releaseThreadCache();
    // Nothing cached any more: the whole pool is free in the shared bitmap, so a plain pool user gets every block.
    std::vector<void*> all;
    for (int32 i = 0; i < pool->blockCount(); ++i) {
        all.push_back(pool->allocateBlock());
        ASSERT_TRUE(pool->contains(all.back())) << i;
    }
    for (void* each : all) {
        pool->freeBlock(each);
    }
    EXPECT_EQ(pool->usedCount(), 0);
}

TEST(BlockPoolTest, ConcurrentThreadsNeverShareABlock) {
    // Few blocks for many holders, so the pool runs full and the threads race for the same bits.
    constexpr int32 kBlocks = 256;
    BlockPool pool(64, kBlocks);
    const RaceResult race = raceHolders(
        pool, 8, 48, 20000, [&] { return pool.allocateBlock(); }, [&](void* block) { pool.freeBlock(block); });

    EXPECT_EQ(race.sharedBlocks, 0);
    EXPECT_EQ(race.damagedBlocks, 0);
    EXPECT_GT(race.fallBacks, 0);
    EXPECT_EQ(pool.usedCount(), 0);
    // No reservation or bit was lost: every block can be had again.
    std::vector<void*> all;
    for (int32 i = 0; i < kBlocks; ++i) {
        all.push_back(pool.allocateBlock());
        EXPECT_TRUE(pool.contains(all.back()));
    }
    for (void* block : all) {
        pool.freeBlock(block);
    }
}

TEST(BlockPoolTest, BlocksOfASizeThatIsNoPowerOfTwoComeBackToTheirOwnBits) {
    // The process-wide pools find a block's bit by a shift; any other size divides.
    constexpr int32 kBlocks = 64;
    BlockPool pool(24, kBlocks);
    std::vector<void*> all;
    for (int32 i = 0; i < kBlocks; ++i) {
        all.push_back(pool.allocateBlock());
        ASSERT_EQ(all.back(), BlockPoolTestAccess::memory(pool) + 24 * i);
    }
    EXPECT_EQ(pool.usedCount(), kBlocks);
    void* heap = pool.allocateBlock();
    EXPECT_FALSE(pool.contains(heap));
    pool.freeBlock(heap);
    pool.freeBlock(all[37]);
    EXPECT_EQ(pool.allocateBlock(), all[37]) << "the freed block's own bit was cleared";
    for (void* block : all) {
        pool.freeBlock(block);
    }
    EXPECT_EQ(pool.usedCount(), 0);
}

TEST(BlockPoolTest, ReservationWithoutAClearBitIsGivenBackAndServedByTheHeap) {
    BlockPool pool(32, 64);
    // Every bit set while nothing is reserved: what a search sees when frees keep landing behind it.
    BlockPoolTestAccess::setWord(pool, 0, 0xFFFFFFFFu);
    BlockPoolTestAccess::setWord(pool, 1, 0xFFFFFFFFu);

    void* memory = pool.allocateBlock();
    ASSERT_NE(memory, nullptr);
    EXPECT_FALSE(pool.contains(memory));
    std::memset(memory, 0x77, 32); // the fall-back has the block size
    EXPECT_EQ(pool.usedCount(), 0);
    pool.freeBlock(memory);
    EXPECT_EQ(pool.usedCount(), 0);

    // One clear bit, in the second word: the search finds exactly that block.
    BlockPoolTestAccess::setWord(pool, 1, 0xFFFFFFFFu & ~(1u << 5));
    void* block = pool.allocateBlock();
    EXPECT_EQ(block, BlockPoolTestAccess::memory(pool) + (32 + 5) * 32);
    EXPECT_EQ(pool.usedCount(), 1);
    BlockPoolTestAccess::setWord(pool, 0, 0);
    pool.freeBlock(block);
    EXPECT_EQ(pool.usedCount(), 0);
}

TEST(BlockPoolTest, FullPoolFallBackIsAllowedOnARealtimeThread) {
    BlockPool pool(16, 32);
    std::vector<void*> blocks;
    for (int32 i = 0; i < 32; ++i) {
        blocks.push_back(pool.allocateBlock());
    }
    void* heap = nullptr;
    {
        RealtimeScope realtime;
        heap = pool.allocateBlock();
        EXPECT_FALSE(pool.contains(heap));
        pool.freeBlock(heap);
        pool.freeBlock(blocks.back());
        blocks.back() = pool.allocateBlock();
    }
    EXPECT_TRUE(pool.contains(blocks.back()));
    for (void* block : blocks) {
        pool.freeBlock(block);
    }
    EXPECT_EQ(pool.usedCount(), 0);
}

TEST(BlockPoolDeathTest, SizesAboveThePoolsAreTrappedOnARealtimeThread) {
    if (!kRealtimeAllocationTrapEnabled) {
        GTEST_SKIP() << "built without the real-time allocation trap";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    BlockPool::initializeAll();
    EXPECT_DEATH(
        {
            RealtimeScope realtime;
            BlockPool::free(300, BlockPool::allocate(300));
        },
        "Heap allocation on a real-time thread");
}

TEST(BlockPoolDeathTest, FreeingABlockTwiceIsAnAssertion) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            BlockPool pool(8, 32);
            void* block = pool.allocateBlock();
            pool.freeBlock(block);
            pool.freeBlock(block);
        },
        "Block pool block freed twice");
}

TEST(PointerRingTest, HasAPowerOfTwoCapacity) {
    PointerRing ring;
    EXPECT_EQ(ring.capacity(), 65536);
}

TEST(PointerRingTest, PopsInPushOrderAndThenReportsEmpty) {
    PointerRing ring;
    void* out = nullptr;
    EXPECT_FALSE(ring.pop(out));
    int values[3] = {};
    for (int& value : values) {
        ring.push(&value);
    }
    for (int& value : values) {
        ASSERT_TRUE(ring.pop(out));
        EXPECT_EQ(out, &value);
    }
    EXPECT_FALSE(ring.pop(out));
}

TEST(PointerRingTest, HoldsCapacityLessOneAcrossTheWrap) {
    PointerRing ring;
    auto pointer = [](std::uintptr_t i) { return reinterpret_cast<void*>(i * 16 + 16); };
    // Two fills of 65,535: the second starts at slot 65,535 and wraps.
    for (int fill = 0; fill < 2; ++fill) {
        for (std::uintptr_t i = 0; i < 65535; ++i) {
            ring.push(pointer(i));
        }
        void* out = nullptr;
        for (std::uintptr_t i = 0; i < 65535; ++i) {
            ASSERT_TRUE(ring.pop(out)) << i;
            ASSERT_EQ(out, pointer(i));
        }
        EXPECT_FALSE(ring.pop(out));
    }
}

TEST(PointerRingTest, OneProducerAndOneConsumerKeepTheOrder) {
    constexpr std::uintptr_t kCount = 300000;
    PointerRing ring;
    std::atomic<std::uintptr_t> popped{0};
    std::thread producer([&] {
        for (std::uintptr_t i = 1; i <= kCount; ++i) {
            while (i - popped.load() > 65535) {
                std::this_thread::yield();
            }
            ring.push(reinterpret_cast<void*>(i));
        }
    });
    std::uintptr_t expected = 1;
    bool inOrder = true;
    while (expected <= kCount) {
        void* out = nullptr;
        if (ring.pop(out)) {
            inOrder = inOrder && reinterpret_cast<std::uintptr_t>(out) == expected;
            ++expected;
            popped.store(expected - 1);
        }
    }
    producer.join();
    EXPECT_TRUE(inOrder);
}

TEST(AlignedBufferTest, AllocatesRoundedZeroFilledAlignedBuffers) {
    for (std::size_t size : {0, 1, 15, 31, 32, 33, 1000}) {
        SCOPED_TRACE(size);
        void* buffer = nullptr;
        allocateAlignedBuffer(buffer, size);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer) % 16, 0u);
        const auto* bytes = static_cast<const unsigned char*>(buffer);
        for (std::size_t i = 0; i < size; ++i) {
            ASSERT_EQ(bytes[i], 0) << i;
        }
        // The whole rounded size is usable.
        std::memset(buffer, 0xEE, (size + 31) / 32 * 32);
        freeAlignedBuffer(buffer);
        EXPECT_EQ(buffer, nullptr);
    }
}

TEST(AlignedBufferTest, ReallocationKeepsContentsAndAlignment) {
    void* buffer = nullptr;
    reallocateAlignedBuffer(buffer, 100); // null: a new buffer
    ASSERT_NE(buffer, nullptr);
    for (int i = 0; i < 100; ++i) {
        static_cast<unsigned char*>(buffer)[i] = static_cast<unsigned char>(i);
    }
    // Grow, then shrink: the bytes both sizes share survive each step.
    struct Step {
        std::size_t size;
        std::size_t kept;
    };
    for (const Step& step : {Step{100000, 100}, Step{50, 50}, Step{10, 10}, Step{0, 0}}) {
        SCOPED_TRACE(step.size);
        reallocateAlignedBuffer(buffer, step.size);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer) % 16, 0u);
        const auto* bytes = static_cast<const unsigned char*>(buffer);
        for (std::size_t i = 0; i < step.kept; ++i) {
            EXPECT_EQ(bytes[i], i) << i;
        }
        for (std::size_t i = 0; i < step.size; ++i) { // the whole new size is writable
            static_cast<unsigned char*>(buffer)[i] = static_cast<unsigned char>(i);
        }
    }
    freeAlignedBuffer(buffer);
    EXPECT_EQ(buffer, nullptr);
    freeAlignedBuffer(buffer); // null is left alone
}

} // namespace
} // namespace base::core
