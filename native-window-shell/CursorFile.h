#pragma once

// Windows cursor files (.cur) as the application ships them, read into a picture that X can show. Only the first
// image of a file is used; 24- and 32-bit uncompressed images are read, anything else is refused.

#include <cstdint>
#include <string>
#include <vector>

namespace window_shell {

struct CursorImage {
    int width = 0;
    int height = 0;
    int hotspotX = 0;
    int hotspotY = 0;
    std::vector<std::uint32_t> pixels; ///< premultiplied ARGB, row 0 at the top
};

/// Decodes the bytes of a cursor file; false (with the reason) for a file that is not one it can read.
bool decodeCursorFile(const std::vector<std::uint8_t>& bytes, CursorImage& image, std::string& error);

} // namespace window_shell
