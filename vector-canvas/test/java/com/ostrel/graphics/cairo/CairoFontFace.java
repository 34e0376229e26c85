package com.ostrel.graphics.cairo;

/** The natives of the application's CairoFontFace class, as the library exports them. */
public final class CairoFontFace {
    static {
        System.loadLibrary("vector-canvas");
    }

    private CairoFontFace() {}

    public static native void destroyFont(long face);
}
