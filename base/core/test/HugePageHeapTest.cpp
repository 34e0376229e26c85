/*
 * Checks a heap that serves small blocks by size class out of 2 MB chunks and passes larger or
 * more strictly aligned requests on to operator new. The tests judge it mostly from addresses:
 * masking off a block's low bits gives its chunk, and equal pointers show reuse. A release hands
 * back size and alignment along with the pointer, so the tests keep the sizes beside the blocks.
 * Kernel behaviour is covered from two sides, by an advice function that refuses and by reading
 * the process's own mappings. The last tests cover concurrent use, the real-time allocation trap
 * and the shared heap behind the hot-block functions.
 */
#include "base/core/HugePageHeap.h"
#include "base/core/RealtimeAllocationTrap.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace base::core {

namespace {

std::uintptr_t addressOf(const void* memory) {
    return reinterpret_cast<std::uintptr_t>(memory);
}

/// The advice call of a kernel without transparent huge pages.
int refuseAdvice(void*, std::size_t, int) {
    // Fails the way madvise does, with -1 and errno set, so the refused path runs on any kernel.
    errno = EINVAL;
    return -1;
}

TEST(HugePageHeapTest, SizesRoundUpToTheirClass) {
    struct Case {
        std::size_t size;
        std::size_t classBytes;
    };
    // The cases sit on class edges. Up to 1024 the classes shown are multiples of 64; above that
    // the step is a quarter of the power of two below the size: 1025 goes up by 256 to 1280, 2049
    // by 512 to 2560, and 12289 by 2048 to 14336. Size 0 shares the smallest class with 1.
    const Case cases[] = {{0, 64},       {1, 64},       {64, 64},       {65, 128},      {1000, 1024},
                          {1024, 1024},  {1025, 1280},  {1280, 1280},   {1281, 1536},   {1792, 1792},
                          {2048, 2048},  {2049, 2560},  {4097, 5120},   {12289, 14336}, {16384, 16384}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(HugePageHeap::classBytes(HugePageHeap::classOf(c.size)), c.classBytes);
    }
    // Every size fits its class, wastes under a quarter beyond the 64-byte step, and the classes ascend.
    int previous = 0;
    // The loop uses ASSERT so that a broken mapping stops at the first bad size instead of
    // reporting thousands.
    for (std::size_t size = 1; size <= HugePageHeap::kLargestBlock; ++size) {
        const int index = HugePageHeap::classOf(size);
        ASSERT_GE(index, previous) << size;
        ASSERT_LT(index, HugePageHeap::kClassCount) << size;
        const std::size_t bytes = HugePageHeap::classBytes(index);
        ASSERT_GE(bytes, size);
        // The added alignment covers small sizes, where a quarter of the size is less than one
        // step: size 1 gets 64 bytes, just under the limit of 1 + 0 + 64 = 65. For 1025 the limit
        // is 1025 + 256 + 64 = 1345, and the class has 1280.
        ASSERT_LT(bytes, size + size / 4 + HugePageHeap::kBlockAlignment) << size;
        ASSERT_EQ(bytes % HugePageHeap::kBlockAlignment, 0U) << size;
        previous = index;
    }
    // The largest block must land in the last class, so the table has no class that no size can
    // reach at its upper end.
    EXPECT_EQ(HugePageHeap::classOf(HugePageHeap::kLargestBlock), HugePageHeap::kClassCount - 1);
}

TEST(HugePageHeapTest, BlocksFollowOneAnotherInOneAlignedChunk) {
    HugePageHeap heap;
    const std::size_t sizes[] = {40, 200, 1056, 64, 3000, 16384, 1};
    std::vector<void*> blocks;
    for (const std::size_t size : sizes) {
        blocks.push_back(heap.allocate(size, 32));
        // Filling the requested size touches the memory, so a block that is not mapped and
        // writable fails here.
        std::memset(blocks.back(), 0xA5, size);
    }
    ASSERT_EQ(heap.chunkCount(), 1U);
    // Chunks are aligned to their own size, a power of two, so clearing the low bits of a block's
    // address yields the start of its chunk.
    const std::uintptr_t chunk = addressOf(blocks[0]) & ~(HugePageHeap::kChunkBytes - 1);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(heap.contains(blocks[i]));
        EXPECT_EQ(addressOf(blocks[i]) % HugePageHeap::kBlockAlignment, 0U);
        EXPECT_EQ(addressOf(blocks[i]) & ~(HugePageHeap::kChunkBytes - 1), chunk);
        // The distance is the class size, not the requested size: 40 takes 64 bytes and 200 takes
        // 256, so the third block starts 320 bytes after the first.
        if (i > 0) {
            // What is built together lies together: each block starts where the one before ends.
            EXPECT_EQ(addressOf(blocks[i]),
                      addressOf(blocks[i - 1]) + HugePageHeap::classBytes(HugePageHeap::classOf(sizes[i - 1])));
        }
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        heap.free(blocks[i], sizes[i], 32);
    }
}

