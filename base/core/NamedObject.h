#pragma once

// Names of named system objects (semaphores, shared memory, pipes).
//
// Every named object goes through toPosixObjectName, so that all processes of the system agree on the POSIX name
// of a system name and no name from outside can reach another directory. The name is "/", then (when the
// environment sets one) the prefix and a ".", then the system name. Both parts are escaped: ASCII letters, digits
// and "-" stay; every other ASCII character becomes "_" and two upper-case hexadecimal digits, every other code
// point (or byte of the prefix) "_U" and eight, so the result holds exactly one "/" and different names never
// meet. The Windows namespace prefixes "Global\" and "Local\" are dropped: there is one namespace here.

#include "base/core/String.h"

#include <string>
#include <string_view>

namespace base::core {

/// The environment variable whose value prefixes every POSIX object name (tests set it so parallel runs never
/// collide).
inline constexpr const char* kNamedObjectPrefixVariable = "BASE_NAMED_OBJECT_PREFIX";

/// The POSIX name of the system object `name`, with the prefix taken from BASE_NAMED_OBJECT_PREFIX (read on each
/// call).
std::string toPosixObjectName(const String& name);

/// The POSIX name of the system object `name` under an explicit prefix (empty: none).
std::string toPosixObjectName(const String& name, std::string_view prefix);

} // namespace base::core
