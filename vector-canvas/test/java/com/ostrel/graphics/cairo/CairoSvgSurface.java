package com.ostrel.graphics.cairo;

/** The natives of the application's CairoSvgSurface class, as the library exports them. */
public final class CairoSvgSurface {
    static {
        System.loadLibrary("vector-canvas");
    }

    private CairoSvgSurface() {}

    public static native long create(String path, double width, double height);
}
