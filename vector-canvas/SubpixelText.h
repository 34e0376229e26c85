#pragma once

// Text with colour-fringe (subpixel) antialiasing, produced here rather than by cairo's font options.
//
// Aims: crisp text on the application's 32-bit image surfaces at any device scale, drawn from any thread.
// Notes: glyphs are rendered as coverage at three times the horizontal resolution into a per-thread 8-bit mask
// (kMaskWidth × kMaskHeight samples, made on first use and kept for the thread's life); each target pixel takes
// three coverages from a 5-tap filter over the mask and blends them into red, green and blue, left to right. The
// context's matrix is taken to be a translation, and only 32-bit image targets are composited.

#include <cairo.h>

namespace graphics {

/// Mask samples across (3 per target pixel) and rows down.
inline constexpr int kMaskWidth = 15360;
inline constexpr int kMaskHeight = 256;

/// A text colour with components in 0..1.
struct TextColour {
    double r, g, b, a;
};

/// Draws the UTF-8 `text` with its baseline origin at (x, y) of the context's user space, glyphs rendered at
/// `scale` device pixels per unit. Without a usable scaled font the text goes through cairo_show_text instead.
/// Failures show in the context's status.
void drawText(cairo_t* cr, const char* text, double x, double y, const TextColour& colour, int scale);

/// Composites the calling thread's mask onto the context's target: the box (x0, y0, width × height) of user space,
/// clipped to the context's clip extents and the target's size.
void drawSubpixelText(cairo_t* cr, double x0, double y0, int width, int height, const TextColour& colour, int scale);

} // namespace graphics
