#pragma once

// Heap memory for vector code and FFT buffers: 64-byte aligned (a cache line, and enough for any AVX load),
// zero-filled, released with freeAligned. Allocation happens off the audio thread; nothing here is real-time.

#include <cstddef>
#include <cstdint>

namespace signalkit {

/// Alignment in bytes of every block handed out here.
inline constexpr std::size_t kMemoryAlignment = 64;

/// A zero-filled block of `count` floats; null for a count of 0. Throws std::bad_alloc when memory runs out.
float* allocateFloats(std::size_t count);

/// A zero-filled block of `size` bytes; null for a size of 0. Throws std::bad_alloc when memory runs out.
std::uint8_t* allocateBytes(std::size_t size);

/// Releases a block from allocateFloats or allocateBytes; null is ignored.
void freeAligned(void* block) noexcept;

} // namespace signalkit
