#include "base/core/RealtimeAllocationTrap.h"

#include "base/core/Assert.h"

#include <cerrno>
#include <cstdlib>
#include <new>

#if defined(RT_ALLOCATION_TRAP) && defined(BASE_CORE_SANITIZER_ALLOCATOR)
// The allocator interface every sanitizer runtime exports (gcc ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*allocation)(const volatile void*, std::size_t),
                                                         void (*release)(const volatile void*));
#endif

#if defined(RT_ALLOCATION_TRAP) && !defined(BASE_CORE_SANITIZER_ALLOCATOR)
#include <malloc.h>

// glibc's own allocator entry points, which the interposed C allocator below forwards to.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* memory, std::size_t size);
void __libc_free(void* memory);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
}
#endif

namespace base::core {

namespace {

// Plain thread-locals with constant initialisation in the static TLS block: reading them never allocates or runs
// an initialiser, which the interposed malloc relies on (a dynamic TLS lookup could itself call malloc).
#define BASE_CORE_TRAP_TLS thread_local __attribute__((tls_model("initial-exec")))
BASE_CORE_TRAP_TLS bool tRealtime = false;
BASE_CORE_TRAP_TLS bool tAllowed = false;
BASE_CORE_TRAP_TLS uint64 tHeapAllocations = 0;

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

RealtimeAllocationRearmed::RealtimeAllocationRearmed() noexcept : mPrevious(tAllowed) {
    tAllowed = false;
}

RealtimeAllocationRearmed::~RealtimeAllocationRearmed() {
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

constexpr const char* kAllocationMessage = "Heap allocation on a real-time thread";
constexpr const char* kReleaseMessage = "Heap release on a real-time thread";

/// Counts one allocation and ends the process when the calling thread may not use the heap now.
void noteAllocation() {
    ++tHeapAllocations;
    checkHeapUse(kAllocationMessage);
}

} // namespace

void base::core::noteOwnHeapAllocation() {
    noteAllocation();
}

void base::core::noteOwnHeapRelease() {
    checkHeapUse(kReleaseMessage);
}

namespace {

#if defined(BASE_CORE_SANITIZER_ALLOCATOR)
// The sanitizer's runtime owns the allocator (and, linked statically, operator new): nothing is replaced. Its
// allocation hooks see every malloc, operator new and free of the process instead.
void onSanitizerAllocation(const volatile void*, std::size_t) {
    noteAllocation();
}
void onSanitizerRelease(const volatile void* memory) {
    if (memory != nullptr) {
        checkHeapUse(kReleaseMessage);
    }
}
[[maybe_unused]] const int kSanitizerHooksInstalled =
    __sanitizer_install_malloc_and_free_hooks(onSanitizerAllocation, onSanitizerRelease);

} // namespace

#else
// The operators go to glibc directly, so an allocation is checked and counted once.
void* rawMalloc(std::size_t size) noexcept {
    return __libc_malloc(size);
}
void* rawMemalign(std::size_t alignment, std::size_t size) noexcept {
    return __libc_memalign(alignment, size);
}
void rawFree(void* memory) noexcept {
    __libc_free(memory);
}

void* allocate(std::size_t size) {
    noteAllocation();
    if (size == 0) {
        size = 1;
    }
    for (;;) {
        if (void* memory = rawMalloc(size)) {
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
    noteAllocation();
    std::size_t bytes = size == 0 ? 1 : size;
    std::size_t align = static_cast<std::size_t>(alignment);
    if (align < sizeof(void*)) {
        align = sizeof(void*);
    }
    for (;;) {
        if (void* memory = rawMemalign(align, bytes)) {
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
        checkHeapUse(kReleaseMessage);
        rawFree(memory);
    }
}

} // namespace

// The C allocator, interposed for the whole process: every entry point checks the calling thread first.
extern "C" {

void* malloc(std::size_t size) noexcept {
    noteAllocation();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    noteAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* memory, std::size_t size) noexcept {
    noteAllocation();
    return __libc_realloc(memory, size);
}

void free(void* memory) noexcept {
    if (memory != nullptr) {
        checkHeapUse(kReleaseMessage);
        __libc_free(memory);
    }
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    noteAllocation();
    void* memory = __libc_memalign(alignment, size);
    if (memory == nullptr) {
        return ENOMEM;
    }
    *result = memory;
    return 0;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    noteAllocation();
    return __libc_memalign(alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
    noteAllocation();
    return __libc_memalign(alignment, size);
}

void* valloc(std::size_t size) noexcept {
    noteAllocation();
    return __libc_valloc(size);
}

void* pvalloc(std::size_t size) noexcept {
    noteAllocation();
    return __libc_pvalloc(size);
}

} // extern "C"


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

#endif // BASE_CORE_SANITIZER_ALLOCATOR

#else

void base::core::noteOwnHeapAllocation() {}

void base::core::noteOwnHeapRelease() {}

#endif // RT_ALLOCATION_TRAP
