#pragma once

// Real-time allocation trap: a debug switch that ends the process when a thread marked real-time uses the heap.
//
// A thread is marked real-time for the lifetime of a RealtimeScope. When the build defines RT_ALLOCATION_TRAP
// (the dev and asan presets), RealtimeAllocationTrap.cpp replaces every form of the global operator new and
// operator delete and, outside sanitizer builds, interposes the C allocator itself (malloc, calloc, realloc,
// posix_memalign, aligned_alloc, memalign, valloc, pvalloc and free, forwarding to glibc's own entry points), so
// libraries that call malloc directly (the lock-free queue library among them) are caught as well. On a marked
// thread each of them ends the process through abortWithMessage with "Heap allocation on a real-time thread" (or
// "Heap release on a real-time thread"). Deliberate, rare heap use
// on such a thread, such as the small-block pools' fall-back when a pool is full, is wrapped in a
// RealtimeAllocationAllowed scope. Without the switch the marker is still kept but nothing is replaced.
//
// The replacement operators live in the same object file as the scopes below, so every program that marks a
// thread links them; a program linking base_core that never marks a thread needs no trap. In addition the linker
// takes them from the static base_core library for any program whose own objects call operator new.
//
// Sanitizer builds keep their runtime's own allocator and operator new (interposing them would break the
// sanitizer, and a statically linked runtime already defines the operators): there the trap watches every
// allocation and release through the allocation hooks that every sanitizer runtime offers.

#include "base/core/Types.h"

namespace base::core {

/// True when this build replaces operator new and delete to trap heap use on real-time threads.
#ifdef RT_ALLOCATION_TRAP
inline constexpr bool kRealtimeAllocationTrapEnabled = true;
#else
inline constexpr bool kRealtimeAllocationTrapEnabled = false;
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BASE_CORE_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define BASE_CORE_SANITIZER_ALLOCATOR 1
#endif
#endif

/// True when the trap also sees malloc and the rest of the C allocator: interposed without a sanitizer, through the
/// sanitizer's allocation hooks with one.
#if defined(RT_ALLOCATION_TRAP)
inline constexpr bool kRealtimeMallocTrapEnabled = true;
#else
inline constexpr bool kRealtimeMallocTrapEnabled = false;
#endif

/// Marks the calling thread real-time for the scope's lifetime; nests, restoring the previous marking.
class RealtimeScope {
public:
    /// Marks the calling thread real-time.
    RealtimeScope() noexcept;
    /// Restores the marking the thread had before.
    ~RealtimeScope();
    RealtimeScope(const RealtimeScope&) = delete;
    RealtimeScope& operator=(const RealtimeScope&) = delete;

private:
    bool mPrevious;
};

/// Allows heap use on the calling thread for the scope's lifetime even when it is marked real-time; nests.
class RealtimeAllocationAllowed {
public:
    /// Suspends the trap on the calling thread.
    RealtimeAllocationAllowed() noexcept;
    /// Restores the allowance the thread had before.
    ~RealtimeAllocationAllowed();
    RealtimeAllocationAllowed(const RealtimeAllocationAllowed&) = delete;
    RealtimeAllocationAllowed& operator=(const RealtimeAllocationAllowed&) = delete;

private:
    bool mPrevious;
};

/// Traps heap use again inside a RealtimeAllocationAllowed scope for the scope's lifetime: our own code that a
/// third-party call (run allowed, the allocations inside it being the third party's) calls back into; nests.
class RealtimeAllocationRearmed {
public:
    /// Ends the allowance on the calling thread.
    RealtimeAllocationRearmed() noexcept;
    /// Restores the allowance the thread had before.
    ~RealtimeAllocationRearmed();
    RealtimeAllocationRearmed(const RealtimeAllocationRearmed&) = delete;
    RealtimeAllocationRearmed& operator=(const RealtimeAllocationRearmed&) = delete;

private:
    bool mPrevious;
};

/// True while the calling thread is inside a RealtimeScope.
bool isRealtimeThread() noexcept;

/// True when heap use on the calling thread would end the process now (trap built in, marked, not allowed).
bool isHeapUseTrapped() noexcept;
/// The number of heap allocations (operator new, and the C allocator where it is interposed) the calling thread has
/// made so far; always 0 without the trap built in.
uint64 heapAllocationCount() noexcept;

/// Counts an allocation from a heap of our own (not the global one) and ends the process as the trap does for the
/// global heap when the calling thread may not use the heap now; nothing without the trap built in.
void noteOwnHeapAllocation();
/// Ends the process as the trap does for the global heap when the calling thread may not release heap memory now;
/// nothing without the trap built in.
void noteOwnHeapRelease();

} // namespace base::core
