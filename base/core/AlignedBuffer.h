#pragma once

// Heap buffers with 16-byte alignment for vector code. Sizes are in bytes. Failures throw std::bad_alloc and
// leave the buffer pointer valid.

#include <cstddef>

namespace base::core {

/// Stores in `buffer` a new 16-byte aligned buffer of `size` bytes rounded up to a multiple of 32; the first `size`
/// bytes are zero-filled.
void allocateAlignedBuffer(void*& buffer, std::size_t size);

/// Resizes `buffer` to exactly `size` bytes keeping its contents and 16-byte alignment (new bytes are not zeroed);
/// allocates a new buffer when it is null.
void reallocateAlignedBuffer(void*& buffer, std::size_t size);

/// Frees a non-null `buffer` and sets it to null.
void freeAlignedBuffer(void*& buffer) noexcept;

} // namespace base::core
