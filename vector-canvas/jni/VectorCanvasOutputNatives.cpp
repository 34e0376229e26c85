// JNI entry points of com.ostrel.graphics.cairo.VectorCanvasOutput: one cairo context per handle. Most natives call
// the cairo function of the same meaning and then turn the context's failed status into CairoException; the
// transforms, hit tests, clip bounds and the point conversion report only through their results.

#include "vector-canvas/SubpixelText.h"
#include "vector-canvas/jni/CanvasJni.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

using graphics::jni::fromHandle;
using graphics::jni::javaCache;
using graphics::jni::toHandle;
using graphics::jni::toUtf8;

#define VCO(result, name) extern "C" JNIEXPORT result JNICALL Java_com_ostrel_graphics_cairo_VectorCanvasOutput_##name

namespace {

// A plain cast: a handle that was already disposed is not detected.
cairo_t* context(jlong handle) { return fromHandle<cairo_t>(handle); }

// Cairo keeps the first error of a context and ignores later drawing on it. After one failure,
// each further checked call on the same handle throws again, so the context has to be replaced.
void check(JNIEnv* env, cairo_t* cr) { graphics::jni::throwCairoExceptionOnError(env, cairo_status(cr)); }

// Ends the whole JVM process, because no native could build its results without the cached ids.
// Being noreturn, it lets callers use their id straight after the null test. A format with a
// single placeholder simply ignores the second argument.
[[noreturn]] void initFailed(const char* format, const char* a, const char* b = "") {
    std::fprintf(stderr, format, a, b);
    std::exit(1);
}

jclass globalClass(JNIEnv* env, const char* name) {
    jclass local = env->FindClass(name);
    if (local == nullptr)
        initFailed("Could not find class %s\n", name);
    // The reference from FindClass dies when the native returns. The global one stays usable
    // across calls and threads and keeps the class loaded, without which the cached method and
    // field ids would become invalid.
    auto global = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    return global;
}

// JNI names constructors <init> and gives them a void return type, so (DDDD)V takes four doubles.
jmethodID constructor(JNIEnv* env, jclass type, const char* signature) {
    jmethodID id = env->GetMethodID(type, "<init>", signature);
    if (id == nullptr)
        initFailed("Could not find constructor with signature %s\n", signature);
    return id;
}

jfieldID field(JNIEnv* env, jclass type, const char* name, const char* signature) {
    jfieldID id = env->GetFieldID(type, name, signature);
    if (id == nullptr)
        initFailed("Could not find field %s with signature %s\n", name, signature);
    return id;
}

// Cairo reports two corners, whereas the Java rectangle takes an origin and a size: (10, 20) and
// (40, 60) become 10, 20, 30, 40.
jobject doubleRectangle(JNIEnv* env, double x1, double y1, double x2, double y2) {
    const auto& c = javaCache();
    jobject r = env->NewObject(c.doubleRectangle, c.doubleRectangleInit, x1, y1, x2 - x1, y2 - y1);
    if (env->ExceptionCheck())
        env->ExceptionDescribe();
    return r;
}

} // namespace

