// JNI entry points of the other com.ostrel.graphics.cairo classes: surfaces, fonts and font options, scaled fonts,
// patterns and paths. Only the three surface constructors check a status; the rest report through their results
// and the objects' later status.

#include "vector-canvas/jni/CanvasJni.h"

#include "base/core/String.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>

using graphics::jni::fromHandle;
using graphics::jni::toHandle;
using graphics::jni::toUtf8;

// Builds the exported symbol by which the JVM finds a native method. The class and method names
// must match the Java side exactly, or the first call fails with UnsatisfiedLinkError.
#define CAIRO_NATIVE(result, type, name)                                                                            \
    extern "C" JNIEXPORT result JNICALL Java_com_ostrel_graphics_cairo_##type##_##name

namespace {

// These four helpers only cast. A handle of 0 becomes a null pointer, and a handle of the wrong
// kind goes unnoticed, so the Java side must keep handles apart and not use one after disposing
// it.
cairo_surface_t* surface(jlong handle) { return fromHandle<cairo_surface_t>(handle); }
cairo_pattern_t* pattern(jlong handle) { return fromHandle<cairo_pattern_t>(handle); }
cairo_font_options_t* options(jlong handle) { return fromHandle<cairo_font_options_t>(handle); }
cairo_scaled_font_t* scaledFont(jlong handle) { return fromHandle<cairo_scaled_font_t>(handle); }

/// A file path for cairo in the file system's encoding (UTF-8), through the base library's String.
std::string nativePath(JNIEnv* env, jstring path) {
    if (path == nullptr)
        return {};
    const jsize length = env->GetStringLength(path);
    const jchar* units = env->GetStringChars(path, nullptr);
    // A null result means the JVM could not provide the characters and has left an exception
    // pending, so there is nothing to release.
    if (units == nullptr)
        return {};
    // JNI does not promise a terminating zero after the units, so they are copied by length into a
    // string that adds one. The copy also lets the Java characters be released before the
    // conversion.
    std::u16string text(reinterpret_cast<const char16_t*>(units), static_cast<std::size_t>(length));
    env->ReleaseStringChars(path, units);
    return base::core::String(text.c_str()).toStdString();
}

// On failure cairo still returns a surface object, one that carries the error status. The handle
// is returned either way, but Java never receives it because the pending exception takes over when
// the native returns.
jlong checkedSurface(JNIEnv* env, cairo_surface_t* s) {
    graphics::jni::throwCairoExceptionOnError(env, cairo_surface_status(s));
    return toHandle(s);
}

} // namespace

// The three arguments are ignored. The caller owns the returned face and gives it back through
// CairoFontFace.destroyFont.
CAIRO_NATIVE(jlong, VectorCanvasSystem, getToyFontFace)(JNIEnv*, jclass, jstring, jint, jint) {
    // Always the default face: the application picks real fonts through glyph-source.
    return toHandle(cairo_toy_font_face_create("", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL));
}

// Drops one reference. A context still drawing on the surface holds its own, so the surface, and
// the rest of a PDF or SVG file's output, may be finished later than this call.
CAIRO_NATIVE(void, CairoSurface, dispose)(JNIEnv*, jclass, jlong s) { cairo_surface_destroy(surface(s)); }
// Call this before pixels are read or changed outside cairo, and markDirty or markDirtyRect
// afterwards; otherwise cairo may work from stale content.
CAIRO_NATIVE(void, CairoSurface, flush)(JNIEnv*, jclass, jlong s) { cairo_surface_flush(surface(s)); }
CAIRO_NATIVE(void, CairoSurface, markDirty)(JNIEnv*, jclass, jlong s) { cairo_surface_mark_dirty(surface(s)); }
CAIRO_NATIVE(void, CairoSurface, markDirtyRect)(JNIEnv*, jclass, jlong s, jint x, jint y, jint w, jint h) {
    cairo_surface_mark_dirty_rectangle(surface(s), x, y, w, h);
}
// The result is cairo's status as a number, with 0 for success; no exception is thrown for a
// failed write. The temporary string lives until the call has returned.
CAIRO_NATIVE(jint, CairoSurface, saveToPng)(JNIEnv* env, jclass, jlong s, jstring path) {
    return cairo_surface_write_to_png(surface(s), toUtf8(env, path).c_str());
}

