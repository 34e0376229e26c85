package com.ostrel.vnl.headless;

import com.ostrel.vnl.app.OstrelSuiteMain;

/** The headless entry of the launcher's test application: the same behaviour, recorded as "main headless". */
public final class OstrelSuiteHeadlessMain {
    private OstrelSuiteHeadlessMain() {}

    public static void main(String[] args) throws Exception {
        OstrelSuiteMain.run("headless", args);
    }
}
