#pragma once

// Asking for the cache lines a block will read before it reads them, so that misses on a node's small objects
// overlap the work in between instead of following one another.

#include <cstddef>

namespace engine {

/// Asks for the first `lines` cache lines from `object` (reads none of them).
inline void prefetchLines(const void* object, std::size_t lines) noexcept {
    const char* bytes = static_cast<const char*>(object);
    for (std::size_t at = 0; at < lines * 64; at += 64)
        __builtin_prefetch(bytes + at);
}

/// Asks for every line of `object`.
template <typename T> void prefetchObject(const T* object) noexcept {
    prefetchLines(object, (sizeof(T) + 63) / 64);
}

} // namespace engine
