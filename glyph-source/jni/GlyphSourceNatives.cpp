// JNI entry points of com.ostrel.graphics.cairo.freetype.GlyphSource: font files as cairo font faces, freed by the
// application through CairoFontFace.destroyFont of vector-canvas.

#include "glyph-source/FontLoader.h"

#include "base/core/String.h"

#include <jni.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Going through intptr_t keeps every pointer bit, and a null face becomes handle 0, which is how a
// failed load reaches Java.
jlong toHandle(cairo_font_face_t* face) { return static_cast<jlong>(reinterpret_cast<std::intptr_t>(face)); }

} // namespace

extern "C" {

// Ends the whole process on failure. Until this has succeeded both loaders below return 0, since
// they refuse to work without the library.
JNIEXPORT void JNICALL Java_com_ostrel_graphics_cairo_freetype_GlyphSource_init(JNIEnv*, jclass) {
    if (!graphics::initFreeType()) {
        std::fprintf(stderr, "Could not initialize freetype library\n");
        std::exit(1);
    }
}

JNIEXPORT jlong JNICALL Java_com_ostrel_graphics_cairo_freetype_GlyphSource_loadFontFaceWithData(JNIEnv* env, jclass,
                                                                                                jbyteArray data) {
    // A null array counts as length 0, which the loader rejects, so null and empty arrays both end
    // in the message below and handle 0.
    const jsize length = data != nullptr ? env->GetArrayLength(data) : 0;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(length));
    if (length > 0)
        env->GetByteArrayRegion(data, 0, length, reinterpret_cast<jbyte*>(bytes.data()));
    cairo_font_face_t* face = graphics::loadFontFaceFromData(bytes.data(), bytes.size());
    if (face == nullptr)
        std::fprintf(stderr, "Could not create font face from data.\n");
    return toHandle(face);
}

JNIEXPORT jlong JNICALL Java_com_ostrel_graphics_cairo_freetype_GlyphSource_loadFontFaceWithPath(JNIEnv* env, jclass,
                                                                                                jstring path) {
    if (path == nullptr)
        return 0;
    const jsize length = env->GetStringLength(path);
    const jchar* units = env->GetStringChars(path, nullptr);
    // Null here means the VM could not supply the characters; there is nothing to release.
    if (units == nullptr)
        return 0;
    // GetStringChars does not promise a terminating zero, so the counted copy supplies the one
    // c_str() needs and lets the units be released before loading.
    const std::u16string text(reinterpret_cast<const char16_t*>(units), static_cast<std::size_t>(length));
    env->ReleaseStringChars(path, units);
    return toHandle(graphics::loadFontFaceFromPath(base::core::String(text.c_str()).toStdString()));
}

} // extern "C"
