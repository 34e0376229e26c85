package com.ostrel.native_window_shell;

import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;

public class Win32FileDialog {
    public final BlockingQueue<String> answers = new LinkedBlockingQueue<>();

    public native void showNative(long ignored, long parent, String title, boolean save, boolean multiple,
                                  boolean folders, String startFolder, String fileName, String extension,
                                  String[] filters, String[] places);

    public void handleFileSelection(String[] paths) {
        answers.add("selected " + String.join("|", paths));
    }

    public void handleCancel() {
        answers.add("cancel");
    }
}