TEST(HugePageHeapTest, AFreedBlockIsReusedByItsClassOnly) {
    HugePageHeap heap;
    // Size 100 belongs to the 128-byte class, and 5000 to the class of 5120 that also serves 4500
    // below.
    void* small = heap.allocate(100, 64);
    void* large = heap.allocate(5000, 64);
    heap.free(small, 100, 64);
    heap.free(large, 5000, 64);
    // Another size of the same class takes the freed block; other classes take fresh memory.
    void* sameClass = heap.allocate(128, 16);
    EXPECT_EQ(sameClass, small);
    void* otherClass = heap.allocate(64, 64);
    EXPECT_NE(otherClass, small);
    EXPECT_NE(otherClass, large);
    void* again = heap.allocate(4500, 64);
    EXPECT_EQ(again, large);
    // The lowest address first, whatever the order of the frees.
    void* first = heap.allocate(300, 64);
    void* second = heap.allocate(300, 64);
    // Freed in ascending order on purpose: a last-in, first-out free list would return second
    // before first and fail the checks below.
    heap.free(first, 300, 64);
    heap.free(second, 300, 64);
    EXPECT_EQ(heap.allocate(300, 64), first);
    EXPECT_EQ(heap.allocate(300, 64), second);
    EXPECT_EQ(heap.chunkCount(), 1U);
}

TEST(HugePageHeapTest, AGraphBuiltAgainLiesInCreationOrderAsTheFirstDid) {
    HugePageHeap heap;
    // Tracks of objects of three sizes, built one after another, freed in no particular order (as a graph's
    // teardown and the blocks handed back by the audio thread free them), then built again.
    const std::size_t sizes[] = {200, 1056, 72, 200, 4000};
    constexpr int kTracks = 300;
    std::vector<void*> built;
    std::vector<std::size_t> builtSizes;
    for (int track = 0; track < kTracks; ++track) {
        for (const std::size_t size : sizes) {
            built.push_back(heap.allocate(size, 16));
            builtSizes.push_back(size);
        }
    }
    std::vector<std::size_t> order(built.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // The fixed seed gives the same order on each run with the same library, so a failure can be
    // reproduced.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (const std::size_t i : order) {
        heap.free(built[i], builtSizes[i], 16);
    }
    const std::size_t chunks = heap.chunkCount();
    // Requests repeat the first build's sizes in the same order. When each class hands out its
    // lowest free address first, the n-th request of a class gets the n-th address it got before,
    // so no block moves. The two objects of 200 bytes per track draw on one class and test this
    // within a track too.
    std::size_t moved = 0;
    for (std::size_t i = 0; i < built.size(); ++i) {
        // Moves are summed and checked once after the loop, so a failure gives one total rather
        // than up to 1500 messages.
        moved += heap.allocate(builtSizes[i], 16) != built[i] ? 1 : 0;
    }
    EXPECT_EQ(moved, 0U) << "of " << built.size() << " blocks";
    EXPECT_EQ(heap.chunkCount(), chunks);
    // The second build's pointers are not stored; with no block moved, the addresses in built are
    // theirs.
    for (std::size_t i = 0; i < built.size(); ++i) {
        heap.free(built[i], builtSizes[i], 16);
    }
}

