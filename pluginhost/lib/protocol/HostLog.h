#pragma once

// Small helpers both ends of the host protocol share: log lines and closing a stream that may be broken.

#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"

#include <string>

namespace engine::protocol {

/// One line on standard output.
inline void logLine(const std::string& text) {
    base::core::standardOutputStream().writeLine(base::core::String(text));
}

/// One line on standard error.
inline void logError(const std::string& text) {
    base::core::standardErrorStream().writeLine(base::core::String(text));
}

/// Closes `stream` when there is one; a failure is dropped, since the peer is gone or going anyway.
template <class Stream> void closeQuietly(const base::core::SmartPtr<Stream>& stream) {
    if (!stream) {
        return;
    }
    try {
        stream->close();
    } catch (const base::core::Exception&) {
        // nothing more to do with a broken stream
    }
}

} // namespace engine::protocol
