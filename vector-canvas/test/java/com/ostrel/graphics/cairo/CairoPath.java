package com.ostrel.graphics.cairo;

/** The natives of the application's CairoPath class, as the library exports them. */
public final class CairoPath {
    static {
        System.loadLibrary("vector-canvas");
    }

    private CairoPath() {}

    public static native void dispose(long path);
}
