#include "base/core/AlignedBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace base::core {

namespace {

/// The granularity of allocateAlignedBuffer's sizes.
constexpr std::size_t kSizeGranule = 32;

/// The buffers' alignment.
constexpr std::size_t kAlignment = 16;

/// `size` bytes (at least one) aligned to kAlignment; throws std::bad_alloc.
void* allocateAligned(std::size_t size) {
    void* memory = nullptr;
    if (posix_memalign(&memory, kAlignment, size == 0 ? 1 : size) != 0) {
        throw std::bad_alloc();
    }
    return memory;
}

} // namespace

void allocateAlignedBuffer(void*& buffer, std::size_t size) {
    if (size > SIZE_MAX - (kSizeGranule - 1)) {
        throw std::bad_alloc();
    }
    void* memory = allocateAligned((size + kSizeGranule - 1) & ~(kSizeGranule - 1));
    std::memset(memory, 0, size);
    buffer = memory;
}

void reallocateAlignedBuffer(void*& buffer, std::size_t size) {
    if (buffer == nullptr) {
        buffer = allocateAligned(size);
        return;
    }
    // realloc(p, 0) may free p and answer null: ask for one byte so the buffer stays valid.
    void* resized = std::realloc(buffer, size == 0 ? 1 : size);
    if (resized == nullptr) {
        throw std::bad_alloc();
    }
    buffer = resized;
    if (reinterpret_cast<std::uintptr_t>(resized) % kAlignment != 0) {
        // realloc keeps only malloc's own alignment: move the bytes when that is less than ours.
        void* aligned = allocateAligned(size);
        std::memcpy(aligned, resized, size);
        std::free(resized);
        buffer = aligned;
    }
}

void freeAlignedBuffer(void*& buffer) noexcept {
    if (buffer != nullptr) {
        std::free(buffer);
        buffer = nullptr;
    }
}

} // namespace base::core
