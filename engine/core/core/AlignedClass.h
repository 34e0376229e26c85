#pragma once

// Allocation on a fixed boundary for graph objects.
//
// Graph objects are touched every block by the audio thread; placing each on its own cache line keeps two objects
// that different pool workers process from sharing a line. The class-level operators route every heap instance
// through the aligned global operators (which the real-time allocation trap watches), and alignas makes embedded
// and stack instances honour the same boundary.

#include <cstddef>
#include <new>

namespace engine {

/// Empty base whose instances lie on an `Alignment`-byte boundary, on the heap and embedded alike.
template <std::size_t Alignment> class alignas(Alignment) AlignedClass {
public:
    /// The boundary every instance lies on.
    static constexpr std::size_t kAlignment = Alignment;

    /// `size` bytes on an `alignment`-byte boundary; throws std::bad_alloc.
    static void* allocate(std::size_t size, std::size_t alignment) {
        return ::operator new (size, std::align_val_t{alignment});
    }
    /// Frees memory from allocate() with the same alignment.
    static void free(void* memory, std::size_t alignment) noexcept {
        ::operator delete (memory, std::align_val_t{alignment});
    }

    /// Heap instances on the class boundary; throws std::bad_alloc.
    static void* operator new(std::size_t size) { return allocate(size, Alignment); }
    /// Heap arrays on the class boundary; throws std::bad_alloc.
    static void* operator new[](std::size_t size) { return allocate(size, Alignment); }
    /// Frees a heap instance.
    static void operator delete(void* memory) noexcept { free(memory, Alignment); }
    /// Frees a heap array.
    static void operator delete[](void* memory) noexcept { free(memory, Alignment); }
    /// Construction in memory the caller provides (hidden otherwise by the class operators).
    static void* operator new(std::size_t, void* place) noexcept { return place; }
    /// Matching release for placement construction: nothing to free.
    static void operator delete(void*, void*) noexcept {}

protected:
    AlignedClass() = default;
    ~AlignedClass() = default;
};

} // namespace engine
