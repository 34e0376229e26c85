#pragma once

// Allocation on a fixed boundary for graph objects.
//
// Graph objects are touched every block by the audio thread; placing each on its own cache line keeps two objects
// that different pool workers process from sharing a line. The class-level operators take every heap instance from
// the hot-block heap (huge-page chunks, so a block's walk over many objects touches few pages; the real-time
// allocation trap watches it as it does the global heap), and alignas makes embedded and stack instances honour
// the same boundary. Arrays keep the global aligned operators.

#include "base/core/HugePageHeap.h"

#include <cstddef>
#include <new>

namespace engine {

/// Empty base whose instances lie on an `Alignment`-byte boundary, on the heap and embedded alike.
template <std::size_t Alignment> class alignas(Alignment) AlignedClass {
public:
    /// The boundary every instance lies on.
    static constexpr std::size_t kAlignment = Alignment;

    /// `size` bytes on an `alignment`-byte boundary from the hot-block heap; throws std::bad_alloc.
    static void* allocate(std::size_t size, std::size_t alignment) {
        return base::core::allocateHotBlock(size, alignment);
    }
    /// Frees memory from allocate() with the same size and alignment.
    static void free(void* memory, std::size_t size, std::size_t alignment) noexcept {
        base::core::freeHotBlock(memory, size, alignment);
    }

    /// Heap instances on the class boundary; throws std::bad_alloc.
    static void* operator new(std::size_t size) { return allocate(size, Alignment); }
    /// Heap arrays on the class boundary; throws std::bad_alloc.
    static void* operator new[](std::size_t size) { return ::operator new (size, std::align_val_t{Alignment}); }
    /// Frees a heap instance; `size` is that of its dynamic type (the destructors of polymorphic subclasses are
    /// virtual).
    static void operator delete(void* memory, std::size_t size) noexcept { free(memory, size, Alignment); }
    /// Frees a heap array.
    static void operator delete[](void* memory) noexcept { ::operator delete (memory, std::align_val_t{Alignment}); }
    /// Construction in memory the caller provides (hidden otherwise by the class operators).
    static void* operator new(std::size_t, void* place) noexcept { return place; }
    /// Matching release for placement construction: nothing to free.
    static void operator delete(void*, void*) noexcept {}

protected:
    AlignedClass() = default;
    ~AlignedClass() = default;
};

} // namespace engine

/// Fails to compile unless the members of `Type` from `first` to the end of `last` lie on one cache line of an
/// instance on a 64-byte boundary (`first` starts it where `starts` is true), as what a block reads is promised to.
/// For use in a member function (private members); offsetof is GCC's and clang's for these classes (no virtual
/// bases).
#define ENGINE_CHECK_ONE_LINE(Type, first, last, starts)                                                              \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")                          \
    static_assert(alignof(Type) >= 64, #Type " lies on a 64-byte boundary");                                           \
    static_assert(offsetof(Type, first) / 64 == (offsetof(Type, last) + sizeof(Type::last) - 1) / 64,                 \
                  #Type ": " #first " to " #last " share one cache line");                                            \
    static_assert(!(starts) || offsetof(Type, first) % 64 == 0, #Type ": " #first " starts its line");               \
    _Pragma("GCC diagnostic pop")
