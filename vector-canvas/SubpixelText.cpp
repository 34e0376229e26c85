/*
 * Draws a string in two stages that share one mask per thread. The first stage measures the text,
 * wipes the part of the mask it needs and renders white glyphs there; the second reads those
 * samples back, filters them and writes straight into the target's pixels. The mask carries no
 * record of what it holds, so the second stage must run on the same thread, after the glyphs are
 * rendered and before another string replaces them. When the font is unusable, cairo draws the
 * text itself and the mask is not touched.
 */
#include "vector-canvas/SubpixelText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace graphics {

namespace {

/// The calling thread's A8 mask and a context on it.
struct WorkSurface {
    // Both objects are owned here and live until the thread ends; at one byte a sample the mask
    // takes 15360 × 256 = 3,932,160 bytes per thread.
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;

    WorkSurface() {
        surface = cairo_image_surface_create(CAIRO_FORMAT_A8, kMaskWidth, kMaskHeight);
        cr = cairo_create(surface);
    }
    ~WorkSurface() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // A copy would destroy the same surface and context a second time.
    WorkSurface(const WorkSurface&) = delete;
    WorkSurface& operator=(const WorkSurface&) = delete;
};

WorkSurface& workSurface() {
    // Built on a thread's first call, so threads share no mask and need no lock.
    thread_local WorkSurface surface;
    return surface;
}

constexpr int kTaps = 5;
// These weights add up to 316 and kTapsScaled to 256, where 256 means unchanged strength. Unscaled
// text is therefore boosted by about 1.23, and the sum is capped later.
constexpr int kTapsScale1[kTaps] = {32, 76, 100, 76, 32};
constexpr int kTapsScaled[kTaps] = {32, 56, 80, 56, 32};

int clampTo(int value, int low, int high) { return std::max(low, std::min(value, high)); }

/// A colour component × `scale`, truncated and clamped to 0..`scale` (255 for colours, 256 for alpha).
int component(double value, int scale) {
    const double scaled = value * scale;
    // Written as a negated comparison so that NaN also ends up as 0.
    if (!(scaled > 0.0))
        return 0;
    return scaled >= scale ? scale : static_cast<int>(scaled);
}

/// A double truncated to an int, saturating at the int range (NaN gives 0).
int truncated(double value) {
    if (!(value == value))
        return 0;
    // Converting an out-of-range double to int is undefined, hence the clamp before the cast.
    return static_cast<int>(std::clamp(value, -2147483648.0, 2147483647.0));
}

} // namespace

void drawText(cairo_t* cr, const char* text, double x, double y, const TextColour& colour, int scale) {
    cairo_scaled_font_t* font = cairo_get_scaled_font(cr);
    if (font == nullptr || cairo_scaled_font_status(font) != CAIRO_STATUS_SUCCESS || scale < 1) {
        // This path changes the caller's source colour and current point, which the mask path
        // leaves alone.
        cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, colour.a);
        cairo_move_to(cr, x, y);
        cairo_show_text(cr, text);
        return;
    }
    WorkSurface& work = workSurface();
    // The mask context is reused, so without this save and its restore the scaling would multiply
    // from one call to the next.
    cairo_save(work.cr);
    cairo_scale(work.cr, 3.0 * scale, scale);
    cairo_set_operator(work.cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_scaled_font(work.cr, font);

    cairo_text_extents_t te;
    cairo_font_extents_t fe;
    cairo_scaled_font_text_extents(font, text, &te);
    cairo_scaled_font_extents(font, &fe);
    // The right edge of the ink measured from the origin, not the advance.
    const double w = te.x_bearing + te.width;
    const int columns = std::min(truncated(std::ceil(w)) + 1, kMaskWidth / 3);
    const int rows = std::min(truncated(std::ceil(fe.ascent + fe.descent)), kMaskHeight);

    // Clear the mask (the source operator writes zero coverage), then render the glyphs 6 samples from its left
    // edge with the baseline at row ascent × scale.
    cairo_rectangle(work.cr, 0, 0, 3.0 / scale + std::ceil(3.0 * w) + 9, rows);
    // The mask still holds the previous string, whose glyphs would otherwise show through.
    cairo_set_source_rgba(work.cr, 0, 0, 0, 0);
    cairo_fill(work.cr);
    cairo_set_source_rgba(work.cr, 1, 1, 1, 1);
    // 2.0 / scale times the horizontal factor 3 × scale gives 6 samples at any scale.
    cairo_move_to(work.cr, 2.0 / scale, fe.ascent);
    cairo_show_text(work.cr, text);
    cairo_restore(work.cr);

    // The box starts one pixel left of x to leave room for the filter's spread. With x = 10 it
    // starts at 9, and pixel 10 centres its red filter on sample 6, the glyph origin.
    drawSubpixelText(cr, truncated(x - 1), y - scale * fe.ascent, columns * scale, rows * scale, colour, scale);
}

