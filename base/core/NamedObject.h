#pragma once

// Names of named system objects (semaphores, shared memory, pipes).
//
// Every named object goes through toPosixObjectName, so that all processes of the system agree on the POSIX name
// of a system name and no name from outside can reach another directory. The name is "/", then (when the
// environment sets one) the prefix and a ".", then the system name. Both parts are escaped: ASCII letters, digits
// and "-" stay; every other ASCII character becomes "_" and two upper-case hexadecimal digits, every other code
// point (or byte of the prefix) "_U" and eight, so the result holds exactly one "/" and different names never
// meet. The Windows namespace prefixes "Global\" and "Local\" are dropped: there is one namespace here.
//
// POSIX named objects outlive the processes that made them. A creator removes its name when done, but a crashed one
// cannot, and the next exclusive create of that name would fail for good. So a creator that finds its name taken
// may remove the object once it is sure it is a leftover: it belongs to this user and no live process has it open
// or mapped (every process's descriptors and mappings are compared by device and inode).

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

/// The file under which glibc keeps the POSIX shared memory object `posixName`.
std::string sharedMemoryFile(const std::string& posixName);

/// The file under which glibc keeps the POSIX named semaphore `posixName`.
std::string semaphoreFile(const std::string& posixName);

/// Removes the named object kept in `file` when a process that ended left it behind: it is a file of this user that
/// no live process has open or mapped. Writes a log line and answers true when it was removed.
bool removeLeftoverNamedObject(const std::string& file);

} // namespace base::core
