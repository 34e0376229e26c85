#include "base/core/Environment.h"

#include "base/core/StringBuilder.h"

#include <cstdlib>
#include <cstring>

namespace base::core {

namespace {

constexpr char32 REPLACEMENT_CHARACTER = 0xFFFD;

/// Whether `byte` is a continuation byte in the range [low, high].
bool inRange(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

} // namespace

String decodeOutsideText(const char* bytes, std::size_t count) {
    const auto* text = reinterpret_cast<const unsigned char*>(bytes);
    StringBuilder decoded;
    std::size_t i = 0;
    while (i < count) {
        const unsigned char lead = text[i];
        if (lead < 0x80) {
            decoded.append(static_cast<char32>(lead));
            ++i;
            continue;
        }
        // The length and the range of the second byte that keep the form shortest, below U+110000 and off the
        // surrogates; later bytes are 80-BF.
        int length = 0;
        unsigned char low = 0x80, high = 0xBF;
        char32 value = 0;
        if (inRange(lead, 0xC2, 0xDF)) {
            length = 2;
            value = lead & 0x1F;
        } else if (inRange(lead, 0xE0, 0xEF)) {
            length = 3;
            value = lead & 0x0F;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (inRange(lead, 0xF0, 0xF4)) {
            length = 4;
            value = lead & 0x07;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        std::size_t next = i + 1;
        bool complete = length > 0;
        for (int k = 1; complete && k < length; ++k, ++next) {
            if (next >= count || !inRange(text[next], k == 1 ? low : 0x80, k == 1 ? high : 0xBF)) {
                complete = false;
                break;
            }
            value = (value << 6) | (text[next] & 0x3F);
        }
        decoded.append(complete ? value : REPLACEMENT_CHARACTER);
        i = next;
    }
    return String(decoded);
}

String getEnvironmentVariable(const String& name, bool& isSet) {
    const std::string key = name.toStdString();
    const char* value = std::getenv(key.c_str());
    isSet = value != nullptr;
    return isSet ? decodeOutsideText(value, std::strlen(value)) : String();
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