// Fills the shared cache without a lock, so it has to finish before another thread enters a native
// that reads it.
VCO(void, init)(JNIEnv* env, jclass) {
    auto& c = javaCache();
    c.doubleRectangle = globalClass(env, "com/ostrel/base/geom/DoubleRectangle");
    c.doubleRectangleInit = constructor(env, c.doubleRectangle, "(DDDD)V");
    c.floatRectangle = globalClass(env, "com/ostrel/base/geom/FloatRectangle");
    c.floatRectangleInit = constructor(env, c.floatRectangle, "(FFFF)V");
    c.fontExtents = globalClass(env, "com/ostrel/graphics/FontExtents");
    // NewObject passes its arguments unchecked, so this signature must agree in number, type and
    // order with the call in newFontExtents. The same holds for the other constructors and the
    // calls that use them.
    c.fontExtentsInit = constructor(env, c.fontExtents, "(DDDDD)V");
    c.textExtents = globalClass(env, "com/ostrel/graphics/TextExtents");
    c.textExtentsInit = constructor(env, c.textExtents, "(DDDDDD)V");
    // The class itself is not cached, but its global reference is kept on purpose: it stops the
    // class from being unloaded, which would invalidate the two field ids.
    jclass point = globalClass(env, "com/ostrel/base/geom/DoublePoint");
    c.pointX = field(env, point, "mX", "D");
    c.pointY = field(env, point, "mY", "D");
    jclass stream = globalClass(env, "java/io/InputStream");
    // Looked up on the base class; a virtual call through this id still reaches the override of
    // the actual stream.
    c.inputStreamRead = env->GetMethodID(stream, "read", "([B)I");
    if (c.inputStreamRead == nullptr)
        initFailed("Could not find method %s with signature %s\n", "read", "([B)I");
}

// Cairo returns a context object even on failure, so the status tells whether it worked. The
// context takes its own reference on the surface, and Java may dispose its surface handle while
// the context is in use.
VCO(jlong, create)(JNIEnv* env, jclass, jlong surface) {
    cairo_t* cr = cairo_create(fromHandle<cairo_surface_t>(surface));
    check(env, cr);
    return toHandle(cr);
}

VCO(void, dispose)(JNIEnv*, jclass, jlong cr) { cairo_destroy(context(cr)); }

// Saves nest and each needs a matching restore. A restore without a save puts the context into an
// error state and throws.
VCO(void, save)(JNIEnv* env, jclass, jlong cr) {
    cairo_save(context(cr));
    check(env, context(cr));
}
VCO(void, restore)(JNIEnv* env, jclass, jlong cr) {
    cairo_restore(context(cr));
    check(env, context(cr));
}

// The transforms throw nothing themselves. Scaling by 0 gives a matrix that cannot be inverted and
// leaves an error on the context, which the next checked native then throws.
VCO(void, translate)(JNIEnv*, jclass, jlong cr, jdouble tx, jdouble ty) { cairo_translate(context(cr), tx, ty); }
VCO(void, scale)(JNIEnv*, jclass, jlong cr, jdouble sx, jdouble sy) { cairo_scale(context(cr), sx, sy); }
VCO(void, rotate)(JNIEnv*, jclass, jlong cr, jdouble angle) { cairo_rotate(context(cr), angle); }

// The suffix is JNI's form for overloaded natives and spells the parameter types: J for the long
// handle, D for each double.
VCO(void, setColor__JDDDD)(JNIEnv* env, jclass, jlong cr, jdouble r, jdouble g, jdouble b, jdouble a) {
    cairo_set_source_rgba(context(cr), r, g, b, a);
    check(env, context(cr));
}
// The context takes its own reference on the pattern, so Java may dispose the handle afterwards.
// An error made while building the pattern shows up here.
VCO(void, setColor__JJ)(JNIEnv* env, jclass, jlong cr, jlong pattern) {
    cairo_set_source(context(cr), fromHandle<cairo_pattern_t>(pattern));
    check(env, context(cr));
}
// The surface's origin is placed at (x, y) in user space. The new source stays in force until
// another one is set.
VCO(void, setSourceSurface)(JNIEnv* env, jclass, jlong cr, jlong surface, jdouble x, jdouble y) {
    cairo_set_source_surface(context(cr), fromHandle<cairo_surface_t>(surface), x, y);
    check(env, context(cr));
}
// Paints the current source through the alpha of the given surface, so the source must be set
// beforehand.
VCO(void, mask)(JNIEnv* env, jclass, jlong cr, jlong surface, jdouble x, jdouble y) {
    cairo_mask_surface(context(cr), fromHandle<cairo_surface_t>(surface), x, y);
    check(env, context(cr));
}
VCO(void, paint)(JNIEnv* env, jclass, jlong cr) {
    cairo_paint(context(cr));
    check(env, context(cr));
}
VCO(void, paintWithAlpha)(JNIEnv* env, jclass, jlong cr, jdouble alpha) {
    cairo_paint_with_alpha(context(cr), alpha);
    check(env, context(cr));
}

