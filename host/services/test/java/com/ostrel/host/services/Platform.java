package com.ostrel.host.services;

/** The natives of the application's Platform class, as the library exports them. */
public final class Platform {
    static {
        System.loadLibrary("host-services");
    }

    private Platform() {}

    public static native long getHighResolutionClockTimeNanos();

    public static native long getProcessMemoryUsage();

    public static native void initThreadForBackgroundIONative();

    public static native boolean supportsWindowsDpiAwareFunctionality();

    public static native String getNativeComputerName();

    public static native void simulateCrashInNativeCode();
}
