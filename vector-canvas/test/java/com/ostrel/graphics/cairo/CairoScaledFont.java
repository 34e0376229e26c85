package com.ostrel.graphics.cairo;

/** The natives of the application's CairoScaledFont class, as the library exports them. */
public final class CairoScaledFont {
    static {
        System.loadLibrary("vector-canvas");
    }

    private CairoScaledFont() {}

    public static native long create(long face, long options, double size);
    public static native void dispose(long scaledFont);
    public static native com.ostrel.graphics.TextExtents getTextExtents(long scaledFont, String text);
    public static native com.ostrel.graphics.FontExtents getFontExtents(long scaledFont);
}
