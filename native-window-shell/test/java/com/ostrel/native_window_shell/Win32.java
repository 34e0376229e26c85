package com.ostrel.native_window_shell;

public final class Win32 {
    private Win32() {}

    public static native int GetLastError();
    public static native long GetDC(long window);
    public static native void ReleaseDC(long window, long dc);
    public static native void SwapBuffers(long dc);
    public static native int[] GetWindowRect(long window);
}