// Setters of one value, each followed by the status check.
#define SETTER(name, call, type, cast)                                                                              \
    VCO(void, name)(JNIEnv * env, jclass, jlong cr, type value) {                                                  \
        call(context(cr), cast(value));                                                                             \
        check(env, context(cr));                                                                                    \
    }
// An empty last argument leaves the value as it is. Enum numbers and handles are cast without a
// range check, so the Java constants must match cairo's numbering.
SETTER(setLineWidth, cairo_set_line_width, jdouble, )
SETTER(setLineCap, cairo_set_line_cap, jint, static_cast<cairo_line_cap_t>)
SETTER(setLineJoin, cairo_set_line_join, jint, static_cast<cairo_line_join_t>)
SETTER(setMiterLimit, cairo_set_miter_limit, jdouble, )
SETTER(setFillRule, cairo_set_fill_rule, jint, static_cast<cairo_fill_rule_t>)
SETTER(setOperator, cairo_set_operator, jint, static_cast<cairo_operator_t>)
SETTER(setAntialiasMode, cairo_set_antialias, jint, static_cast<cairo_antialias_t>)
SETTER(setTolerance, cairo_set_tolerance, jdouble, )
SETTER(setFontSize, cairo_set_font_size, jdouble, )
SETTER(setFontFace, cairo_set_font_face, jlong, fromHandle<cairo_font_face_t>)
SETTER(setScaledFont, cairo_set_scaled_font, jlong, fromHandle<cairo_scaled_font_t>)
SETTER(appendPath, cairo_append_path, jlong, fromHandle<cairo_path_t>)
#undef SETTER

VCO(void, setDash)(JNIEnv* env, jclass, jlong cr, jdoubleArray dashes, jdouble offset) {
    // A null or empty array gives a count of 0, which turns dashing off and restores solid lines.
    const jsize count = dashes != nullptr ? env->GetArrayLength(dashes) : 0;
    std::vector<double> copy(static_cast<std::size_t>(count));
    if (count > 0)
        env->GetDoubleArrayRegion(dashes, 0, count, copy.data());
    // Cairo takes its own copy of the lengths, so the vector may go at the end of the call. A
    // negative length, or lengths that are all zero, is an error and throws.
    cairo_set_dash(context(cr), copy.data(), count, offset);
    check(env, context(cr));
}

// Path construction and drawing, each followed by the status check.
#define PATH0(name, call)                                                                                           \
    VCO(void, name)(JNIEnv * env, jclass, jlong cr) {                                                              \
        call(context(cr));                                                                                          \
        check(env, context(cr));                                                                                    \
    }
// The arguments are a point for moveTo and lineTo and an offset from the current point for the
// relative forms. Those throw when the path has no current point.
#define PATH2(name, call)                                                                                           \
    VCO(void, name)(JNIEnv * env, jclass, jlong cr, jdouble a, jdouble b) {                                        \
        call(context(cr), a, b);                                                                                    \
        check(env, context(cr));                                                                                    \
    }
// fill, stroke and clip consume the current path; their Preserve forms keep it for another step,
// such as filling and then outlining the same shape. A clip intersects with the one in force, so
// it can only shrink until resetClip or a restore.
PATH0(newPath, cairo_new_path)
PATH0(newSubPath, cairo_new_sub_path)
PATH0(closePath, cairo_close_path)
PATH0(fill, cairo_fill)
PATH0(fillPreserve, cairo_fill_preserve)
PATH0(stroke, cairo_stroke)
PATH0(strokePreserve, cairo_stroke_preserve)
PATH0(clip, cairo_clip)
PATH0(clipPreserve, cairo_clip_preserve)
PATH0(resetClip, cairo_reset_clip)
PATH2(moveTo, cairo_move_to)
PATH2(relMoveTo, cairo_rel_move_to)
PATH2(lineTo, cairo_line_to)
PATH2(relLineTo, cairo_rel_line_to)
#undef PATH0
#undef PATH2

