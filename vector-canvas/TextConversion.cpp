/*
 * Turns UTF-16 into UTF-8 in a single pass: surrogate pairs are joined, unusable units are
 * replaced, and the resulting code point is then encoded.
 */
#include "vector-canvas/TextConversion.h"

namespace graphics {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Encodes what it is given, so the caller must have replaced surrogates first. U+20AC takes the
// three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

} // namespace

std::string javaStringToUtf8(const char16_t* units, std::size_t count) {
    std::string out;
    // Ample, as a unit gives at most three bytes and a pair four.
    out.reserve(4 * count + 1);
    for (std::size_t i = 0; i < count; ++i) {
        char32_t c = units[i];
        if (isHigh(units[i]) && i + 1 < count && isLow(units[i + 1])) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            c = 0x10000 + ((char32_t(units[i]) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00);
            ++i;
        } else if (c == 0 || isHigh(units[i]) || isLow(units[i])) {
            c = kReplacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

} // namespace graphics
