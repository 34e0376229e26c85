// Drawing natives of the Java application, measured on their internal functions: cairo fills and subpixel text
// runs on a 1080p 32-bit image, and bitmap convolution throughput.

#include "bitmap-kernels/BitmapKernels.h"
#include "vector-canvas/SubpixelText.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <vector>

namespace {

// Measures drawing on a full HD image: rectangle fills, text through graphics::drawText and
// through cairo itself, and two bitmap kernels. The drawing benchmarks each own a Canvas and move
// the target position with a counter, so successive iterations touch different pixels. The bitmap
// benchmarks work on plain vectors and report bytes instead of items.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

/// A 1080p ARGB32 surface and a context on it with the default face at 13 units.
struct Canvas {
    // Must stay declared before `cr`, whose initialiser uses it.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    Canvas() {
        // A new ARGB32 surface is fully transparent; painting it white gives the later drawing an
        // opaque background.
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_select_font_face(cr, "", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 13);
    }
    ~Canvas() {
        // The context holds its own reference to the surface, so both references are released
        // here. A copied Canvas would release them twice.
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
};

void BM_FillRectangles1080p(benchmark::State& state) {
    Canvas canvas;
    const double size = static_cast<double>(state.range(0));
    int i = 0;
    for (auto _ : state) {
        cairo_set_source_rgba(canvas.cr, (i % 7) / 7.0, 0.4, 0.6, 1.0);
        // x stays below 1520 and y below 680, so even the 400-pixel size ends inside the image and
        // is never clipped. For i = 50 the corner is (330, 610).
        cairo_rectangle(canvas.cr, (i * 37) % (kWidth - 400), (i * 53) % (kHeight - 400), size, size);
        cairo_fill(canvas.cr);
        ++i;
    }
    cairo_surface_flush(canvas.surface);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FillRectangles1080p)->Arg(16)->Arg(128)->Arg(400);

void BM_SubpixelTextRun1080p(benchmark::State& state) {
    Canvas canvas;
    const int scale = static_cast<int>(state.range(0));
    const char* text = "Track 12 - Lead vocal (take 3), 0:42.118";
    int i = 0;
    for (auto _ : state) {
        // For i = 20 the text starts at (330, 360). BM_CairoTextRun1080p uses the same text,
        // positions and colour, so the two can be compared.
        graphics::drawText(canvas.cr, text, 10 + (i * 91) % 1500, 20 + (i * 17) % 1000, {0.1, 0.1, 0.2, 1.0}, scale);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SubpixelTextRun1080p)->Arg(1)->Arg(2);

void BM_CairoTextRun1080p(benchmark::State& state) {
    Canvas canvas;
    const char* text = "Track 12 - Lead vocal (take 3), 0:42.118";
    int i = 0;
    for (auto _ : state) {
        cairo_set_source_rgba(canvas.cr, 0.1, 0.1, 0.2, 1.0);
        // Needed in each iteration because cairo_show_text moves the current point to the end of
        // the text.
        cairo_move_to(canvas.cr, 10 + (i * 91) % 1500, 20 + (i * 17) % 1000);
        cairo_show_text(canvas.cr, text);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CairoTextRun1080p);

void BM_Convolution(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    graphics::Convolution c;
    c.width = kWidth;
    c.height = kHeight;
    // One byte per pixel without row padding, matching the size of the vectors below.
    c.stride = kWidth;
    c.kernelWidth = k;
    c.kernelHeight = k;
    c.anchorX = k / 2;
    c.anchorY = k / 2;
    c.mode = graphics::Convolution::kNormalised;
    std::vector<graphics::int16> kernel(static_cast<std::size_t>(k * k), 1);
    int weights = k * k;
    // Raises the shift until 2^shift covers the sum of the weights: counted from 0, 9 weights need
    // 4 (16) and 49 need 6 (64).
    while ((1 << c.shift) < weights)
        ++c.shift;
    std::vector<graphics::uint8> source(static_cast<std::size_t>(kWidth) * kHeight);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<graphics::uint8>(i * 31);
    std::vector<graphics::uint8> target(source.size());
    for (auto _ : state) {
        graphics::convolute(target.data(), source.data(), kernel.data(), c);
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(source.size()));
}
BENCHMARK(BM_Convolution)->Arg(3)->Arg(7)->Unit(benchmark::kMillisecond);

void BM_ShiftArea1080p(benchmark::State& state) {
    std::vector<graphics::uint32> pixels(static_cast<std::size_t>(kWidth) * kHeight);
    // The 12 and kHeight - 12 belong together: 12 + 1068 rows is exactly the image height.
    const graphics::AreaShift s{static_cast<graphics::int32>(state.range(0)), 12, kWidth, kHeight - 12, kWidth,
                                kHeight};
    for (auto _ : state) {
        graphics::shiftArea(pixels.data(), s);
        benchmark::DoNotOptimize(pixels.data());
    }
    // Counts the whole image at 4 bytes per pixel, 8,294,400 bytes per iteration.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pixels.size() * 4));
}
BENCHMARK(BM_ShiftArea1080p)->Arg(0)->Arg(5);

} // namespace
