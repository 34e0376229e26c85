package com.ostrel.native_window_shell;

import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;

/** The application's display on the window shell; callbacks are recorded as text lines. */
public class Win32Display extends com.ostrel.windowing_system.Display {
    public final BlockingQueue<String> events = new LinkedBlockingQueue<>();

    public native long create();
    public native void processEvents(long display);
    public static native void waitForNativeThreadToBeInitialized(long display);
    public static native void asyncExecOnNativeEventThreadImpl(Runnable runnable);
    public static native int GetSystemMetrics(int index);
    public static native void setCursorPos(int x, int y);
    public static native void callDwmFlush();
    public static native void setUsePenAsMouseImpl(boolean use);
    public static native void startDragAndDrop(long display, long ignored, String text, String files, boolean touch);
    public static native boolean openClipboard(long window);
    public static native boolean closeClipboard();
    public static native boolean clearClipboard();
    public static native boolean copyTextToClipboard(String text);
    public static native void setClipboardToInternalFormat();
    public static native boolean userInteractionModeIsTouch(long window);
    public static native void showOnScreenKeyboard();
    public static native void hideOnScreenKeyboard();
    public static native void registerMouseCursorStyle(long ignored, String path);

    public void handleUpdateClipboardContentsWithText(String text) {
        events.add("clipboard-text " + text);
    }

    public void handleUpdateClipboardContentsWithFile(String[] names) {
        events.add("clipboard-files " + String.join("|", names));
    }

    public void finishedDrop(int action) {
        events.add("finished-drop " + action);
    }

    public void handleDeviceAdded(long low, long high) {
        events.add("device-added");
    }

    public void handleDeviceRemoved(long low, long high) {
        events.add("device-removed");
    }
}
