#pragma once

// Helpers shared by the stream forms of the plug-in records.

#include "base/core/Exception.h"
#include "base/core/InputStream.h"
#include "base/core/String.h"

#include <string>

namespace engine {

/// Most elements any record list may hold; a count above it is malformed input, not a reason to allocate.
constexpr base::core::int32 kMaxRecordElements = 1 << 20;

/// Reads a list count and refuses a negative one or one above `limit` with an IOException.
inline base::core::int32 readRecordCount(base::core::InputStream& in, base::core::int32 limit = kMaxRecordElements) {
    const base::core::int32 count = in.readInt32();
    if (count < 0 || count > limit) {
        throw base::core::IOException(base::core::String("Invalid element count " + std::to_string(count)));
    }
    return count;
}

} // namespace engine
