#include "glyph-source/FontLoader.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <memory>
#include <mutex>

namespace graphics {

namespace {

FT_Library gLibrary = nullptr;

std::mutex& freeTypeLock() {
    static std::mutex lock;
    return lock;
}

/// What a cairo face owns: its FreeType face and the font data that face reads (empty for a file).
struct OwnedFace {
    FT_Face face = nullptr;
    std::unique_ptr<unsigned char[]> data;
};

const cairo_user_data_key_t kOwnedFaceKey{};

void releaseOwnedFace(void* owned) {
    std::unique_ptr<OwnedFace> o(static_cast<OwnedFace*>(owned));
    const std::lock_guard<std::mutex> guard(freeTypeLock());
    FT_Done_Face(o->face);
}

/// Wraps the FreeType face in a cairo face that releases `owned` with it; null (and `owned` released) on failure.
cairo_font_face_t* wrap(std::unique_ptr<OwnedFace> owned) {
    cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(owned->face, 0);
    if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS ||
        cairo_font_face_set_user_data(face, &kOwnedFaceKey, owned.get(), releaseOwnedFace) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(face);
        releaseOwnedFace(owned.release());
        return nullptr;
    }
    owned.release(); // now the cairo face's
    return face;
}

} // namespace

bool initFreeType() {
    const std::lock_guard<std::mutex> guard(freeTypeLock());
    return gLibrary != nullptr || FT_Init_FreeType(&gLibrary) == 0;
}

cairo_font_face_t* loadFontFaceFromData(const unsigned char* data, std::size_t size) {
    if (gLibrary == nullptr || size == 0)
        return nullptr;
    auto owned = std::make_unique<OwnedFace>();
    owned->data = std::make_unique<unsigned char[]>(size);
    std::memcpy(owned->data.get(), data, size);
    {
        const std::lock_guard<std::mutex> guard(freeTypeLock());
        if (FT_New_Memory_Face(gLibrary, owned->data.get(), static_cast<FT_Long>(size), 0, &owned->face) != 0)
            return nullptr;
    }
    return wrap(std::move(owned));
}

cairo_font_face_t* loadFontFaceFromPath(const std::string& path) {
    if (gLibrary == nullptr)
        return nullptr;
    auto owned = std::make_unique<OwnedFace>();
    {
        const std::lock_guard<std::mutex> guard(freeTypeLock());
        if (FT_New_Face(gLibrary, path.c_str(), 0, &owned->face) != 0)
            return nullptr;
    }
    return wrap(std::move(owned));
}

} // namespace graphics
