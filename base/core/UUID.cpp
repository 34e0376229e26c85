/*
 * Converts identifiers between the byte array, two 64-bit halves and the dashed text, and draws
 * random ones from getrandom. The array is the pivot: the constructor, parse and randomUUID fill
 * it, while the getters, toString and the hash read it, most significant byte first, so each form
 * converts back without loss. parse and toString take the dash positions from one table, so the
 * text accepted and the text produced stay in step.
 */
#include "base/core/UUID.h"

#include "base/core/Exception.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"

#include <cerrno>
#include <sys/random.h>

namespace base::core {

namespace {

/// Positions of the '-' separators in the text form.
constexpr int DASH_POSITIONS[] = {8, 13, 18, 23};

/// The value of a hexadecimal digit, or -1 for any other code point.
int hexDigitValue(char32 c) {
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a') + 10;
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A') + 10;
    return -1;
}

bool isDashPosition(int index) {
    for (int position : DASH_POSITIONS) {
        if (index == position)
            return true;
    }
    return false;
}

} // namespace

UUID::UUID(uint64 mostSignificant, uint64 leastSignificant) {
    for (int i = 0; i < 8; ++i) {
        // The shift runs from 56 for i = 0 down to 0 for i = 7, so the result does not depend on
        // the machine's byte order.
        const int shift = 56 - 8 * i;
        mBytes[i] = static_cast<uint8>(mostSignificant >> shift);
        mBytes[i + 8] = static_cast<uint8>(leastSignificant >> shift);
    }
}

uint64 UUID::getMostSignificantBits() const {
    uint64 bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = (bits << 8) | mBytes[i];
    return bits;
}

uint64 UUID::getLeastSignificantBits() const {
    uint64 bits = 0;
    for (int i = 8; i < 16; ++i)
        bits = (bits << 8) | mBytes[i];
    return bits;
}

UUID UUID::parse(const String& text) {
    // The exact length keeps both charAt calls below in range: the last pair is read at 34 and 35.
    if (text.length() != TEXT_LENGTH)
        throw InvalidUUIDException(text);
    UUID uuid;
    int byteIndex = 0;
    int index = 0;
    while (index < TEXT_LENGTH) {
        if (isDashPosition(index)) {
            if (text.charAt(index) != '-')
                throw InvalidUUIDException(text);
            ++index;
            continue;
        }
        const int high = hexDigitValue(text.charAt(index));
        const int low = hexDigitValue(text.charAt(index + 1));
        if (high < 0 || low < 0)
            throw InvalidUUIDException(text);
        // The groups between dashes have even lengths, so a pair never straddles a dash, and 36 -
        // 4 = 32 digits fill exactly 16 bytes. 'a' and '7' give (10 << 4) | 7 = 167.
        uuid.mBytes[byteIndex++] = static_cast<uint8>((high << 4) | low);
        index += 2;
    }
    return uuid;
}

String UUID::toString() const {
    static constexpr char DIGITS[] = "0123456789abcdef";
    char text[TEXT_LENGTH + 1];
    int index = 0;
    for (int i = 0; i < BYTE_COUNT; ++i) {
        if (isDashPosition(index))
            text[index++] = '-';
        text[index++] = DIGITS[mBytes[i] >> 4];
        text[index++] = DIGITS[mBytes[i] & 0x0f];
    }
    text[index] = 0;
    return String(text);
}

UUID UUID::randomUUID() {
    UUID uuid;
    fillWithSystemRandomBytes(uuid.mBytes.data(), uuid.mBytes.size());
    // RFC 4122: version 4 in the high nibble of byte 6, variant 10 in the two high bits of byte 8.
    uuid.mBytes[6] = static_cast<uint8>((uuid.mBytes[6] & 0x0f) | 0x40);
    // A random 0xff becomes 0xbf, so the digit after the third dash is 8, 9, a or b.
    uuid.mBytes[8] = static_cast<uint8>((uuid.mBytes[8] & 0x3f) | 0x80);
    return uuid;
}

void fillWithSystemRandomBytes(void* data, std::size_t size) {
    auto* out = static_cast<unsigned char*>(data);
    while (size > 0) {
        // getrandom may return fewer bytes than asked (large requests, signals): keep going until all are filled.
        const ssize_t count = getrandom(out, size, 0);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            const String reason = getLastErrorMessage();
            throw IOException(StringBuilder("Could not read the system's random source: ") << reason);
        }
        out += count;
        size -= static_cast<std::size_t>(count);
    }
}

} // namespace base::core

std::size_t std::hash<base::core::UUID>::operator()(const base::core::UUID& uuid) const noexcept {
    // The multiplication keeps equal halves from cancelling: a plain exclusive or would map all
    // such identifiers to 0.
    const base::core::uint64 mixed =
        uuid.getMostSignificantBits() ^ (uuid.getLeastSignificantBits() * 0x9e3779b97f4a7c15u);
    return std::hash<base::core::uint64>{}(mixed);
}
