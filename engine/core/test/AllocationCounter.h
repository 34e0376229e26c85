#pragma once

// Test helper: reports the heap allocations a piece of code makes on the calling thread.
//
// The body runs on the calling thread marked real-time, as on the audio thread, but with heap use allowed, so an
// allocation is counted rather than ending the process; the result is the number of operator new calls it made. The
// count comes from the real-time allocation trap, which is built into the dev and asan presets; without it (release)
// nothing is observed and kObservesAllocations is false. Direct malloc and posix_memalign calls are not observed. To
// prove a path allocation-free, which every process path's test does, run it through runRealtime() of
// ProcessorTestSupport.h instead: the trap is armed there and any heap use ends the program. This counter is for code
// that may allocate and whose count matters.
//
// Use: EXPECT_EQ(AllocationCounter::count([&] { buildSomething(); }), 2u);

#include "base/core/RealtimeAllocationTrap.h"
#include "base/core/Types.h"

#include <utility>

namespace engine::test {

/// Counts operator new calls on the calling thread around a callable.
class AllocationCounter {
public:
    /// True when count() observes allocations in this build.
    static constexpr bool kObservesAllocations = base::core::kRealtimeAllocationTrapEnabled;

    /// Runs `body` on the calling thread marked real-time and returns the number of operator new calls it made.
    template <typename Body> static base::core::uint64 count(Body&& body) {
        base::core::RealtimeScope realtime;
        base::core::RealtimeAllocationAllowed counted;
        const base::core::uint64 before = base::core::heapAllocationCount();
        std::forward<Body>(body)();
        return base::core::heapAllocationCount() - before;
    }
};

} // namespace engine::test
