// JNI entry points of Win32DIBSectionMemoryBlock, Win32DoubleBuffer, Win32CairoSurface and Win32CairoFont.

#include "native-window-shell/ShellDisplay.h"
#include "native-window-shell/ShellWindow.h"
#include "native-window-shell/WindowSurfaces.h"
#include "native-window-shell/jni/NativeNames.h"

#include <cairo-xlib.h>
#include <cairo.h>

using namespace window_shell;

SHELL_NATIVE(jlongArray, Win32DIBSectionMemoryBlock, createNative)(JNIEnv* env, jclass, jlong, jint width,
                                                                    jint height) {
    BitmapBlock* block = createBitmapBlock(width, height);
    if (block == nullptr)
        return nullptr;
    const jlong values[2] = {toHandle(block), toHandle(block->pixels)};
    jlongArray result = env->NewLongArray(2);
    if (result == nullptr) {
        releaseBitmapBlock(block);
        return nullptr;
    }
    env->SetLongArrayRegion(result, 0, 2, values);
    return result;
}

SHELL_NATIVE(void, Win32DIBSectionMemoryBlock, releaseNative)(JNIEnv*, jclass, jlong bitmap) {
    releaseBitmapBlock(fromHandle<BitmapBlock>(bitmap));
}

SHELL_NATIVE(void, Win32DoubleBuffer, blitToScreenNative)(JNIEnv* env, jclass, jlong bitmap, jlong window,
                                                           jintArray rectangles) {
    ShellDisplay* display = ShellDisplay::current();
    const BitmapBlock* block = fromHandle<BitmapBlock>(bitmap);
    if (display == nullptr || block == nullptr || rectangles == nullptr)
        return;
    const jsize count = env->GetArrayLength(rectangles);
    jint* values = env->GetIntArrayElements(rectangles, nullptr);
    if (values == nullptr)
        return;
    blitBitmap(*display, *block, static_cast<Window>(window), values, count);
    env->ReleaseIntArrayElements(rectangles, values, JNI_ABORT);
}

SHELL_NATIVE(void, Win32DoubleBuffer, blitToScreenWithAlphaNative)(JNIEnv*, jclass, jlong bitmap, jlong window,
                                                                    jint x, jint y, jint width, jint height) {
    ShellDisplay* display = ShellDisplay::current();
    const BitmapBlock* block = fromHandle<BitmapBlock>(bitmap);
    if (display != nullptr && block != nullptr)
        blitBitmapWithAlpha(*display, *block, static_cast<Window>(window), x, y, width, height);
}

namespace {

/// A cairo surface on a window (the "device context" is the window itself); stored in the Java object.
void initWindowSurface(JNIEnv* env, jobject self, jlong window) {
    ShellDisplay* display = ShellDisplay::current();
    if (display == nullptr)
        return;
    const auto drawable = static_cast<Window>(window);
    Visual* visual = nullptr;
    int width = 1, height = 1;
    if (const WindowRecord* record = display->record(drawable)) {
        visual = record->visual;
        width = record->width;
        height = record->height;
    } else {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display->x(), drawable, &attributes))
            return;
        visual = attributes.visual;
        width = attributes.width;
        height = attributes.height;
    }
    cairo_surface_t* surface = cairo_xlib_surface_create(display->x(), drawable, visual, width, height);
    env->SetLongField(self, javaCache().surfacePtr, toHandle(surface));
    env->SetLongField(self, javaCache().deviceContext, window);
}

} // namespace

SHELL_NATIVE(void, Win32CairoSurface, init)(JNIEnv* env, jobject self, jlong window) {
    initWindowSurface(env, self, window);
}

SHELL_NATIVE(void, Win32CairoSurface, initFromDC)(JNIEnv* env, jobject self, jlong deviceContext) {
    initWindowSurface(env, self, deviceContext);
}

SHELL_NATIVE(void, Win32CairoSurface, dispose)(JNIEnv*, jclass, jlong, jlong) {
    // Nothing to release: the surface itself goes through CairoSurface.dispose.
}

SHELL_NATIVE(jlong, Win32CairoFont, create)(JNIEnv* env, jclass, jstring faceName) {
    const std::string name = toUtf8(env, faceName);
    cairo_font_face_t* face = cairo_toy_font_face_create(name.c_str(), CAIRO_FONT_SLANT_ITALIC,
                                                         CAIRO_FONT_WEIGHT_NORMAL);
    if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(face);
        throwError(env, "Could not create font");
        return 0;
    }
    return toHandle(face);
}
