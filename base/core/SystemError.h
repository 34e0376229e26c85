#pragma once

// The texts of a system error that end the base library's failure messages ("Could not ...: " + reason).
//
// On POSIX the "last error" of the calling thread is errno. Build a message as
//     const String reason = getLastErrorMessage();      // first, before anything can change errno
//     throw IOException(StringBuilder("Could not open: ") << reason);
// so that no allocation between the failed call and the read of errno can replace the error number.

#include "base/core/String.h"
#include "base/core/Types.h"

namespace base::core {

/// The system's text for an error number followed by " [" + the number in decimal + "]"; " [number]" alone when the
/// system has no text for it. Never fails.
String getWindowsErrorMessage(uint32 code);

/// getWindowsErrorMessage for the calling thread's errno, read before anything else happens.
String getLastWindowsErrorMessage();

/// The reason text of an error number: the system's text, or "No error" for 0; without a system text
/// "Unknown error 0x" + the number in upper-case hexadecimal. Never fails.
String getErrorMessage(int32 errorNumber);

/// getErrorMessage for the calling thread's errno, read before anything else happens.
String getLastErrorMessage();

} // namespace base::core
