/*
 * Checks that heap use on a thread marked real-time ends the process, and that the same calls work
 * elsewhere or under an allowance. RealtimeScope marks the current thread,
 * RealtimeAllocationAllowed lifts the trap and RealtimeAllocationRearmed sets it again, each until
 * its block ends. Two tables list ways to reach the heap, one through the C++ operators and one
 * through the C allocator, and the death tests run each entry in a child process. Expectations
 * follow the build's enable constants, so the tests also hold where the trap is absent.
 */
#include "base/core/RealtimeAllocationTrap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

namespace base::core {
namespace {

// Keeps allocations observable so the compiler cannot drop them.
void* volatile gSink = nullptr;

TEST(RealtimeAllocationTrapTest, ScopesNestAndRestore) {
    EXPECT_FALSE(isRealtimeThread());
    EXPECT_FALSE(isHeapUseTrapped());
    {
        RealtimeScope outer;
        EXPECT_TRUE(isRealtimeThread());
        // Compared with the constant rather than with true, because a build without the trap still
        // marks the thread but never reports it as trapped.
        EXPECT_EQ(isHeapUseTrapped(), kRealtimeAllocationTrapEnabled);
        {
            RealtimeScope inner;
            RealtimeAllocationAllowed allowed;
            EXPECT_TRUE(isRealtimeThread());
            EXPECT_FALSE(isHeapUseTrapped());
            { RealtimeAllocationAllowed again; }
            // Leaving the inner allowance must bring back the outer one, not arm the trap; a plain
            // on/off flag would fail here.
            EXPECT_FALSE(isHeapUseTrapped());
            {
                // Our code called back from inside an allowed third-party call is trapped again.
                RealtimeAllocationRearmed rearmed;
                EXPECT_EQ(isHeapUseTrapped(), kRealtimeAllocationTrapEnabled);
                RealtimeAllocationAllowed nested;
                EXPECT_FALSE(isHeapUseTrapped());
            }
            EXPECT_FALSE(isHeapUseTrapped());
        }
        EXPECT_TRUE(isRealtimeThread());
        EXPECT_EQ(isHeapUseTrapped(), kRealtimeAllocationTrapEnabled);
    }
    EXPECT_FALSE(isRealtimeThread());
}

TEST(RealtimeAllocationTrapTest, MarkingIsPerThread) {
    // The stages keep the two threads in step: 1 means the worker is marked, 2 means this thread
    // has finished its heap use. Until then the worker stays inside its scope, so the two states
    // really overlap.
    std::atomic<int> stage{0};
    std::atomic<bool> workerMarked{false};
    std::thread worker([&] {
        RealtimeScope realtime;
        workerMarked = isRealtimeThread();
        stage = 1;
        while (stage.load() != 2) {
            std::this_thread::yield();
        }
    });
    while (stage.load() != 1) {
        std::this_thread::yield();
    }
    // The worker is marked now; this thread is not and may use the heap.
    EXPECT_FALSE(isRealtimeThread());
    // 200 characters do not fit the buffer inside a std::string, so this does reach the heap.
    std::string text(200, 'x');
    gSink = text.data();
    stage = 2;
    worker.join();
    EXPECT_TRUE(workerMarked);
}

TEST(RealtimeAllocationTrapTest, AllowedScopeLetsARealtimeThreadUseTheHeap) {
    RealtimeScope realtime;
    RealtimeAllocationAllowed allowed;
    auto* text = new std::string(100, 'y');
    gSink = text;
    delete text;
    // 64 is above the usual default alignment, so this takes the aligned form of operator new, a
    // separate entry point from the one above.
    void* aligned = ::operator new (64, std::align_val_t{64});
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned) % 64, 0u);
    ::operator delete (aligned, std::align_val_t{64});
}

/// One way of reaching the heap, run on a thread marked real-time.
struct HeapUse {
    const char* name;
    // A plain function pointer takes only lambdas without captures, and calling it needs no heap
    // of its own that could trip the trap first.
    void (*run)();
    // Matched against what the dying process writes to stderr, so an allocation trapped in place
    // of a release fails the test.
    const char* message;
};

