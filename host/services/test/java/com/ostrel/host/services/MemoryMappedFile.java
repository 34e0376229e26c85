package com.ostrel.host.services;

/** The natives of the application's MemoryMappedFile class, as the library exports them. */
public final class MemoryMappedFile {
    static {
        System.loadLibrary("host-services");
    }

    private MemoryMappedFile() {}

    public static native long mapFile(String path, boolean writable);

    public static native long getAddress(long record);

    public static native long getLength(long record);

    public static native boolean unmap(long record);
}
