#pragma once

// What the vector-canvas natives share: handles, the Java classes cached by VectorCanvasOutput.init, cairo status
// checks as CairoException, and Java strings as UTF-8.

#include <cairo.h>
#include <jni.h>

#include <cstdint>
#include <string>

namespace graphics::jni {

/// A Java long handle to a cairo object and back.
template <typename T>
T* fromHandle(jlong handle) {
    return reinterpret_cast<T*>(static_cast<std::intptr_t>(handle));
}
template <typename T>
jlong toHandle(T* pointer) {
    return static_cast<jlong>(reinterpret_cast<std::intptr_t>(pointer));
}

/// Classes and members looked up once by VectorCanvasOutput.init (global references).
struct JavaCache {
    jclass doubleRectangle = nullptr;
    jmethodID doubleRectangleInit = nullptr;
    jclass floatRectangle = nullptr;
    jmethodID floatRectangleInit = nullptr;
    jclass fontExtents = nullptr;
    jmethodID fontExtentsInit = nullptr;
    jclass textExtents = nullptr;
    jmethodID textExtentsInit = nullptr;
    jfieldID pointX = nullptr;
    jfieldID pointY = nullptr;
    jmethodID inputStreamRead = nullptr;
};

/// The cache; filled by VectorCanvasOutput.init before any other native runs.
JavaCache& javaCache();

/// Throws CairoException for a failed status (see throwCairoExceptionOnError in CanvasJni.cpp); nothing for success.
void throwCairoExceptionOnError(JNIEnv* env, cairo_status_t status);

/// The Java string as UTF-8 for cairo (javaStringToUtf8); empty for null.
std::string toUtf8(JNIEnv* env, jstring text);

/// A new TextExtents from cairo's fields, or null with the Java exception described.
jobject newTextExtents(JNIEnv* env, const cairo_text_extents_t& e);

/// A new FontExtents from cairo's fields, or null with the Java exception described and cleared.
jobject newFontExtents(JNIEnv* env, const cairo_font_extents_t& e);

} // namespace graphics::jni
