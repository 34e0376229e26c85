/*
 * Copies the bounded bytes and tries them as UTF-8; when String throws, it tries again with plain
 * ASCII.
 */
#include "pluginhost/lib/vst3/Vst3Text.h"

#include "base/core/Exception.h"

#include <cstring>
#include <string>

namespace engine {

base::core::String vst3TextOf(const char* text, std::size_t maxLength) {
    if (!text) {
        return base::core::String();
    }
    std::string bytes(text, strnlen(text, maxLength));
    try {
        return base::core::String(bytes);
    } catch (const base::core::Exception&) {
        for (char& c : bytes) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                c = '?';
            }
        }
        return base::core::String(bytes);
    }
}

} // namespace engine
