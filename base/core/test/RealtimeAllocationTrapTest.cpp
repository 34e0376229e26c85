#include "base/core/RealtimeAllocationTrap.h"

#include <gtest/gtest.h>

#include <atomic>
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
        EXPECT_EQ(isHeapUseTrapped(), kRealtimeAllocationTrapEnabled);
        {
            RealtimeScope inner;
            RealtimeAllocationAllowed allowed;
            EXPECT_TRUE(isRealtimeThread());
            EXPECT_FALSE(isHeapUseTrapped());
            { RealtimeAllocationAllowed again; }
            EXPECT_FALSE(isHeapUseTrapped());
        }
        EXPECT_TRUE(isRealtimeThread());
        EXPECT_EQ(isHeapUseTrapped(), kRealtimeAllocationTrapEnabled);
    }
    EXPECT_FALSE(isRealtimeThread());
}

TEST(RealtimeAllocationTrapTest, MarkingIsPerThread) {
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
    void* aligned = ::operator new (64, std::align_val_t{64});
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned) % 64, 0u);
    ::operator delete (aligned, std::align_val_t{64});
}

/// One way of reaching the heap, run on a thread marked real-time.
struct HeapUse {
    const char* name;
    void (*run)();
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
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const HeapUse& use : kHeapUses) {
        SCOPED_TRACE(use.name);
        EXPECT_DEATH(
            {
                RealtimeScope realtime;
                use.run();
            },
            use.message);
    }
}

TEST(RealtimeAllocationTrapDeathTest, TrapReturnsWhenTheAllowanceEnds) {
    if (!kRealtimeAllocationTrapEnabled) {
        GTEST_SKIP() << "built without the real-time allocation trap";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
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
    useAll();
    std::thread other(useAll);
    other.join();
    gSink = nullptr;
}

} // namespace
} // namespace base::core
