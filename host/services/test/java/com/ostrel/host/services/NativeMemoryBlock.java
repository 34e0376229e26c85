package com.ostrel.host.services;

/** The natives of the application's NativeMemoryBlock class, as the library exports them. */
public final class NativeMemoryBlock {
    static {
        System.loadLibrary("host-services");
    }

    private NativeMemoryBlock() {}

    public static native long allocateMemory(int size);

    public static native java.nio.ByteBuffer allocateByteBuffer(long address, long capacity);

    public static native void free(long address);
}
