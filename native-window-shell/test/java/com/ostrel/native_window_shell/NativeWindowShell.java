package com.ostrel.native_window_shell;

public final class NativeWindowShell {
    static {
        System.loadLibrary("native-window-shell");
    }

    private NativeWindowShell() {}

    public static native void init();
}
