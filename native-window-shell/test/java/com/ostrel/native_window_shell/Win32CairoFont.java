package com.ostrel.native_window_shell;

public final class Win32CairoFont {
    private Win32CairoFont() {}

    public static native long create(String faceName);
}
