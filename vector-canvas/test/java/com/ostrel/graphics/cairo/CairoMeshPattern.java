package com.ostrel.graphics.cairo;

/** The natives of the application's CairoMeshPattern class, as the library exports them. */
public final class CairoMeshPattern {
    static {
        System.loadLibrary("vector-canvas");
    }

    private CairoMeshPattern() {}

    public static native long createMeshPattern();
    public static native void beginPatch(long pattern);
    public static native void endPatch(long pattern);
    public static native void moveTo(long pattern, double x, double y);
    public static native void lineTo(long pattern, double x, double y);
    public static native void curveTo(long pattern, double x1, double y1, double x2, double y2, double x3, double y3);
    public static native void setCornerColor(long pattern, int corner, double r, double g, double b, double a);
}
