/*
 * Holds the one class cache and does the conversions between cairo's results and Java objects. The
 * object builders read constructor ids from that cache, so it must be filled before they run,
 * while the status check looks its exception class up on each failure and does not depend on it.
 */
#include "vector-canvas/jni/CanvasJni.h"

#include "vector-canvas/TextConversion.h"

#include <cerrno>
#include <cstdio>

namespace graphics::jni {

JavaCache& javaCache() {
    static JavaCache cache;
    return cache;
}

// The exception only becomes pending: the native code carries on after this call and must return
// by itself.
void throwCairoExceptionOnError(JNIEnv* env, cairo_status_t status) {
    if (status == CAIRO_STATUS_SUCCESS)
        return;
    jclass type = env->FindClass("com/ostrel/graphics/cairo/CairoException");
    if (type == nullptr)
        return; // the class lookup's own error stays pending
    if (status == CAIRO_STATUS_NO_MEMORY) {
        // The system's error code of the failed allocation: errno here.
        char message[1024];
        std::snprintf(message, sizeof message, "CAIRO_STATUS_NO_MEMORY umbrella win32 error code: %i", errno);
        env->ThrowNew(type, message);
    } else {
        env->ThrowNew(type, cairo_status_to_string(status));
    }
    env->DeleteLocalRef(type);
}

std::string toUtf8(JNIEnv* env, jstring text) {
    if (text == nullptr)
        return {};
    const jsize length = env->GetStringLength(text);
    const jchar* units = env->GetStringChars(text, nullptr);
    if (units == nullptr)
        return {};
    // The result owns its bytes, so the Java characters can be released before it is used.
    std::string utf8 = javaStringToUtf8(reinterpret_cast<const char16_t*>(units), static_cast<std::size_t>(length));
    env->ReleaseStringChars(text, units);
    return utf8;
}

jobject newTextExtents(JNIEnv* env, const cairo_text_extents_t& e) {
    const JavaCache& c = javaCache();
    jobject result = env->NewObject(c.textExtents, c.textExtentsInit, e.x_bearing, e.y_bearing, e.width, e.height,
                                    e.x_advance, e.y_advance);
    if (env->ExceptionCheck())
        env->ExceptionDescribe();
    return result;
}

jobject newFontExtents(JNIEnv* env, const cairo_font_extents_t& e) {
    const JavaCache& c = javaCache();
    jobject result =
        env->NewObject(c.fontExtents, c.fontExtentsInit, e.ascent, e.descent, e.height, e.max_x_advance, e.max_y_advance);
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        // Once cleared, the failure reaches Java as a null result, not as an exception.
        env->ExceptionClear();
        return nullptr;
    }
    return result;
}

} // namespace graphics::jni
