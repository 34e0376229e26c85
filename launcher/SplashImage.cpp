/*
 * Decodes a PNG file into 32-bit premultiplied pixels and resamples them to another size. loadPng
 * sets the sides and the pixel vector together after its last check, so an image is either whole
 * or empty, and scaled builds a new image without touching its source. Because the colours already
 * carry their alpha when scaled blends them, transparent pixels add no colour of their own to the
 * edges.
 */
#include "launcher/SplashImage.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace launcher {

using base::core::uint32;

namespace {

/// Pictures beyond this many pixels a side are refused instead of decoded.
constexpr uint32 kMaxSide = 16384;

uint32 channel(uint32 pixel, int shift) {
    return (pixel >> shift) & 0xffu;
}

} // namespace

bool SplashImage::loadPng(const base::core::String& path) {
    mWidth = mHeight = 0;
    mPixels.clear();
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.toStdString().c_str())) {
        return false;
    }
    // The sides are known from the header here, so an oversized picture is refused before its
    // pixel buffer is allocated.
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint32> pixels(static_cast<size_t>(image.width) * image.height);
    // The row stride of 0 makes libpng pack the rows without gaps, as the vector expects.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    // BGRA bytes on a little-endian machine read as 0xAARRGGBB words.
    for (uint32& pixel : pixels) {
        const uint32 a = channel(pixel, 24);
        // Adding 127 rounds to the nearest value: c = 200 with a = 128 gives 25727 / 255 = 100.
        const auto premultiply = [a](uint32 c) { return (c * a + 127) / 255; };
        pixel = (a << 24) | (premultiply(channel(pixel, 16)) << 16) | (premultiply(channel(pixel, 8)) << 8) |
                premultiply(channel(pixel, 0));
    }
    mWidth = image.width;
    mHeight = image.height;
    mPixels = std::move(pixels);
    return true;
}

SplashImage SplashImage::scaled(uint32 width, uint32 height) const {
    SplashImage result;
    // A side of 0 becomes 1, which keeps the divisions below defined.
    result.mWidth = std::max<uint32>(width, 1);
    result.mHeight = std::max<uint32>(height, 1);
    result.mPixels.assign(static_cast<size_t>(result.mWidth) * result.mHeight, 0);
    if (mPixels.empty()) {
        return result;
    }
    const double scaleX = static_cast<double>(mWidth) / result.mWidth;
    const double scaleY = static_cast<double>(mHeight) / result.mHeight;
    const auto clampIndex = [](double v, uint32 size) {
        return static_cast<uint32>(std::clamp(v, 0.0, static_cast<double>(size - 1)));
    };
    for (uint32 y = 0; y < result.mHeight; ++y) {
        // Pixel centres are mapped, not corners. At 2:1, row 0 gives 0.5 * 2 - 0.5 = 0.5, halfway
        // between source rows 0 and 1. When enlarging, the first rows fall below 0 and are held at
        // 0.
        const double sy = std::max(0.0, (y + 0.5) * scaleY - 0.5);
        const uint32 y0 = clampIndex(std::floor(sy), mHeight);
        // At the last source row the neighbour is clamped to that same row, so nothing past the
        // end is read.
        const uint32 y1 = clampIndex(std::floor(sy) + 1, mHeight);
        const double fy = sy - std::floor(sy);
        for (uint32 x = 0; x < result.mWidth; ++x) {
            const double sx = std::max(0.0, (x + 0.5) * scaleX - 0.5);
            const uint32 x0 = clampIndex(std::floor(sx), mWidth);
            const uint32 x1 = clampIndex(std::floor(sx) + 1, mWidth);
            const double fx = sx - std::floor(sx);
            const uint32 p00 = mPixels[static_cast<size_t>(y0) * mWidth + x0];
            const uint32 p01 = mPixels[static_cast<size_t>(y0) * mWidth + x1];
            const uint32 p10 = mPixels[static_cast<size_t>(y1) * mWidth + x0];
            const uint32 p11 = mPixels[static_cast<size_t>(y1) * mWidth + x1];
            uint32 pixel = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const double top = channel(p00, shift) * (1 - fx) + channel(p01, shift) * fx;
                const double bottom = channel(p10, shift) * (1 - fx) + channel(p11, shift) * fx;
                const double value = top * (1 - fy) + bottom * fy;
                pixel |= static_cast<uint32>(std::lround(std::clamp(value, 0.0, 255.0))) << shift;
            }
            result.mPixels[static_cast<size_t>(y) * result.mWidth + x] = pixel;
        }
    }
    return result;
}

} // namespace launcher
