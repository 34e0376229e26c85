#include "base/core/Environment.h"

#include <cstdlib>

namespace base::core {

String getEnvironmentVariable(const String& name, bool& isSet) {
    const std::string key = name.toStdString();
    const char* value = std::getenv(key.c_str());
    isSet = value != nullptr;
    return isSet ? String(value) : String();
}

String getEnvironmentVariable(const String& name, const String& defaultValue) {
    bool isSet = false;
    String value = getEnvironmentVariable(name, isSet);
    return isSet ? value : defaultValue;
}

bool getEnvironmentBool(const String& name) {
    bool isSet = false;
    const String value = getEnvironmentVariable(name, isSet);
    return isSet && value.equals(String("true"));
}

} // namespace base::core
