package com.ostrel.native_window_shell;

public class Win32TitledWindowHandle extends Win32TopLevelWindowHandle {
    public native long create(long ignored, Win32WindowHandle owner, int x, int y, int width, int height,
                              long ignored2, boolean maximise, boolean openGL);
    public static native void bringToFront(long window);
    public static native void activate(long window);
    public static native void changeTitle(long window, String title);
    public static native void setWindowState(long window, int state);
    public static native void setSizeHints(long window, int minWidth, int minHeight, int maxWidth, int maxHeight);
    public static native boolean IsIconic(long window);
    public static native boolean IsZoomed(long window);
    public static native void addOrRemoveCaptionArea(long window, boolean remove, int id, int x, int y, int width,
                                                     int height);
    public static native int renderPointerTether(long ignored, int pointer, boolean enable, int x, int y);
    public static native int renderPointerGesture(long ignored, int pointer, int type, int x, int y);
}