// Cairo draws into the memory at this address without copying it, so the memory must stay valid
// until the surface is finished or destroyed. A stride that does not suit the format gives an
// error surface and thus a CairoException.
CAIRO_NATIVE(jlong, CairoBitmapSurface, createForAddress)(JNIEnv* env, jclass, jlong address, jint width, jint height,
                                                        jint stride, jint format) {
    return checkedSurface(env, cairo_image_surface_create_for_data(fromHandle<unsigned char>(address),
                                                                   static_cast<cairo_format_t>(format), width,
                                                                   height, stride));
}
// Gives the row length createForAddress needs. Rows are padded to four bytes, so an A8 row of 10
// pixels takes 12 bytes and an ARGB32 row takes 40. An invalid format or too large a width gives
// -1.
CAIRO_NATIVE(jint, CairoBitmapSurface, strideForWidthNative)(JNIEnv*, jclass, jint format, jint width) {
    return cairo_format_stride_for_width(static_cast<cairo_format_t>(format), width);
}

// The size is in points of 1/72 inch, so a page of 612 × 792 is 8.5 × 11 inches.
CAIRO_NATIVE(jlong, CairoPdfSurface, create)(JNIEnv* env, jclass, jstring path, jdouble width, jdouble height) {
    return checkedSurface(env, cairo_pdf_surface_create(nativePath(env, path).c_str(), width, height));
}
CAIRO_NATIVE(jlong, CairoSvgSurface, create)(JNIEnv* env, jclass, jstring path, jdouble width, jdouble height) {
    return checkedSurface(env, cairo_svg_surface_create(nativePath(env, path).c_str(), width, height));
}

CAIRO_NATIVE(void, CairoFontFace, destroyFont)(JNIEnv*, jclass, jlong face) {
    cairo_font_face_destroy(fromHandle<cairo_font_face_t>(face));
}

// The caller owns the new options object and must pass it to destroy.
CAIRO_NATIVE(jlong, CairoFontOptions, createDefault)(JNIEnv*, jclass) { return toHandle(cairo_font_options_create()); }
CAIRO_NATIVE(void, CairoFontOptions, destroy)(JNIEnv*, jclass, jlong o) { cairo_font_options_destroy(options(o)); }
// The four getters return cairo's enum values as plain numbers, so the Java constants must use the
// same numbering.
CAIRO_NATIVE(jint, CairoFontOptions, getAntialiasMode)(JNIEnv*, jclass, jlong o) {
    return cairo_font_options_get_antialias(options(o));
}
CAIRO_NATIVE(jint, CairoFontOptions, getHintMetrics)(JNIEnv*, jclass, jlong o) {
    return cairo_font_options_get_hint_metrics(options(o));
}
CAIRO_NATIVE(jint, CairoFontOptions, getHintStyle)(JNIEnv*, jclass, jlong o) {
    return cairo_font_options_get_hint_style(options(o));
}
CAIRO_NATIVE(jint, CairoFontOptions, getSubPixelOrder)(JNIEnv*, jclass, jlong o) {
    return cairo_font_options_get_subpixel_order(options(o));
}
// The setters cast the number to cairo's enum without a range check.
CAIRO_NATIVE(void, CairoFontOptions, setAntialiasMode)(JNIEnv*, jclass, jlong o, jint v) {
    cairo_font_options_set_antialias(options(o), static_cast<cairo_antialias_t>(v));
}
CAIRO_NATIVE(void, CairoFontOptions, setHintMetrics)(JNIEnv*, jclass, jlong o, jint v) {
    cairo_font_options_set_hint_metrics(options(o), static_cast<cairo_hint_metrics_t>(v));
}
CAIRO_NATIVE(void, CairoFontOptions, setHintStyle)(JNIEnv*, jclass, jlong o, jint v) {
    cairo_font_options_set_hint_style(options(o), static_cast<cairo_hint_style_t>(v));
}
CAIRO_NATIVE(void, CairoFontOptions, setSubPixelOrder)(JNIEnv*, jclass, jlong o, jint v) {
    cairo_font_options_set_subpixel_order(options(o), static_cast<cairo_subpixel_order_t>(v));
}

