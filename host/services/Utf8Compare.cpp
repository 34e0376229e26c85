/*
 * Walks two byte strings in step through a mapping, the identity for the exact order and an ASCII
 * lower-casing for the other, and lets the lengths decide when one is a prefix of the other.
 */
#include "host/services/Utf8Compare.h"

#include <algorithm>

namespace host::services {

namespace {

uint8 toLower(uint8 c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8>(c + ('a' - 'A')) : c; }

template <typename Map>
int32 compareMapped(const uint8* a, int32 lengthA, const uint8* b, int32 lengthB, Map map) {
    const int32 common = std::min(lengthA, lengthB);
    for (int32 k = 0; k < common; ++k) {
        const uint8 x = map(a[k]);
        const uint8 y = map(b[k]);
        // Signed bytes put non-ASCII text before ASCII: 0xC3 against 'z' gives -61 - 122 = -183.
        if (x != y)
            return static_cast<base::core::int8>(x) - static_cast<base::core::int8>(y);
    }
    return lengthA - lengthB;
}

} // namespace

int32 compareUtf8(const uint8* a, int32 lengthA, const uint8* b, int32 lengthB) {
    return compareMapped(a, lengthA, b, lengthB, [](uint8 c) { return c; });
}

int32 compareUtf8IgnoreCase(const uint8* a, int32 lengthA, const uint8* b, int32 lengthB) {
    return compareMapped(a, lengthA, b, lengthB, toLower);
}

} // namespace host::services
