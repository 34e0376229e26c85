#pragma once

// Whole files mapped into memory, read-only or writable, for the application's large read-mostly data.

#include "base/core/String.h"
#include "base/core/Types.h"

#include <memory>

namespace host::services {

using base::core::uint64;

/// One mapping of a whole regular file; unmapped when destroyed.
class MappedFile {
public:
    /// Maps the whole existing regular file at `path`; null when it cannot be opened, is not a regular file, is
    /// empty or cannot be mapped. Nothing stays open on failure, and the file descriptor is closed once mapped.
    static std::unique_ptr<MappedFile> map(const base::core::String& path, bool writable);
    /// Unmaps the view.
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    /// The mapped address.
    void* getAddress() const { return mAddress; }
    /// The mapped bytes: the file size when it was mapped.
    uint64 getLength() const { return mLength; }

private:
    MappedFile(void* address, uint64 length) : mAddress(address), mLength(length) {}

    void* mAddress;
    uint64 mLength;
};

} // namespace host::services