TEST(HugePageHeapTest, LargeBlocksAndLargeAlignmentsComeFromOperatorNew) {
    HugePageHeap heap;
    struct Case {
        std::size_t size;
        std::size_t alignment;
    };
    // The first two cases exceed the block size limit; the last two are small but ask for more
    // than the 64-byte block alignment. Either reason alone sends a request past the chunks.
    for (const Case c : {Case{HugePageHeap::kLargestBlock + 1, 64}, Case{1 << 20, 32}, Case{256, 128},
                         Case{256, 4096}}) {
        SCOPED_TRACE(c.size);
        void* memory = heap.allocate(c.size, c.alignment);
        EXPECT_FALSE(heap.contains(memory));
        EXPECT_EQ(addressOf(memory) % c.alignment, 0U);
        std::memset(memory, 1, c.size);
        heap.free(memory, c.size, c.alignment);
    }
    // Still zero after four requests: a chunk is set up when a pooled block first needs it, not by
    // the constructor.
    EXPECT_EQ(heap.chunkCount(), 0U);
}

TEST(HugePageHeapTest, AFullChunkIsFollowedByANewOne) {
    HugePageHeap heap;
    std::vector<void*> blocks;
    // 2 MB of 16 KB blocks, less the chunk's first 64 bytes: one block short of two full chunks' worth.
    const std::size_t perChunk = HugePageHeap::kChunkBytes / HugePageHeap::kLargestBlock - 1;
    for (std::size_t i = 0; i < perChunk + 1; ++i) {
        blocks.push_back(heap.allocate(HugePageHeap::kLargestBlock, 64));
    }
    EXPECT_EQ(heap.chunkCount(), 2U);
    const std::uintptr_t mask = ~(HugePageHeap::kChunkBytes - 1);
    EXPECT_EQ(addressOf(blocks[perChunk - 1]) & mask, addressOf(blocks[0]) & mask);
    EXPECT_NE(addressOf(blocks[perChunk]) & mask, addressOf(blocks[0]) & mask);
    EXPECT_TRUE(heap.contains(blocks[perChunk]));
    for (void* block : blocks) {
        heap.free(block, HugePageHeap::kLargestBlock, 64);
    }
}

/// The flag `field` of the mapping that holds `memory` in /proc/self/smaps; -1 when the kernel shows no such field.
int smapsFlag(const void* memory, const std::string& field) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream header(line);
        // A mapping starts with a line such as "7f00-7f20 rw-p", while its fields follow as "Name:
        // value". Some field names begin with a hex digit, so a number alone does not prove a
        // header; the dash and second number must follow.
        if (header >> std::hex >> start >> dash >> end && dash == '-') {
            // The end address is exclusive, and each new header updates the flag, so fields of
            // later mappings are not taken for this one.
            inside = start <= addressOf(memory) && addressOf(memory) < end;
        } else if (inside && line.rfind(field + ":", 0) == 0) {
            // The colon in the prefix test keeps a longer name with the same beginning from
            // matching; stoi skips the blanks before the value.
            return std::stoi(line.substr(field.size() + 1));
        }
    }
    return -1;
}

TEST(HugePageHeapTest, ChunksAreAdvisedHugePagesAndWorkWhenTheAdviceIsRefused) {
    // This half needs nothing from the kernel, so it comes before the skip and runs everywhere.
    HugePageHeap refused(&refuseAdvice);
    void* plain = refused.allocate(512, 64);
    std::memset(plain, 7, 512);
    EXPECT_TRUE(refused.contains(plain));
    EXPECT_EQ(refused.chunkCount(), 1U);
    EXPECT_EQ(refused.hugePageChunkCount(), 0U);

    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(mode, modes);
    // The kernel puts the active mode in brackets, as in "always [madvise] never". A missing file
    // leaves the string empty and also leads to the skip.
    if (modes.empty() || modes.find("[never]") != std::string::npos) {
        GTEST_SKIP() << "no transparent huge pages here";
    }
    HugePageHeap heap;
    void* block = heap.allocate(512, 64);
    std::memset(block, 7, 512);
    EXPECT_EQ(heap.hugePageChunkCount(), 1U);
    // The kernel would back the chunk by a huge page (whether one is free is the kernel's business).
    const int eligible = smapsFlag(block, "THPeligible");
    if (eligible >= 0) {
        EXPECT_EQ(eligible, 1);
        // In "always" mode the unadvised chunk may be eligible as well, so the contrast between
        // the two heaps holds just for "madvise".
        if (modes.find("[madvise]") != std::string::npos) {
            EXPECT_EQ(smapsFlag(plain, "THPeligible"), 0); // huge pages only on request here
        }
    }
    heap.free(block, 512, 64);
    refused.free(plain, 512, 64);
}

