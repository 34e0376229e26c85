/*
 * Turns the first image of a cursor file into premultiplied ARGB pixels, top row first. The
 * directory entry is checked first, then the bitmap header it points to, then the room for the
 * pixel rows. The output image is written only after these checks, so a refused file leaves it
 * unchanged and fills in just the error text.
 */
#include "native-window-shell/CursorFile.h"

namespace window_shell {
namespace {

// Little-endian; the caller must have checked that the bytes from at onwards exist.
std::uint32_t read16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t read32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return read16(b, at) | (read16(b, at + 2) << 16);
}

constexpr int kMaximumSide = 256;

} // namespace

bool decodeCursorFile(const std::vector<std::uint8_t>& bytes, CursorImage& image, std::string& error) {
    // The 6-byte directory and one 16-byte entry must be there. Type 2 means cursor, where 1 would
    // be an icon.
    if (bytes.size() < 6 + 16 || read16(bytes, 0) != 0 || read16(bytes, 2) != 2 || read16(bytes, 4) == 0) {
        error = "not a cursor file";
        return false;
    }
    const std::uint32_t size = read32(bytes, 6 + 8);
    const std::uint32_t offset = read32(bytes, 6 + 12);
    // The offset is compared first so that the subtraction cannot wrap. The 40 bytes are the
    // smallest bitmap header accepted, which makes the header reads below valid.
    if (offset > bytes.size() || size > bytes.size() - offset || size < 40) {
        error = "image outside the file";
        return false;
    }
    const std::size_t header = offset;
    const std::uint32_t headerSize = read32(bytes, header);
    const auto width = static_cast<std::int32_t>(read32(bytes, header + 4));
    const auto doubledHeight = static_cast<std::int32_t>(read32(bytes, header + 8));
    const std::uint32_t bitCount = read16(bytes, header + 14);
    const std::uint32_t compression = read32(bytes, header + 16);
    // The stored height covers the colour rows and the mask rows together: a 32 by 32 cursor says
    // 64.
    const std::int32_t height = doubledHeight / 2;
    if (headerSize < 40 || headerSize > size || width <= 0 || height <= 0 || width > kMaximumSide ||
        height > kMaximumSide || compression != 0 || (bitCount != 32 && bitCount != 24)) {
        error = "unsupported cursor image (only uncompressed 24 and 32 bits)";
        return false;
    }
    // Rows are padded to 4 bytes. A width of 33 at 24 bits needs 99 bytes and takes (792 + 31) /
    // 32 * 4 = 100; its mask row takes 8.
    const std::size_t colourStride = ((static_cast<std::size_t>(width) * bitCount + 31) / 32) * 4;
    const std::size_t maskStride = ((static_cast<std::size_t>(width) + 31) / 32) * 4;
    const std::size_t colours = header + headerSize;
    const std::size_t mask = colours + colourStride * static_cast<std::size_t>(height);
    // The mask may be absent, but the colour rows must be complete.
    const bool hasMask = mask + maskStride * static_cast<std::size_t>(height) <= offset + size;
    if (mask > offset + size) {
        error = "cursor image truncated";
        return false;
    }
    image.width = width;
    image.height = height;
    // In a cursor's directory entry these two fields hold the hotspot.
    image.hotspotX = static_cast<int>(read16(bytes, 6 + 4));
    image.hotspotY = static_cast<int>(read16(bytes, 6 + 6));
    image.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    for (std::int32_t row = 0; row < height; ++row) {
        const std::size_t sourceRow = static_cast<std::size_t>(height - 1 - row); // bottom-up
        for (std::int32_t x = 0; x < width; ++x) {
            const std::size_t at = colours + sourceRow * colourStride + static_cast<std::size_t>(x) * (bitCount / 8);
            std::uint32_t blue = bytes[at], green = bytes[at + 1], red = bytes[at + 2];
            std::uint32_t alpha = bitCount == 32 ? bytes[at + 3] : 255;
            if (hasMask && bitCount == 24) {
                // One bit per pixel, leftmost in the highest bit: x = 10 is bit 0x20 of byte 1. A
                // set bit means transparent. 32-bit images use their own alpha instead.
                const std::uint8_t bits = bytes[mask + sourceRow * maskStride + static_cast<std::size_t>(x / 8)];
                if (bits & (0x80 >> (x % 8)))
                    alpha = 0;
            }
            // Premultiplied with rounding down: red 200 at alpha 128 becomes 25600 / 255 = 100.
            red = red * alpha / 255;
            green = green * alpha / 255;
            blue = blue * alpha / 255;
            image.pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                (alpha << 24) | (red << 16) | (green << 8) | blue;
        }
    }
    return true;
}

} // namespace window_shell