// Size goes into the font matrix and the other matrix stays identity, so extents come out in the
// same units as size. Any device scale must be applied by the drawing code, as graphics::drawText
// does. A failed creation is not reported here: the returned font carries the error status, which
// graphics::drawText tests before using it.
CAIRO_NATIVE(jlong, CairoScaledFont, create)(JNIEnv*, jclass, jlong face, jlong fontOptions, jdouble size) {
    cairo_matrix_t fontMatrix;
    cairo_matrix_t identity;
    cairo_matrix_init_scale(&fontMatrix, size, size);
    cairo_matrix_init_identity(&identity);
    return toHandle(cairo_scaled_font_create(fromHandle<cairo_font_face_t>(face), &fontMatrix, &identity,
                                             options(fontOptions)));
}
CAIRO_NATIVE(void, CairoScaledFont, dispose)(JNIEnv*, jclass, jlong f) { cairo_scaled_font_destroy(scaledFont(f)); }
// Measures without a context. The string gets the same conversion as drawn text, so a replaced
// character is measured as the glyph that will appear.
CAIRO_NATIVE(jobject, CairoScaledFont, getTextExtents)(JNIEnv* env, jclass, jlong f, jstring text) {
    cairo_text_extents_t e{};
    cairo_scaled_font_text_extents(scaledFont(f), toUtf8(env, text).c_str(), &e);
    return graphics::jni::newTextExtents(env, e);
}
CAIRO_NATIVE(jobject, CairoScaledFont, getFontExtents)(JNIEnv* env, jclass, jlong f) {
    cairo_font_extents_t e;
    cairo_scaled_font_extents(scaledFont(f), &e);
    return graphics::jni::newFontExtents(env, e);
}

