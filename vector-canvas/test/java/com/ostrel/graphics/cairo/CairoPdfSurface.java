package com.ostrel.graphics.cairo;

/** The natives of the application's CairoPdfSurface class, as the library exports them. */
public final class CairoPdfSurface {
    static {
        System.loadLibrary("vector-canvas");
    }

    private CairoPdfSurface() {}

    public static native long create(String path, double width, double height);
}
