package com.ostrel.host.services;

/** The natives of the application's NativeMath class, as the library exports them. */
public final class NativeMath {
    static {
        System.loadLibrary("host-services");
    }

    private NativeMath() {}

    public static native void convertF32LEToShort(java.nio.ByteBuffer source, short[] target, int offset, int count);

    public static native void convertI32LEToShort(java.nio.ByteBuffer source, short[] target, int offset, int count);

    public static native void convertI24LEToShort(java.nio.ByteBuffer source, short[] target, int offset, int count);

    public static native void convertI16LEToShort(java.nio.ByteBuffer source, short[] target, int offset, int count);

    public static native void convertI8ToShort(java.nio.ByteBuffer source, short[] target, int offset, int count);

    public static native void calculateWaveformMinMaxPairsMono(float[] samples, int pairCount,
                                                               java.nio.ByteBuffer target, double start, double step);
}
