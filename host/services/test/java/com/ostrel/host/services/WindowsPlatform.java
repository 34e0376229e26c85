package com.ostrel.host.services;

/** The natives of the application's WindowsPlatform class, as the library exports them. */
public final class WindowsPlatform {
    static {
        System.loadLibrary("host-services");
    }

    private WindowsPlatform() {}

    public static native boolean closeWindowImpl(long window);

    public static native boolean ShellExecute(long window, String operation, String file, String parameters,
                                              String directory, int showCommand);

    public static native boolean SetProcessDpiAwareness();
}
