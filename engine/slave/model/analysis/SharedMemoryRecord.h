#pragma once

// A record in the application's shared memory, as the engine resolved it: its address (8 bytes after the slot
// header) and the record size the header gave, checked to lie inside the mapped chunk.

#include "base/core/Types.h"

#include <cstring>

namespace vnl::core {

/// A resolved record; data is null when there is none.
struct SharedMemoryRecord {
    base::core::uint8* data = nullptr;
    base::core::uint32 bytes = 0;

    /// The address when the record holds at least `needed` bytes, else null.
    base::core::uint8* fitting(base::core::uint32 needed) const noexcept { return bytes >= needed ? data : nullptr; }
};

/// Stores `value` at byte `offset` of a record (plain store; records are little-endian, as this host).
template <typename T>
inline void storeField(base::core::uint8* record, base::core::uint32 offset, T value) noexcept {
    std::memcpy(record + offset, &value, sizeof(T));
}

/// Loads the field of type T at byte `offset` of a record.
template <typename T>
inline T loadField(const base::core::uint8* record, base::core::uint32 offset) noexcept {
    T value;
    std::memcpy(&value, record + offset, sizeof(T));
    return value;
}

/// Levels at or below 2^-23 are written as 0.
constexpr float kLevelFloor = 1.1920929e-7f;

} // namespace vnl::core
