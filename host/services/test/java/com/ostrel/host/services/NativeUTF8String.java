package com.ostrel.host.services;

/** The natives of the application's NativeUTF8String class, as the library exports them. */
public final class NativeUTF8String {
    static {
        System.loadLibrary("host-services");
    }

    private NativeUTF8String() {}

    public static native long create(byte[] bytes);

    public static native void dispose(long address);

    public static native int compare(long a, int lengthA, long b, int lengthB);

    public static native int compareIgnoreCase(long a, int lengthA, long b, int lengthB);
}
