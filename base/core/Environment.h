#pragma once

// Environment variables, read through the C runtime (getenv). Reads never fail; an unset variable reads as empty.

#include "base/core/String.h"

namespace base::core {

/// The variable's value and isSet true when it is set; the empty String and isSet false otherwise.
String getEnvironmentVariable(const String& name, bool& isSet);

/// The variable's value when it is set (also when set to the empty text), else defaultValue.
String getEnvironmentVariable(const String& name, const String& defaultValue);

/// True exactly when the variable is set to "true" (case-sensitive, no white space).
bool getEnvironmentBool(const String& name);

} // namespace base::core
