#pragma once

// Font files loaded with FreeType and wrapped as cairo font faces, for the application's own fonts.
//
// Notes: one FreeType library serves the process; FreeType is not thread-safe, so every face is made and released
// under one lock. Each cairo face owns its FreeType face and, for in-memory fonts, the copy of the font data that
// FreeType reads from: both are released by a cairo user-data destroy callback when the last reference to the
// cairo face goes, whichever thread drops it.

#include <cairo.h>

#include <cstddef>
#include <string>

namespace graphics {

/// Creates the process's FreeType library; false when FreeType cannot be initialised. Called once before loading.
bool initFreeType();

/// A cairo face (one reference) for face 0 of the font file `data` of `size` bytes (copied); null when it is not a
/// font FreeType reads.
cairo_font_face_t* loadFontFaceFromData(const unsigned char* data, std::size_t size);

/// A cairo face (one reference) for face 0 of the font file at the UTF-8 `path`; null when it cannot be read.
cairo_font_face_t* loadFontFaceFromPath(const std::string& path);

} // namespace graphics
