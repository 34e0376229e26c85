#include "base/core/SystemError.h"

#include "base/core/StringBuilder.h"

#include <cerrno>
#include <cstring>

namespace base::core {

namespace {

// strerror_r comes in two shapes (GNU returns the text, XSI fills the buffer); both are thread-safe.
[[maybe_unused]] const char* pickErrorText(const char* gnuResult, const char*) {
    return gnuResult;
}
[[maybe_unused]] const char* pickErrorText(int xsiResult, const char* buffer) {
    return xsiResult == 0 ? buffer : nullptr;
}

/// The system's text for an error number in the user's language, or null when the system has none.
const char* systemErrorText(int32 errorNumber, char* buffer, std::size_t size) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
    // glibc answers "Unknown error N" for any number; its description table tells whether a text exists.
    if (strerrordesc_np(errorNumber) == nullptr) {
        return nullptr;
    }
#endif
    buffer[0] = 0;
    const char* text = pickErrorText(strerror_r(errorNumber, buffer, size), buffer);
    return (text != nullptr && text[0] != 0) ? text : nullptr;
}

} // namespace

String getWindowsErrorMessage(uint32 code) {
    char buffer[256];
    StringBuilder builder;
    // Error numbers above INT32_MAX are no errno values; they have no text.
    if (code <= 0x7fffffffu) {
        if (const char* text = systemErrorText(static_cast<int32>(code), buffer, sizeof buffer)) {
            builder << text;
        }
    }
    builder << " [" << static_cast<uint64>(code) << "]";
    return String(builder);
}

String getLastWindowsErrorMessage() {
    const int error = errno;
    return getWindowsErrorMessage(static_cast<uint32>(error));
}

String getErrorMessage(int32 errorNumber) {
    if (errorNumber == 0) {
        return String("No error");
    }
    char buffer[256];
    if (const char* text = systemErrorText(errorNumber, buffer, sizeof buffer)) {
        // System texts here carry no line break; drop one anyway so every reason reads as one line.
        std::size_t length = std::strlen(text);
        if (length > 0 && text[length - 1] == '\n') {
            --length;
            if (length > 0 && text[length - 1] == '\r') {
                --length;
            }
        }
        return String(std::string(text, length));
    }
    const uint32 code = static_cast<uint32>(errorNumber);
    StringBuilder builder;
    if (code >= 0x80040201u && code <= 0x8004FFFFu) {
        builder << "IDispatch error #" << static_cast<int32>(code - 0x80040200u);
    } else {
        builder << "Unknown error 0x";
        char digits[9];
        int32 count = 0;
        uint32 rest = code;
        do {
            digits[count++] = "0123456789ABCDEF"[rest & 0xfu];
            rest >>= 4;
        } while (rest != 0);
        while (count > 0) {
            builder << digits[--count];
        }
    }
    return String(builder);
}

String getLastErrorMessage() {
    const int error = errno;
    return getErrorMessage(error);
}

} // namespace base::core
