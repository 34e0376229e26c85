package com.ostrel.host.services;

/** The natives of the application's SharedMemory class, as the library exports them. */
public final class SharedMemory {
    static {
        System.loadLibrary("host-services");
    }

    private SharedMemory() {}

    public static native long createServerNative(String name, long size);

    public static native long createClientNative(String name, long size);

    public static native long getSharedMemoryAddress(long handle);

    public static native void destroy(long handle);
}
