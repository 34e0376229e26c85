package com.ostrel.native_window_shell;

public class Win32PopupWindowHandle extends Win32TopLevelWindowHandle {
    public native long create(long ignored, int x, int y, int width, int height, long ignored2, long ignored3,
                              boolean openGL);
}
