package com.ostrel.native_window_shell;

/** A top-level window: every input and window event, recorded as "name arg arg ...". */
public class Win32TopLevelWindowHandle extends Win32WindowHandle {
    public int dragOverAnswer = 2;
    public int dropAnswer = 2;

    private void record(String name, Object... args) {
        StringBuilder line = new StringBuilder(name);
        for (Object arg : args) {
            line.append(' ').append(arg);
        }
        record(line.toString());
    }

    public void handleExposedEvent(int x, int y, int w, int h) { record("exposed", x, y, w, h); }
    public void handleMouseButtonPressedEvent(int m, boolean caps, int button, int x, int y, int sx, int sy, int click,
                                              boolean pen) {
        record("pressed", m, button, x, y, sx, sy, click, pen);
    }
    public void handleMouseButtonReleasedEvent(int m, boolean caps, int button, int x, int y, int sx, int sy,
                                               int click, boolean pen) {
        record("released", m, button, x, y, sx, sy, click, pen);
    }
    public void handleMouseMovedEvent(int m, boolean caps, int x, int y, int sx, int sy, boolean pen) {
        record("moved", m, x, y, sx, sy);
    }
    public void handleMouseWheelEvent(int m, boolean caps, int x, int y, int sx, int sy, int delta,
                                      boolean horizontal, boolean pen) {
        record("wheel", m, x, y, delta, horizontal);
    }
    public void handleMouseEnterEvent(int m, boolean caps, int x, int y, int sx, int sy, boolean pen) {
        record("enter", m, x, y, sx, sy);
    }
    public void handleMouseExitEvent(int m, boolean caps, int x, int y, int sx, int sy, boolean pen) {
        record("exit", m, x, y, sx, sy);
    }
    public void handleTouchPressedEvent(int m, boolean caps, int id, int x, int y, int sx, int sy, int l, int r, int t,
                                        int b, boolean hasPressure, int pressure) {
        record("touch-pressed");
    }
    public void handleTouchReleasedEvent(int m, boolean caps, int id, int x, int y, int sx, int sy, int l, int r,
                                         int t, int b, boolean hasPressure, int pressure) {
        record("touch-released");
    }
    public void handleTouchUpdateEvent(int m, boolean caps, int id, int x, int y, int sx, int sy, int l, int r, int t,
                                       int b, boolean hasPressure, int pressure) {
        record("touch-update");
    }
    public void handlePenPressedEvent(int m, boolean caps, int flags, int id, int x, int y, int sx, int sy,
                                      boolean hasPressure, int pressure) {
        record("pen-pressed");
    }
    public void handlePenReleasedEvent(int m, boolean caps, int flags, int id, int x, int y, int sx, int sy,
                                       boolean hasPressure, int pressure) {
        record("pen-released");
    }
    public void handlePenUpdateEvent(int m, boolean caps, int flags, int id, int x, int y, int sx, int sy,
                                     boolean hasPressure, int pressure) {
        record("pen-update");
    }
    public void handleKeyPressedEvent(int m, boolean caps, int vk, int code, int physical, int mapped,
                                      boolean repeat, boolean produces) {
        record("key-pressed", m, vk, code, physical, mapped, repeat, produces);
    }
    public void handleKeyReleasedEvent(int m, boolean caps, int vk, int code, int physical, int mapped) {
        record("key-released", m, vk, code, physical, mapped);
    }
    public void handleCharEvent(int m, int character, int zero) { record("char", m, character); }
    public void handleWindowMovedEvent(int x, int y) { record("window-moved", x, y); }
    public void handleWindowResizedEvent(int w, int h) { record("window-resized", w, h); }
    public void handleDragEnterEvent() { record("drag-enter"); }
    public void startExternalDragText(String text) { record("drag-text " + text); }
    public void startExternalDragFile(String files) { record("drag-files " + files.replace('\0', '|')); }
    public int handleDragOverEvent(int x, int y, int action, int m, boolean caps) {
        record("drag-over", x, y, action, m);
        return dragOverAnswer;
    }
    public void handleDragExitEvent() { record("drag-exit"); }
    public int handleDropEvent(int action, int m, boolean caps) {
        record("drop", action, m);
        return dropAnswer;
    }
    public void handleActivatedEvent() { record("activated"); }
    public void handleDeactivatedEvent() { record("deactivated"); }
    public void handleWindowCloseRequestEvent() { record("close-request"); }
    public void handleWindowIconifiedEvent() { record("iconified"); }
    public void handleWindowMaximizedEvent() { record("maximized"); }
    public void handleWindowFullscreenEvent() { record("fullscreen"); }
    public void handleWindowRestoredEvent() { record("restored"); }
    public int handleDpiChanged(int a, int b, int c, int d, int e, int f) { return 0; }
}
