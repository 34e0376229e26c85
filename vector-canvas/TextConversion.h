#pragma once

// Java text for cairo: UTF-16 units to 0-terminated UTF-8 that never ends early. A NUL character, a lone surrogate
// or anything above U+10FFFF becomes U+FFFD, so the text keeps its length and draws a replacement glyph there.

#include <cstddef>
#include <string>

namespace graphics {

/// The UTF-8 form of `count` UTF-16 units (a valid surrogate pair giving one code point).
std::string javaStringToUtf8(const char16_t* units, std::size_t count);

} // namespace graphics
