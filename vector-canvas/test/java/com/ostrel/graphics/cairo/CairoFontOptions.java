package com.ostrel.graphics.cairo;

/** The natives of the application's CairoFontOptions class, as the library exports them. */
public final class CairoFontOptions {
    static {
        System.loadLibrary("vector-canvas");
    }

    private CairoFontOptions() {}

    public static native long createDefault();
    public static native void destroy(long options);
    public static native int getAntialiasMode(long options);
    public static native int getHintMetrics(long options);
    public static native int getHintStyle(long options);
    public static native int getSubPixelOrder(long options);
    public static native void setAntialiasMode(long options, int value);
    public static native void setHintMetrics(long options, int value);
    public static native void setHintStyle(long options, int value);
    public static native void setSubPixelOrder(long options, int value);
}
