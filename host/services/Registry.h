#pragma once

// String values of the system registry. Linux has no registry: every lookup answers "not found", which the
// application already handles for a key or value that is absent. The decoding of a returned value is kept apart so
// that its rules hold whatever the lookup returns.

#include "base/core/String.h"
#include "base/core/Types.h"

#include <cstddef>
#include <optional>
#include <string>

namespace host::services {

using base::core::int64;
using base::core::uint8;

/// The size of the buffer a value is read into; a larger value counts as not found.
inline constexpr std::size_t kRegistryValueBufferBytes = 1024;

/// The string value `name` of the sub-key `subKey` under the root key `root`; none when it is not found.
std::optional<std::u16string> readRegistryString(int64 root, const base::core::String& subKey,
                                                 const base::core::String& name);

/// The UTF-16 text of a value of `byteCount` bytes as read into the value buffer, less its terminating unit;
/// none when it did not fit the buffer. A value too short to hold a terminator gives the empty text.
std::optional<std::u16string> decodeRegistryString(const uint8* bytes, std::size_t byteCount);

} // namespace host::services
