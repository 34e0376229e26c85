package com.ostrel.native_window_shell;

public final class Win32DoubleBuffer {
    private Win32DoubleBuffer() {}

    public static native void blitToScreenNative(long bitmap, long window, int[] rectangles);
    public static native void blitToScreenWithAlphaNative(long bitmap, long window, int x, int y, int width,
                                                          int height);
}
