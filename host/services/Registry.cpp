#include "host/services/Registry.h"

namespace host::services {

std::optional<std::u16string> readRegistryString(int64, const base::core::String&, const base::core::String&) {
    return std::nullopt;
}

std::optional<std::u16string> decodeRegistryString(const uint8* bytes, std::size_t byteCount) {
    if (byteCount > kRegistryValueBufferBytes)
        return std::nullopt;
    // Units less the terminator; fewer than two bytes hold no unit before it (never a negative length).
    const std::size_t units = byteCount / 2 >= 1 ? byteCount / 2 - 1 : 0;
    std::u16string text(units, u'\0');
    for (std::size_t i = 0; i < units; ++i)
        text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return text;
}

} // namespace host::services