VCO(void, curveTo)(JNIEnv* env, jclass, jlong cr, jdouble x1, jdouble y1, jdouble x2, jdouble y2, jdouble x3,
                   jdouble y3) {
    // Starts at the current point, with two control points followed by the end point.
    cairo_curve_to(context(cr), x1, y1, x2, y2, x3, y3);
    check(env, context(cr));
}
VCO(void, relCurveTo)(JNIEnv* env, jclass, jlong cr, jdouble x1, jdouble y1, jdouble x2, jdouble y2, jdouble x3,
                      jdouble y3) {
    // All three offsets count from the point where the curve starts, not from one another.
    cairo_rel_curve_to(context(cr), x1, y1, x2, y2, x3, y3);
    check(env, context(cr));
}
// Angles are in radians and run upwards; an a2 below a1 is raised by full turns until it is not.
// If the path has a current point, a line joins it to the start of the arc, which newSubPath
// beforehand prevents.
VCO(void, arc)(JNIEnv* env, jclass, jlong cr, jdouble xc, jdouble yc, jdouble radius, jdouble a1, jdouble a2) {
    cairo_arc(context(cr), xc, yc, radius, a1, a2);
    check(env, context(cr));
}
// Runs the angles downwards instead, lowering a2 by full turns while it is above a1.
VCO(void, arcNegative)(JNIEnv* env, jclass, jlong cr, jdouble xc, jdouble yc, jdouble radius, jdouble a1,
                       jdouble a2) {
    cairo_arc_negative(context(cr), xc, yc, radius, a1, a2);
    check(env, context(cr));
}
VCO(void, rectangle)(JNIEnv* env, jclass, jlong cr, jdouble x, jdouble y, jdouble w, jdouble h) {
    cairo_rectangle(context(cr), x, y, w, h);
    check(env, context(cr));
}
VCO(void, fillRectangle)(JNIEnv* env, jclass, jlong cr, jdouble x, jdouble y, jdouble w, jdouble h, jdouble r,
                         jdouble g, jdouble b, jdouble a) {
    // The colour remains as the context's source after the call. The rectangle is added to the
    // current path, so anything already there is filled and cleared along with it.
    cairo_set_source_rgba(context(cr), r, g, b, a);
    cairo_rectangle(context(cr), x, y, w, h);
    cairo_fill(context(cr));
    check(env, context(cr));
}

// Java owns the returned path and must release it through CairoPath.dispose. On failure the handle
// is lost to Java, as the pending exception replaces the result.
VCO(jlong, copyPath)(JNIEnv* env, jclass, jlong cr) {
    cairo_path_t* path = cairo_copy_path(context(cr));
    check(env, context(cr));
    return toHandle(path);
}
// Curves are replaced by line segments that stay within the context's tolerance, so setTolerance
// decides how many there are.
VCO(jlong, copyPathFlat)(JNIEnv* env, jclass, jlong cr) {
    cairo_path_t* path = cairo_copy_path_flat(context(cr));
    check(env, context(cr));
    return toHandle(path);
}

// Tests the current path without consuming it and pays no heed to the clip. A context already in
// an error state answers false and does not throw.
VCO(jboolean, isInFill)(JNIEnv*, jclass, jlong cr, jdouble x, jdouble y) { return cairo_in_fill(context(cr), x, y); }
VCO(jboolean, isInStroke)(JNIEnv*, jclass, jlong cr, jdouble x, jdouble y) {
    return cairo_in_stroke(context(cr), x, y);
}

