#pragma once

// UTF-8 texts that plug-ins hand the host, read defensively.

#include "base/core/String.h"

#include <cstddef>

namespace engine {

/// The text at `text` up to its first zero or `maxLength` bytes; null gives the empty String, and bytes that are
/// no valid UTF-8 become '?' instead of failing.
base::core::String vst3TextOf(const char* text, std::size_t maxLength);

} // namespace engine
