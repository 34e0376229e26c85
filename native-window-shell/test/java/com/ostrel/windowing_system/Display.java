package com.ostrel.windowing_system;

import java.util.ArrayList;
import java.util.List;

/** The application's display: the screens the native side reports. */
public abstract class Display {
    /** One reported screen, as text: primary, bounds, DPIs and scale. */
    public final List<String> screens = new ArrayList<>();
    private List<String> mEditing;

    public void beginScreenEditing() {
        mEditing = new ArrayList<>();
    }

    public void addScreen(boolean primary, int x, int y, int width, int height, double dpi, double rawDpi,
                          double scale) {
        mEditing.add(primary + " " + x + " " + y + " " + width + " " + height + " " + dpi + " " + rawDpi + " " + scale);
    }

    public void endScreenEditing() {
        synchronized (screens) {
            screens.clear();
            screens.addAll(mEditing);
        }
    }
}
