#pragma once

// Environment variables, read through the C runtime (getenv). Reads never fail; an unset variable reads as empty,
// and bytes that are no UTF-8 read as replacement characters.

#include "base/core/String.h"

#include <cstddef>

namespace base::core {

/// The variable's value and isSet true when it is set; the empty String and isSet false otherwise.
String getEnvironmentVariable(const String& name, bool& isSet);

/// The variable's value when it is set (also when set to the empty text), else defaultValue.
String getEnvironmentVariable(const String& name, const String& defaultValue);

/// True exactly when the variable is set to "true" (case-sensitive, no white space).
bool getEnvironmentBool(const String& name);

/// Text from outside the process (environment values, console answers): UTF-8 where it is valid, and one U+FFFD
/// for each byte sequence that is not (a maximal part of a character, as Unicode recommends); never throws.
String decodeOutsideText(const char* bytes, std::size_t count);

} // namespace base::core
