#include "base/core/RealtimeAllocationTrap.h"

#include "base/core/Assert.h"

#include <cstdlib>
#include <new>

namespace base::core {

namespace {

// Plain thread-locals with constant initialisation: reading them never allocates or runs an initialiser.
thread_local bool tRealtime = false;
thread_local bool tAllowed = false;
thread_local uint64 tHeapAllocations = 0;

} // namespace

RealtimeScope::RealtimeScope() noexcept : mPrevious(tRealtime) {
    tRealtime = true;
}

RealtimeScope::~RealtimeScope() {
    tRealtime = mPrevious;
}

RealtimeAllocationAllowed::RealtimeAllocationAllowed() noexcept : mPrevious(tAllowed) {
    tAllowed = true;
}

RealtimeAllocationAllowed::~RealtimeAllocationAllowed() {
    tAllowed = mPrevious;
}

bool isRealtimeThread() noexcept {
    return tRealtime;
}

bool isHeapUseTrapped() noexcept {
    return kRealtimeAllocationTrapEnabled && tRealtime && !tAllowed;
}

uint64 heapAllocationCount() noexcept {
    return tHeapAllocations;
}

} // namespace base::core

#ifdef RT_ALLOCATION_TRAP

namespace {

using base::core::tAllowed;
using base::core::tHeapAllocations;
using base::core::tRealtime;

/// Ends the process with `what` when the calling thread may not use the heap now.
void checkHeapUse(const char* what) {
    if (tRealtime && !tAllowed) {
        // The report itself needs the heap.
        tRealtime = false;
        BASE_ABORT(what);
    }
}

void* allocate(std::size_t size) {
    ++tHeapAllocations;
    checkHeapUse("Heap allocation on a real-time thread");
    if (size == 0) {
        size = 1;
    }
    for (;;) {
        if (void* memory = std::malloc(size)) {
            return memory;
        }
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    ++tHeapAllocations;
    checkHeapUse("Heap allocation on a real-time thread");
    std::size_t bytes = size == 0 ? 1 : size;
    std::size_t align = static_cast<std::size_t>(alignment);
    if (align < sizeof(void*)) {
        align = sizeof(void*);
    }
    for (;;) {
        void* memory = nullptr;
        if (posix_memalign(&memory, align, bytes) == 0) {
            return memory;
        }
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
}

void release(void* memory) noexcept {
    if (memory != nullptr) {
        checkHeapUse("Heap release on a real-time thread");
        std::free(memory);
    }
}

} // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}

void* operator new[](std::size_t size) {
    return allocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocateAligned(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocateAligned(size, alignment);
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return allocateAligned(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return allocateAligned(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

void operator delete(void* memory) noexcept {
    release(memory);
}

void operator delete[](void* memory) noexcept {
    release(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept {
    release(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    release(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    release(memory);
}

void operator delete[](void* memory, std::size_t) noexcept {
    release(memory);
}

void operator delete(void* memory, std::align_val_t) noexcept {
    release(memory);
}

void operator delete[](void* memory, std::align_val_t) noexcept {
    release(memory);
}

void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    release(memory);
}

void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    release(memory);
}

void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    release(memory);
}

void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    release(memory);
}

#endif