// Measures the current path in user space, ignoring both the clip and the size of the surface. The
// path is kept.
VCO(jobject, getFillExtents)(JNIEnv* env, jclass, jlong cr) {
    double x1, y1, x2, y2;
    cairo_fill_extents(context(cr), &x1, &y1, &x2, &y2);
    jobject result = doubleRectangle(env, x1, y1, x2, y2);
    check(env, context(cr));
    return result;
}
// Depends on the line width, joins, caps and dashes in force, so those must be set before
// measuring.
VCO(jobject, getStrokeExtents)(JNIEnv* env, jclass, jlong cr) {
    double x1, y1, x2, y2;
    cairo_stroke_extents(context(cr), &x1, &y1, &x2, &y2);
    jobject result = doubleRectangle(env, x1, y1, x2, y2);
    check(env, context(cr));
    return result;
}
VCO(jobject, getClipBounds)(JNIEnv* env, jclass, jlong cr) {
    double x1, y1, x2, y2;
    cairo_clip_extents(context(cr), &x1, &y1, &x2, &y2);
    return doubleRectangle(env, x1, y1, x2, y2);
}
VCO(jobject, getFloatClipBounds)(JNIEnv* env, jclass, jlong cr) {
    double x1, y1, x2, y2;
    cairo_clip_extents(context(cr), &x1, &y1, &x2, &y2);
    const auto& c = javaCache();
    // The size is subtracted as doubles and narrowed afterwards. With x1 = 16777216 and x2 =
    // 16777217 the width is 1; narrowing first would make both edges equal and the width 0.
    jobject r = env->NewObject(c.floatRectangle, c.floatRectangleInit, static_cast<jfloat>(x1),
                               static_cast<jfloat>(y1), static_cast<jfloat>(x2 - x1), static_cast<jfloat>(y2 - y1));
    if (env->ExceptionCheck())
        env->ExceptionDescribe();
    return r;
}

// Changes the Java point in place. The whole matrix is applied: after a translation by (10, 20),
// the point (3, 4) becomes (13, 24).
VCO(void, convertPositionToSurfacePosition)(JNIEnv* env, jclass, jlong cr, jobject point) {
    const auto& c = javaCache();
    double x = env->GetDoubleField(point, c.pointX);
    double y = env->GetDoubleField(point, c.pointY);
    cairo_user_to_device(context(cr), &x, &y);
    env->SetDoubleField(point, c.pointX, x);
    env->SetDoubleField(point, c.pointY, y);
}

// Draws from the current point and moves that point on by the text's advance, so consecutive calls
// continue the line. A null string draws nothing.
VCO(void, showText)(JNIEnv* env, jclass, jlong cr, jstring text) {
    cairo_show_text(context(cr), toUtf8(env, text).c_str());
    check(env, context(cr));
}

// Uses the font set on the context; CairoScaledFont has a counterpart that needs no context.
VCO(jobject, getTextExtents)(JNIEnv* env, jclass, jlong cr, jstring text) {
    cairo_text_extents_t e;
    cairo_text_extents(context(cr), toUtf8(env, text).c_str(), &e);
    jobject result = graphics::jni::newTextExtents(env, e);
    check(env, context(cr));
    return result;
}

VCO(jobject, getFontExtents)(JNIEnv* env, jclass, jlong cr) {
    cairo_font_extents_t e;
    cairo_font_extents(context(cr), &e);
    check(env, context(cr));
    // With a CairoException pending, JNI does not allow an object to be created, so the extents
    // are built only after this test.
    if (env->ExceptionCheck())
        return nullptr;
    return graphics::jni::newFontExtents(env, e);
}

// Takes its own position and colour instead of the context's current point and source. The
// converted string is a temporary that lives until the drawing call returns.
VCO(void, drawText)(JNIEnv* env, jclass, jlong cr, jstring text, jdouble x, jdouble y, jdouble r, jdouble g, jdouble b,
                    jdouble a, jint scale) {
    graphics::drawText(context(cr), toUtf8(env, text).c_str(), x, y, {r, g, b, a}, scale);
    check(env, context(cr));
}