constexpr const char* kAllocation = "Heap allocation on a real-time thread";
constexpr const char* kRelease = "Heap release on a real-time thread";

const HeapUse kHeapUses[] = {
    {"new", [] { gSink = ::operator new(16); }, kAllocation},
    {"new[]", [] { gSink = ::operator new[](16); }, kAllocation},
    {"nothrow new", [] { gSink = ::operator new(16, std::nothrow); }, kAllocation},
    {"nothrow new[]", [] { gSink = ::operator new[](16, std::nothrow); }, kAllocation},
    {"aligned new", [] { gSink = ::operator new (16, std::align_val_t{64}); }, kAllocation},
    {"aligned new[]", [] { gSink = ::operator new[](16, std::align_val_t{64}); }, kAllocation},
    {"aligned nothrow new", [] { gSink = ::operator new (16, std::align_val_t{64}, std::nothrow); }, kAllocation},
    {"a growing string",
     [] {
         std::string text(300, 'z');
         gSink = text.data();
     },
     kAllocation},
    {"delete",
     [] {
         // The block is obtained under an allowance that ends before the delete. Otherwise the
         // allocation would be trapped and the release never reached.
         void* memory = nullptr;
         {
             RealtimeAllocationAllowed allowed;
             memory = ::operator new(16);
         }
         ::operator delete(memory);
     },
     kRelease},
    {"aligned delete",
     [] {
         void* memory = nullptr;
         {
             RealtimeAllocationAllowed allowed;
             memory = ::operator new (16, std::align_val_t{32});
         }
         ::operator delete (memory, std::align_val_t{32});
     },
     kRelease},
#ifdef __cpp_sized_deallocation
    {"sized aligned delete",
     [] {
         void* memory = nullptr;
         {
             RealtimeAllocationAllowed allowed;
             memory = ::operator new (16, std::align_val_t{32});
         }
         ::operator delete (memory, 16, std::align_val_t{32});
     },
     kRelease},
#endif
};

TEST(RealtimeAllocationTrapDeathTest, EveryFormOfHeapUseIsTrappedOnAMarkedThread) {
    if (!kRealtimeAllocationTrapEnabled) {
        GTEST_SKIP() << "built without the real-time allocation trap";
    }
    // The threadsafe style runs the test binary afresh for each death check instead of only
    // forking, which suits a process that may have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const HeapUse& use : kHeapUses) {
        SCOPED_TRACE(use.name);
        // The scope sits inside the statement, so only the child process is marked. The parent
        // stays free to allocate for gtest's own messages.
        EXPECT_DEATH(
            {
                RealtimeScope realtime;
                use.run();
            },
            use.message);
    }
}

/// The C allocator, which libraries call directly; trapped where the build interposes it.
const HeapUse kCHeapUses[] = {
    {"malloc", [] { gSink = std::malloc(16); }, kAllocation},
    {"calloc", [] { gSink = std::calloc(4, 16); }, kAllocation},
    {"realloc of null", [] { gSink = std::realloc(nullptr, 16); }, kAllocation},
    {"posix_memalign",
     [] {
         void* memory = nullptr;
         // posix_memalign reports success as 0 and returns the block through its first argument,
         // unlike the other entries.
         if (posix_memalign(&memory, 64, 16) == 0) {
             gSink = memory;
         }
     },
     kAllocation},
    {"aligned_alloc", [] { gSink = std::aligned_alloc(64, 64); }, kAllocation},
    {"strdup", [] { gSink = strdup("text that lands on the heap"); }, kAllocation},
    {"realloc",
     [] {
         void* memory = nullptr;
         {
             RealtimeAllocationAllowed allowed;
             memory = std::malloc(16);
         }
         gSink = memory;
         // The old block comes from an allowed malloc, so the trap can only hit this call.
         // Although realloc may also free, it is expected to report an allocation.
         gSink = std::realloc(gSink, 64);
     },
     kAllocation},
    {"free",
     [] {
         void* memory = nullptr;
         {
             RealtimeAllocationAllowed allowed;
             memory = std::malloc(16);
         }
         // Through the volatile sink, so the compiler cannot pair the two calls away.
         gSink = memory;
         std::free(gSink);
     },
     kRelease},
};

