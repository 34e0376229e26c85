package com.ostrel.graphics.cairo;

/** The natives of the application's VectorCanvasSystem class, as the library exports them. */
public final class VectorCanvasSystem {
    static {
        System.loadLibrary("vector-canvas");
    }

    private VectorCanvasSystem() {}

    public static native long getToyFontFace(String family, int slant, int weight);
}
