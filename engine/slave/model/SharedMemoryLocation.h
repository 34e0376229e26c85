#pragma once

// A record in the application's engine shared memory, named by a 32-bit locator the peer sends: chunk number in
// bits 24-31, offset of the record's 8-byte header in bits 0-23, -1 for none. resolve turns it into the address of
// the record's data (header + 8) once and caches it.
//
// Notes:
// - The locator comes from the peer and is checked: the chunk must exist, and the header and the bytes the caller
//   needs must lie inside it. Anything else resolves to null with one log line, and stays null.
// - The location keeps the shared-memory client it resolved through, so the mapping outlives a project switch for
//   as long as a node may still write through the address.
// - Model thread only.

#include "base/core/SharedMemory.h"
#include "base/core/SmartPtr.h"
#include "base/core/Types.h"

namespace vnl::core {

/// A checked, cached shared-memory record address; see the notes at the top of this header.
class SharedMemoryLocation {
public:
    /// The locator of no record.
    static constexpr base::core::uint32 kNone = 0xFFFFFFFFu;

    SharedMemoryLocation() = default;
    explicit SharedMemoryLocation(base::core::int32 locator) noexcept
        : mLocator(static_cast<base::core::uint32>(locator)) {}

    /// The data address of a record of at least `bytes` bytes, or null (none, no shared memory, or out of range).
    base::core::uint8* resolve(base::core::uint64 bytes);
    /// The address resolved so far (never resolves), or null.
    base::core::uint8* cached() const noexcept { return mAddress; }
    /// The locator.
    base::core::uint32 locator() const noexcept { return mLocator; }

private:
    base::core::uint32 mLocator = kNone;
    base::core::uint8* mAddress = nullptr;
    bool mRefused = false;
    base::core::SmartPtr<base::core::SharedMemoryClient> mClient;
};

} // namespace vnl::core
