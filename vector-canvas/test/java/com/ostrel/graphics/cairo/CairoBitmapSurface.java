package com.ostrel.graphics.cairo;

/** The natives of the application's CairoBitmapSurface class, as the library exports them. */
public final class CairoBitmapSurface {
    static {
        System.loadLibrary("vector-canvas");
    }

    private CairoBitmapSurface() {}

    public static final int FORMAT_ARGB32 = 0;
    public static final int FORMAT_RGB24 = 1;
    public static final int FORMAT_A8 = 2;

    public static native long createForAddress(long address, int width, int height, int stride, int format);
    public static native int strideForWidthNative(int format, int width);
}
