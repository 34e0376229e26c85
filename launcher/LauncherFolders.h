#pragma once

// The folders the launcher works with.
//
// The per-user folders live under "local application data": on Linux that is $XDG_DATA_HOME when it is set to an
// absolute path, else ~/.local/share (the XDG base directory rules), the place of per-user application data that
// is not configuration. The product keeps its files in "Ostrel Suite" there: the port file of a running instance,
// the single-instance lock and the JVM crash log; a test bot (an instance name) gets its own data folder beside it.

#include "base/core/String.h"

namespace launcher {

using base::core::String;

/// The product's folder name under local application data, with its leading separator.
inline constexpr const char* kProductFolderSuffix = "/Ostrel Suite";

/// The absolute path of the running program (from /proc/self/exe); empty when it cannot be read (errno tells why).
String getModulePath();
/// The text before the last '/' of `modulePath`; empty when there is none.
String getParentFolder(const String& modulePath);
/// $XDG_DATA_HOME when absolute, else $HOME (or the password database's home) + "/.local/share"; empty when no home
/// is known.
String getLocalApplicationDataFolder();
/// Creates `folder` and its missing parents, mode 0700 for the new ones; false when it is not a directory after.
bool createFolders(const String& folder);

} // namespace launcher
