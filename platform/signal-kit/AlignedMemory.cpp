#include "platform/signal-kit/AlignedMemory.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace signalkit {

std::uint8_t* allocateBytes(std::size_t size) {
    if (size == 0) {
        return nullptr;
    }
    // Rounding up to whole lines lets vector loops read the last line of a block without leaving it.
    if (size > std::numeric_limits<std::size_t>::max() - kMemoryAlignment) {
        throw std::bad_alloc();
    }
    const std::size_t rounded = (size + kMemoryAlignment - 1) / kMemoryAlignment * kMemoryAlignment;
    void* block = nullptr;
    if (posix_memalign(&block, kMemoryAlignment, rounded) != 0) {
        throw std::bad_alloc();
    }
    std::memset(block, 0, rounded);
    return static_cast<std::uint8_t*>(block);
}

float* allocateFloats(std::size_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(float)) {
        throw std::bad_alloc();
    }
    return reinterpret_cast<float*>(allocateBytes(count * sizeof(float)));
}

void freeAligned(void* block) noexcept {
    std::free(block);
}

} // namespace signalkit
