package com.ostrel.graphics.cairo;

/** The natives of the application's CairoSVGImage class, as the library exports them. */
public final class CairoSVGImage {
    static {
        System.loadLibrary("vector-canvas");
    }

    private CairoSVGImage() {}

    public static native long loadSvgWithFilePath(String path);
    public static native long loadSvgWithData(byte[] data);
    public static native int getWidth(long image);
    public static native int getHeight(long image);
    public static native void render(long image, long cr);
    public static native void dispose(long image);
}
