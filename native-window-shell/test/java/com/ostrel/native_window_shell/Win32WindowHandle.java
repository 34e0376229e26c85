package com.ostrel.native_window_shell;

import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;

/** A window of the application; callbacks are recorded as text lines. */
public class Win32WindowHandle {
    public long mWindowId;
    public final BlockingQueue<String> events = new LinkedBlockingQueue<>();

    protected void record(String event) {
        events.add(event);
    }

    public void handleWindowShownEvent() { record("shown"); }
    public void handleWindowHiddenEvent() { record("hidden"); }
    public void handleWindowUserInteractionModeEvent(boolean touch) { record("touch-mode " + touch); }

    public static native void show(long window, boolean activate);
    public static native void hide(long window);
    public static native void dispose(long window);
    public static native void setWindowPos(long window, int x, int y, int width, int height, boolean move,
                                           boolean resize);
    public static native void setCursor(long ignored, int index);
    public static native void showCursor(long ignored, boolean show);
}