TEST(RealtimeAllocationTrapDeathTest, TheCAllocatorIsTrappedOnAMarkedThread) {
    // The C allocator has a constant of its own, since the operators can be trapped in a build
    // that does not interpose malloc.
    if (!kRealtimeMallocTrapEnabled) {
        GTEST_SKIP() << "built without the real-time allocation trap";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const HeapUse& use : kCHeapUses) {
        SCOPED_TRACE(use.name);
        EXPECT_DEATH(
            {
                RealtimeScope realtime;
                use.run();
            },
            use.message);
    }
}

TEST(RealtimeAllocationTrapTest, TheCAllocatorWorksAndCountsOnUnmarkedThreads) {
    // The counter is read first and only the difference is checked, so earlier allocations do not
    // matter.
    const uint64 before = heapAllocationCount();
    void* memory = std::malloc(24);
    ASSERT_NE(memory, nullptr);
    memory = std::realloc(memory, 4096);
    ASSERT_NE(memory, nullptr);
    std::free(memory);
    void* zeroed = std::calloc(8, 8);
    ASSERT_NE(zeroed, nullptr);
    // The last of the 8 * 8 = 64 bytes, which shows that calloc cleared the block to its end.
    EXPECT_EQ(static_cast<unsigned char*>(zeroed)[63], 0);
    std::free(zeroed);
    void* aligned = nullptr;
    ASSERT_EQ(posix_memalign(&aligned, 128, 100), 0);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned) % 128, 0u);
    std::free(aligned);
    std::free(nullptr);
    if (kRealtimeMallocTrapEnabled) {
        // The four are malloc, realloc, calloc and posix_memalign; the releases, free(nullptr)
        // among them, do not count. A further allocation placed between the two readings would
        // change this number.
        EXPECT_EQ(heapAllocationCount() - before, 4u);
    }
#if defined(RT_ALLOCATION_TRAP) && !defined(BASE_CORE_SANITIZER_ALLOCATOR)
    // The interposed entry point refuses a bad alignment (a sanitizer reports it as an error of its own).
    EXPECT_EQ(posix_memalign(&aligned, 3, 100), EINVAL);
#endif
    // Allowed heap use on a marked thread goes through as well.
    RealtimeScope realtime;
    // Locals are destroyed in reverse order, so the allowance ends before the marking does.
    RealtimeAllocationAllowed allowed;
    std::free(std::malloc(32));
}

TEST(RealtimeAllocationTrapDeathTest, TrapReturnsWhenTheAllowanceEnds) {
    if (!kRealtimeAllocationTrapEnabled) {
        GTEST_SKIP() << "built without the real-time allocation trap";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The allowance opens and closes before the allocation, so this fails if leaving it also
    // dropped the marking or left the trap off.
    EXPECT_DEATH(
        {
            RealtimeScope realtime;
            { RealtimeAllocationAllowed allowed; }
            gSink = ::operator new(16);
        },
        kAllocation);
}

TEST(RealtimeAllocationTrapTest, HeapUseIsFreeOnUnmarkedThreads) {
    // Every form, on this thread and on a fresh one: none of them ends the process.
    auto useAll = [] {
        ::operator delete(::operator new(16));
        ::operator delete[](::operator new[](16));
        ::operator delete(::operator new(16, std::nothrow), std::nothrow);
        ::operator delete[](::operator new[](16, std::nothrow), std::nothrow);
        ::operator delete (::operator new (16, std::align_val_t{64}), std::align_val_t{64});
        ::operator delete[](::operator new[](16, std::align_val_t{64}), std::align_val_t{64});
        ::operator delete (::operator new (16, std::align_val_t{64}, std::nothrow), std::align_val_t{64}, std::nothrow);
#ifdef __cpp_sized_deallocation
        ::operator delete(::operator new(16), 16);
#endif
        std::string text(300, 'z');
        gSink = text.data();
    };
    // Running it first here and then on a new thread shows that a thread starts out unmarked.
    useAll();
    std::thread other(useAll);
    other.join();
    // The sink still holds the address of a string that has been destroyed, so it is cleared.
    gSink = nullptr;
}

} // namespace
} // namespace base::core