TEST(HugePageHeapTest, ManyThreadsGetDistinctBlocks) {
    HugePageHeap heap;
    constexpr int kThreads = 8;
    constexpr int kRounds = 4000;
    std::atomic<int> damaged{0};
    // Lines the threads up so that their first allocations, including the one that needs a new
    // chunk, compete.
    std::barrier start(kThreads);
    auto work = [&](int tag) {
        std::mt19937 random(static_cast<unsigned>(tag));
        std::uniform_int_distribution<std::size_t> sizes(1, 3000);
        struct Held {
            unsigned char* memory;
            std::size_t size;
        };
        std::vector<Held> held;
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) {
            // Below 64 held blocks a thread allocates about two times in three, and at 64 it must
            // free. An empty list forces an allocation, which also keeps the modulo below from
            // dividing by zero.
            if (held.size() < 64 && (held.empty() || random() % 3 != 0)) {
                const std::size_t size = sizes(random);
                auto* memory = static_cast<unsigned char*>(heap.allocate(size, 64));
                std::memset(memory, tag, size);
                held.push_back({memory, size});
            } else {
                const std::size_t pick = random() % held.size();
                const Held block = held[pick];
                // Moving the last entry into the gap removes the picked one without shifting the
                // rest; the order of the list carries no meaning.
                held[pick] = held.back();
                held.pop_back();
                for (std::size_t i = 0; i < block.size; ++i) {
                    // Tags run from 1 to 8, one per thread. If two threads were given overlapping
                    // memory, one thread's fill would show up as a foreign tag in the other's
                    // block.
                    if (block.memory[i] != tag) {
                        ++damaged;
                        break;
                    }
                }
                heap.free(block.memory, block.size, 64);
            }
        }
        for (const Held& block : held) {
            heap.free(block.memory, block.size, 64);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(work, t + 1);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(damaged.load(), 0);
    // At most 8 * 64 = 512 blocks of up to 3000 bytes are held at once, about 1.5 MB requested,
    // while all rounds together request many times a chunk. Staying at one chunk therefore needs
    // reuse across threads.
    EXPECT_EQ(heap.chunkCount(), 1U) << "freed blocks were not reused";
}

TEST(HugePageHeapTest, AllocationsCountAsHeapUse) {
    HugePageHeap heap;
    const uint64 before = heapAllocationCount();
    void* memory = heap.allocate(64, 64);
    // One call counts once, even though it is this heap's first and sets up a chunk. Without the
    // trap the counter does not move.
    EXPECT_EQ(heapAllocationCount() - before, kRealtimeAllocationTrapEnabled ? 1U : 0U);
    heap.free(memory, 64, 64);
}

TEST(HugePageHeapDeathTest, ARealtimeThreadIsTrapped) {
    if (!kRealtimeAllocationTrapEnabled) {
        GTEST_SKIP() << "built without the real-time allocation trap";
    }
    // In this style the child starts the test program anew and runs this test up to the death
    // statement, instead of continuing from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    HugePageHeap heap;
    EXPECT_DEATH(
        {
            RealtimeScope realtime;
            heap.allocate(64, 64);
        },
        "Heap allocation on a real-time thread");
    // Allocated outside any real-time scope, so the release is what ends the child. The scope
    // exists in the child alone, which lets the parent free the block normally afterwards.
    void* memory = heap.allocate(64, 64);
    EXPECT_DEATH(
        {
            RealtimeScope realtime;
            heap.free(memory, 64, 64);
        },
        "Heap release on a real-time thread");
    heap.free(memory, 64, 64);
}

TEST(HugePageHeapTest, HotBlocksComeFromTheSharedHeapOutsideSanitizerBuilds) {
    // Which heap serves the block is fixed at build time by the macro tested below; the release
    // call is the same either way.
    void* memory = allocateHotBlock(200, 64);
#ifdef BASE_CORE_SANITIZER_ALLOCATOR
    EXPECT_FALSE(HugePageHeap::shared().contains(memory));
#else
    EXPECT_TRUE(HugePageHeap::shared().contains(memory));
#endif
    freeHotBlock(memory, 200, 64);
}

} // namespace

} // namespace base::core
