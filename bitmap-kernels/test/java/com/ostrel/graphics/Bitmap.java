package com.ostrel.graphics;

import java.nio.ByteBuffer;

/** The natives of the application's Bitmap class, as the library exports them. */
public final class Bitmap {
    static {
        System.loadLibrary("bitmap-kernels");
    }

    private Bitmap() {}

    public static native void convolute(ByteBuffer target, ByteBuffer source, int width, int height, int stride,
                                        int kernelWidth, int kernelHeight, int shift, short[] kernel, int mode,
                                        int anchorX, int anchorY, float gamma);

    public static native void shiftArea(ByteBuffer pixels, int dx, int dy, int width, int height, int stride,
                                        int rows);
}
