#pragma once

// Pixel operations on memory the Java application owns: convolution of 8-bit single-channel images with an
// integer kernel (blurs, shadows, edge images), and moving a rectangle of a 32-bit image by whole pixels inside its
// buffer (scrolling drawn content without redrawing it).
//
// Aims: work in place on the caller's memory, no copies, no allocation.
// Notes: the operations trust their geometry; the fits* checks say whether a geometry stays inside buffers of given
// sizes, and the JNI layer refuses any call that does not fit before touching memory.

#include "base/core/Types.h"

#include <cstddef>

namespace graphics {

using base::core::int16;
using base::core::int32;
using base::core::uint32;
using base::core::uint8;

/// The geometry and arithmetic of one convolution.
struct Convolution {
    int32 width = 0;        ///< Pixels per row written.
    int32 height = 0;       ///< Rows written.
    int32 stride = 0;       ///< Bytes between rows, of source and target alike.
    int32 kernelWidth = 0;  ///< Kernel columns.
    int32 kernelHeight = 0; ///< Kernel rows.
    int32 shift = 0;        ///< The kernel's weights add up to 2^shift for unity gain.
    int32 mode = 0;         ///< kNormalised or kMagnitude; any other mode writes nothing.
    int32 anchorX = 0;      ///< Kernel column over the target pixel.
    int32 anchorY = 0;      ///< Kernel row over the target pixel.
    float gamma = 1.0f;     ///< Exponent applied in kNormalised mode (1: none).

    /// Sum scaled to 0..1 and clamped, raised to gamma, times 255.
    static constexpr int32 kNormalised = 0;
    /// |sum >> shift|, at most 255.
    static constexpr int32 kMagnitude = 1;
};

/// True when the convolution's sizes are sane (non-negative sizes, width <= stride, kernel of at least one weight,
/// shift 0..31), the kernel holds exactly kernelWidth × kernelHeight weights and both images fit their buffers.
bool fitsConvolution(const Convolution& c, std::size_t targetBytes, std::size_t sourceBytes, std::size_t kernelLength);

/// Writes width × height target bytes from the source convolved with `kernel` (row order); samples outside
/// [0, width) × [0, height) are left out of the sum. Source and target must not overlap.
void convolute(uint8* target, const uint8* source, const int16* kernel, const Convolution& c);

/// The geometry of one area shift inside a 32-bit image of `rows` rows of `stride` pixels.
struct AreaShift {
    int32 dx = 0;     ///< Pixels to the right (negative: left).
    int32 dy = 0;     ///< Rows down (negative: up).
    int32 width = 0;  ///< Pixels per row of the area.
    int32 height = 0; ///< Rows of the area.
    int32 stride = 0; ///< Pixels between rows.
    int32 rows = 0;   ///< Rows of the buffer.
};

/// True when the sizes are non-negative, width <= stride, height <= rows and rows × stride pixels fit the buffer.
bool fitsAreaShift(const AreaShift& s, std::size_t bufferBytes);

/// Moves the area's pixels by (dx, dy) with overlapping moves; pixels not written keep their values.
void shiftArea(uint32* pixels, const AreaShift& s);

} // namespace graphics
