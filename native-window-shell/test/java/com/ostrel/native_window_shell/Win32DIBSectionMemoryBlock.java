package com.ostrel.native_window_shell;

public final class Win32DIBSectionMemoryBlock {
    private Win32DIBSectionMemoryBlock() {}

    public static native long[] createNative(long window, int width, int height);
    public static native void releaseNative(long bitmap);
}