void drawSubpixelText(cairo_t* cr, double x0, double y0, int width, int height, const TextColour& colour, int scale) {
    cairo_surface_t* target = cairo_get_target(cr);
    // Pending cairo drawing must reach the pixels before they are read and written directly; the
    // mark_dirty call at the end tells cairo about the change.
    cairo_surface_flush(target);
    if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE)
        return;
    const cairo_format_t format = cairo_image_surface_get_format(target);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24)
        return; // only 32-bit pixels are blended
    WorkSurface& work = workSurface();
    cairo_surface_flush(work.surface);
    const std::uint8_t* mask = cairo_image_surface_get_data(work.surface);
    std::uint8_t* pixels = cairo_image_surface_get_data(target);
    if (mask == nullptr || pixels == nullptr)
        return;
    const int maskStride = cairo_image_surface_get_stride(work.surface);
    const int targetWidth = cairo_image_surface_get_width(target);
    const int targetHeight = cairo_image_surface_get_height(target);
    const int targetStride = cairo_image_surface_get_stride(target);

    double cx1, cy1, cx2, cy2;
    cairo_clip_extents(cr, &cx1, &cy1, &cx2, &cy2);
    const int clipX1 = truncated(cx1), clipY1 = truncated(cy1), clipX2 = truncated(cx2), clipY2 = truncated(cy2);
    cairo_matrix_t matrix;
    cairo_get_matrix(cr, &matrix);

    // Clip extents are in user space, so the box is clamped before the matrix offset is added. An
    // empty clip makes both ends equal and the loops do not run.
    const int c0 = clampTo(truncated(x0), clipX1, clipX2);
    const int c1 = clampTo(truncated(x0 + width), clipX1, clipX2);
    const int r0 = clampTo(truncated(y0), clipY1, clipY2);
    const int r1 = clampTo(truncated(y0 + height), clipY1, clipY2);

    const int red = component(colour.r, 255), green = component(colour.g, 255), blue = component(colour.b, 255);
    const int alpha = component(colour.a, 256);
    const int* baseTaps = scale == 1 ? kTapsScale1 : kTapsScaled;
    int taps[kTaps];
    for (int k = 0; k < kTaps; ++k)
        taps[k] = baseTaps[k] * alpha;

    for (int v = r0; v < r1; ++v) {
        const int py = truncated(v + matrix.y0);
        const int m = truncated(v - y0);
        if (py < 0 || py >= targetHeight || m < 0 || m >= kMaskHeight)
            continue;
        const std::uint8_t* maskRow = mask + static_cast<std::size_t>(m) * maskStride;
        std::uint8_t* targetRow = pixels + static_cast<std::size_t>(py) * targetStride;
        for (int u = c0; u < c1; ++u) {
            const int px = truncated(u + matrix.x0);
            if (px < 0 || px >= targetWidth)
                continue;
            // Pixel 0 of the box reads samples 1 to 5 for red, 2 to 6 for green and 3 to 7 for
            // blue; the next pixel starts three samples on.
            const int s0 = 3 * truncated(u - x0) + 1;
            int coverage[3];
            for (int i = 0; i < 3; ++i) {
                int sum = 0;
                for (int k = 0; k < kTaps; ++k) {
                    const int s = s0 + i + k;
                    if (s >= 0 && s < kMaskWidth)
                        sum += taps[k] * maskRow[s];
                }
                // Opaque colour over full mask gives 316 × 256 × 255 >> 16 = 314 at scale 1. The
                // cap at 256 keeps the background's weight, 256 - coverage, from going negative.
                coverage[i] = std::min(sum >> 16, 256);
            }
            if (coverage[0] == 0 && coverage[1] == 0 && coverage[2] == 0)
                continue;
            // Bytes in memory: blue, green, red, alpha (alpha kept).
            std::uint8_t* p = targetRow + 4 * static_cast<std::size_t>(px);
            p[2] = static_cast<std::uint8_t>((coverage[0] * red + (256 - coverage[0]) * p[2]) >> 8);
            p[1] = static_cast<std::uint8_t>((coverage[1] * green + (256 - coverage[1]) * p[1]) >> 8);
            p[0] = static_cast<std::uint8_t>((coverage[2] * blue + (256 - coverage[2]) * p[0]) >> 8);
        }
    }
    cairo_surface_mark_dirty(target);
}

} // namespace graphics
