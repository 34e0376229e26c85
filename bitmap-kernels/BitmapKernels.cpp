#include "bitmap-kernels/BitmapKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace graphics {

namespace {

/// Bytes of an image of `rows` rows, `stride` apart, of which the last one holds `lastRow` bytes.
std::size_t imageBytes(int32 rows, int32 stride, int32 lastRow, std::size_t bytesPerUnit) {
    if (rows == 0 || lastRow == 0)
        return 0;
    return (static_cast<std::size_t>(rows - 1) * static_cast<std::size_t>(stride) + lastRow) * bytesPerUnit;
}

uint8 normalised(int32 sum, float scale, float gamma) {
    float v = static_cast<float>(sum) * scale;
    v = std::clamp(v, 0.0f, 1.0f);
    if (gamma != 1.0f)
        v = std::pow(v, gamma);
    // A gamma from outside may give infinity or NaN (0 to a negative power, a NaN gamma): never convert those.
    const float out = v * 255.0f;
    if (!(out >= 0.0f))
        return 0;
    return out >= 255.0f ? 255 : static_cast<uint8>(out);
}

uint8 magnitude(int32 sum, int32 shift) {
    const int64_t value = std::abs(static_cast<int64_t>(sum >> shift));
    return static_cast<uint8>(std::min<int64_t>(value, 255));
}

/// Moves `count` pixels from index `from` to index `to` of one buffer; nothing for a count of zero or less.
void movePixels(uint32* pixels, int64_t to, int64_t from, int64_t count) {
    if (count > 0)
        std::memmove(pixels + to, pixels + from, static_cast<std::size_t>(count) * sizeof(uint32));
}

} // namespace

bool fitsConvolution(const Convolution& c, std::size_t targetBytes, std::size_t sourceBytes, std::size_t kernelLength) {
    if (c.width < 0 || c.height < 0 || c.stride < c.width || c.kernelWidth < 1 || c.kernelHeight < 1 || c.shift < 0 ||
        c.shift > 31)
        return false;
    if (static_cast<int64_t>(c.kernelWidth) * c.kernelHeight != static_cast<int64_t>(kernelLength))
        return false;
    const std::size_t bytes = imageBytes(c.height, c.stride, c.width, 1);
    return bytes <= targetBytes && bytes <= sourceBytes;
}

void convolute(uint8* target, const uint8* source, const int16* kernel, const Convolution& c) {
    if (c.mode != Convolution::kNormalised && c.mode != Convolution::kMagnitude)
        return;
    // (1/255) / 2^shift in single precision.
    const float scale = std::ldexp(1.0f / 255.0f, -c.shift);
    for (int32 y = 0; y < c.height; ++y) {
        // Kernel rows whose source row lies inside the image.
        const int32 ky0 = std::max(0, c.anchorY - y);
        const int32 ky1 = std::min(c.kernelHeight, c.height - y + c.anchorY);
        for (int32 x = 0; x < c.width; ++x) {
            const int32 kx0 = std::max(0, c.anchorX - x);
            const int32 kx1 = std::min(c.kernelWidth, c.width - x + c.anchorX);
            int64_t sum = 0;
            for (int32 ky = ky0; ky < ky1; ++ky) {
                const int16* weights = kernel + static_cast<std::size_t>(ky) * c.kernelWidth;
                const uint8* row = source + static_cast<std::size_t>(y - c.anchorY + ky) * c.stride + (x - c.anchorX);
                for (int32 kx = kx0; kx < kx1; ++kx)
                    sum += weights[kx] * row[kx];
            }
            // The sum is a 32-bit integer: a larger one wraps as it would in 32-bit arithmetic.
            const int32 sum32 = static_cast<int32>(static_cast<uint32>(sum));
            uint8& out = target[static_cast<std::size_t>(y) * c.stride + x];
            out = c.mode == Convolution::kNormalised ? normalised(sum32, scale, c.gamma) : magnitude(sum32, c.shift);
        }
    }
}

bool fitsAreaShift(const AreaShift& s, std::size_t bufferBytes) {
    if (s.width < 0 || s.height < 0 || s.stride < s.width || s.rows < s.height)
        return false;
    return imageBytes(s.rows, s.stride, s.stride, sizeof(uint32)) <= bufferBytes;
}

void shiftArea(uint32* pixels, const AreaShift& s) {
    const int64_t stride = s.stride;
    // One row's segment: which columns move where.
    const int64_t segment = s.dx > 0 ? std::min<int64_t>(s.width, stride - s.dx) : int64_t(s.width) + s.dx;
    const int64_t fromColumn = s.dx > 0 ? 0 : -int64_t(s.dx);
    const int64_t toColumn = s.dx > 0 ? s.dx : 0;
    auto moveRow = [&](int64_t from, int64_t to) {
        movePixels(pixels, to * stride + toColumn, from * stride + fromColumn, segment);
    };
    const bool fullRows = s.dx == 0 && s.width == s.stride;

    if (s.dy == 0) {
        for (int64_t r = 0; r < s.height; ++r)
            moveRow(r, r);
    } else if (s.dy > 0) {
        const int64_t count = std::min<int64_t>(s.height, int64_t(s.rows) - s.dy);
        if (fullRows) {
            movePixels(pixels, s.dy * stride, 0, count * stride);
        } else {
            for (int64_t r = count - 1; r >= 0; --r) // bottom row first: rows move down
                moveRow(r, r + s.dy);
        }
    } else {
        if (fullRows) {
            movePixels(pixels, 0, -int64_t(s.dy) * stride, (int64_t(s.height) + s.dy) * stride);
        } else {
            const int64_t count = std::min<int64_t>(s.height, int64_t(s.rows) + s.dy);
            for (int64_t r = 0; r < count; ++r) // top row first: rows move up
                moveRow(r - s.dy, r);
        }
    }
}

} // namespace graphics
