package com.ostrel.host.services;

/** The natives of the application's NativeSearchTerm class, as the library exports them. */
public final class NativeSearchTerm {
    static {
        System.loadLibrary("host-services");
    }

    private NativeSearchTerm() {}

    public static native long create(String term, String upperCase, String lowerCase);

    public static native void dispose(long record);

    public static native boolean isContainedIn(long record, long text, int length);

    public static native boolean isContainedInIgnoreCase(long record, long text, int length);

    public static native boolean isContainedAsWordIn(long record, long text, int length);
}
