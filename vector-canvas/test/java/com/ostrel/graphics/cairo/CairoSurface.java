package com.ostrel.graphics.cairo;

/** The natives of the application's CairoSurface class, as the library exports them. */
public final class CairoSurface {
    static {
        System.loadLibrary("vector-canvas");
    }

    private CairoSurface() {}

    public static native void dispose(long surface);
    public static native void flush(long surface);
    public static native void markDirty(long surface);
    public static native void markDirtyRect(long surface, int x, int y, int width, int height);
    public static native int saveToPng(long surface, String path);
}
