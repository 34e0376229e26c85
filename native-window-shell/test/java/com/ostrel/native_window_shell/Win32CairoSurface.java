package com.ostrel.native_window_shell;

import com.ostrel.graphics.cairo.CairoSurface;

public class Win32CairoSurface extends CairoSurface {
    public long mDC;

    public native void init(long window);
    public native void initFromDC(long dc);
    public static native void dispose(long window, long dc);
}
