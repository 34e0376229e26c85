#pragma once

// The splash picture in the form X11 takes it: 32-bit pixels 0xAARRGGBB with the colour premultiplied by alpha.
// Premultiplied pixels are right for an ARGB visual under a compositor, and their colour part is the picture over
// black, which is what a plain 24-bit visual shows.

#include "base/core/String.h"
#include "base/core/Types.h"

#include <vector>

namespace launcher {

/// A premultiplied ARGB picture.
class SplashImage {
public:
    /// Reads a PNG file; false (and an empty image) when it cannot be read or decoded.
    bool loadPng(const base::core::String& path);

    /// The picture resampled to width x height (both at least 1) with bilinear filtering of premultiplied pixels;
    /// an exact 2:1 reduction averages each 2 x 2 block.
    SplashImage scaled(base::core::uint32 width, base::core::uint32 height) const;

    /// Width in pixels.
    base::core::uint32 width() const { return mWidth; }
    /// Height in pixels.
    base::core::uint32 height() const { return mHeight; }
    /// Rows top to bottom, width pixels each.
    const std::vector<base::core::uint32>& pixels() const { return mPixels; }

private:
    base::core::uint32 mWidth = 0;
    base::core::uint32 mHeight = 0;
    std::vector<base::core::uint32> mPixels;
};

} // namespace launcher
