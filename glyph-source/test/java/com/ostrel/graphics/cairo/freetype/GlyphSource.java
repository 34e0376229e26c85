package com.ostrel.graphics.cairo.freetype;

/** The natives of the application's GlyphSource class, as the library exports them. */
public final class GlyphSource {
    static {
        System.loadLibrary("glyph-source");
    }

    private GlyphSource() {}

    public static native void init();

    public static native long loadFontFaceWithData(byte[] data);

    public static native long loadFontFaceWithPath(String path);
}