// Serves gradients and meshes alike, since cairo counts references on the common pattern type. A
// context that has the pattern as its source keeps its own reference.
CAIRO_NATIVE(void, CairoPattern, dispose)(JNIEnv*, jclass, jlong p) { cairo_pattern_destroy(pattern(p)); }
// Starts without colour stops; they are added afterwards through addColorStopRGB or
// addColorStopRGBA.
CAIRO_NATIVE(jlong, CairoGradientPattern, createLinearGradientPattern)(JNIEnv*, jclass, jdouble x0, jdouble y0,
                                                                     jdouble x1, jdouble y1) {
    return toHandle(cairo_pattern_create_linear(x0, y0, x1, y1));
}
// The gradient runs from the circle (cx0, cy0, r0) to the circle (cx1, cy1, r1).
CAIRO_NATIVE(jlong, CairoGradientPattern, createRadialGradientPattern)(JNIEnv*, jclass, jdouble cx0, jdouble cy0,
                                                                     jdouble r0, jdouble cx1, jdouble cy1,
                                                                     jdouble r1) {
    return toHandle(cairo_pattern_create_radial(cx0, cy0, r0, cx1, cy1, r1));
}
// Offset runs from 0 at the start of the gradient to 1 at its end. The stop is opaque, the same as
// addColorStopRGBA with an alpha of 1.
CAIRO_NATIVE(void, CairoGradientPattern, addColorStopRGB)(JNIEnv*, jclass, jlong p, jdouble offset, jdouble r,
                                                        jdouble g, jdouble b) {
    cairo_pattern_add_color_stop_rgb(pattern(p), offset, r, g, b);
}
CAIRO_NATIVE(void, CairoGradientPattern, addColorStopRGBA)(JNIEnv*, jclass, jlong p, jdouble offset, jdouble r,
                                                         jdouble g, jdouble b, jdouble a) {
    cairo_pattern_add_color_stop_rgba(pattern(p), offset, r, g, b, a);
}
// A patch is built in a fixed order: beginPatch, moveTo, up to four lineTo or curveTo sides, then
// endPatch, with corner colours set before the end. A call out of order puts the pattern into an
// error state that is not thrown here; it surfaces when the pattern is set as a context's source.
CAIRO_NATIVE(jlong, CairoMeshPattern, createMeshPattern)(JNIEnv*, jclass) { return toHandle(cairo_pattern_create_mesh()); }
CAIRO_NATIVE(void, CairoMeshPattern, beginPatch)(JNIEnv*, jclass, jlong p) { cairo_mesh_pattern_begin_patch(pattern(p)); }
CAIRO_NATIVE(void, CairoMeshPattern, endPatch)(JNIEnv*, jclass, jlong p) { cairo_mesh_pattern_end_patch(pattern(p)); }
CAIRO_NATIVE(void, CairoMeshPattern, moveTo)(JNIEnv*, jclass, jlong p, jdouble x, jdouble y) {
    cairo_mesh_pattern_move_to(pattern(p), x, y);
}
CAIRO_NATIVE(void, CairoMeshPattern, lineTo)(JNIEnv*, jclass, jlong p, jdouble x, jdouble y) {
    cairo_mesh_pattern_line_to(pattern(p), x, y);
}
// The first two points are the control points and the third is where the side ends.
CAIRO_NATIVE(void, CairoMeshPattern, curveTo)(JNIEnv*, jclass, jlong p, jdouble x1, jdouble y1, jdouble x2, jdouble y2,
                                            jdouble x3, jdouble y3) {
    cairo_mesh_pattern_curve_to(pattern(p), x1, y1, x2, y2, x3, y3);
}
// Corners are numbered 0 to 3. A negative number becomes a huge unsigned one, so cairo rejects it
// in the same way as 4.
CAIRO_NATIVE(void, CairoMeshPattern, setCornerColor)(JNIEnv*, jclass, jlong p, jint corner, jdouble r, jdouble g,
                                                   jdouble b, jdouble a) {
    cairo_mesh_pattern_set_corner_color_rgba(pattern(p), static_cast<unsigned>(corner), r, g, b, a);
}

// Frees a path made by VectorCanvasOutput's copyPath or copyPathFlat. Such a path is independent
// of its context and may outlive it.
CAIRO_NATIVE(void, CairoPath, dispose)(JNIEnv*, jclass, jlong path) { cairo_path_destroy(fromHandle<cairo_path_t>(path)); }

// This library renders no SVG images: the loaders answer 0 and the rest does nothing.
CAIRO_NATIVE(jlong, CairoSVGImage, loadSvgWithFilePath)(JNIEnv*, jclass, jstring) { return 0; }
// These exports let the Java class link: a native method without a symbol would raise
// UnsatisfiedLinkError when called.
CAIRO_NATIVE(jlong, CairoSVGImage, loadSvgWithData)(JNIEnv*, jclass, jbyteArray) { return 0; }
CAIRO_NATIVE(jint, CairoSVGImage, getWidth)(JNIEnv*, jclass, jlong) { return 0; }
CAIRO_NATIVE(jint, CairoSVGImage, getHeight)(JNIEnv*, jclass, jlong) { return 0; }
CAIRO_NATIVE(void, CairoSVGImage, render)(JNIEnv*, jclass, jlong, jlong) {}
CAIRO_NATIVE(void, CairoSVGImage, dispose)(JNIEnv*, jclass, jlong) {}
