#include "base/core/NamedObject.h"

#include <cstdlib>

namespace base::core {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isSafe(char32 c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

/// Appends `c` itself when it is safe in a POSIX name, else its escape (fixed width, so escapes never run together).
void appendEscaped(std::string& out, char32 c) {
    if (isSafe(c)) {
        out += static_cast<char>(c);
    } else if (c < 0x80) {
        out += '_';
        out += kHexDigits[c >> 4];
        out += kHexDigits[c & 0xf];
    } else {
        out += "_U";
        for (int shift = 28; shift >= 0; shift -= 4)
            out += kHexDigits[(c >> shift) & 0xf];
    }
}

/// The length of a Windows namespace prefix ("Global\" or "Local\") at the start of `name`, else 0.
int32 namespacePrefixLength(const String& name) {
    for (const char* prefix : {"Global\\", "Local\\"}) {
        String text(prefix);
        if (name.startsWith(text))
            return text.length();
    }
    return 0;
}

} // namespace

std::string toPosixObjectName(const String& name) {
    const char* prefix = std::getenv(kNamedObjectPrefixVariable);
    return toPosixObjectName(name, prefix != nullptr ? std::string_view(prefix) : std::string_view());
}

std::string toPosixObjectName(const String& name, std::string_view prefix) {
    std::string result = "/";
    if (!prefix.empty()) {
        for (char byte : prefix)
            appendEscaped(result, static_cast<unsigned char>(byte));
        result += '.';
    }
    const char32* data = name.data();
    for (int32 i = namespacePrefixLength(name), n = name.length(); i < n; ++i)
        appendEscaped(result, data[i]);
    return result;
}

} // namespace base::core
