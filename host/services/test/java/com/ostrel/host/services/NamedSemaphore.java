package com.ostrel.host.services;

/** The natives of the application's NamedSemaphore class, as the library exports them. */
public final class NamedSemaphore {
    static {
        System.loadLibrary("host-services");
    }

    private NamedSemaphore() {}

    public static native long createServerNative(String name, int initialCount) throws java.io.IOException;

    public static native long createClientNative(String name) throws java.io.IOException;

    public static native void aquire(long record);

    public static native boolean tryAquire(long record);

    public static native boolean timedAquire(long record, double seconds);

    public static native void release(long record, int count) throws java.io.IOException;

    public static native void dispose(long record);
}
