package com.ostrel.graphics.cairo;

/** The natives of the application's CairoPattern class, as the library exports them. */
public final class CairoPattern {
    static {
        System.loadLibrary("vector-canvas");
    }

    private CairoPattern() {}

    public static native void dispose(long pattern);
}
