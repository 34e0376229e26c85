package com.ostrel.graphics.cairo;

/** The application's CairoSurface: the surface pointer that window surfaces fill, and the natives of vector-canvas. */
public class CairoSurface {
    static {
        System.loadLibrary("vector-canvas");
    }

    protected long mSurfacePtr;

    protected CairoSurface() {}

    public long surface() {
        return mSurfacePtr;
    }

    public static native void dispose(long surface);
    public static native void flush(long surface);
    public static native void markDirty(long surface);
    public static native void markDirtyRect(long surface, int x, int y, int width, int height);
    public static native int saveToPng(long surface, String path);
}
