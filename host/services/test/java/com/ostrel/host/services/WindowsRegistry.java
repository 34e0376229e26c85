package com.ostrel.host.services;

/** The natives of the application's WindowsRegistry class, as the library exports them. */
public final class WindowsRegistry {
    static {
        System.loadLibrary("host-services");
    }

    private WindowsRegistry() {}

    public static native String readRegistryStringValue(int rootKey, String subKey, String valueName);
}
