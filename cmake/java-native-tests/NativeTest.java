package nativetest;

import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.util.ArrayList;
import java.util.List;
import javax.imageio.ImageIO;

/**
 * The small harness of the Java programs that test JNI libraries: named cases, checks that throw, a picture
 * comparison, and an exit code for ctest. A case fails on the first failed check or on any throwable.
 */
public final class NativeTest {
    /** One test case. */
    public interface Case {
        void run() throws Exception;
    }

    private static final List<String> sFailures = new ArrayList<>();

    private NativeTest() {}

    /** Runs one case and records its failure. */
    public static void run(String name, Case body) {
        try {
            body.run();
            System.out.println("[ OK ] " + name);
        } catch (Throwable t) {
            System.out.println("[FAIL] " + name + ": " + t);
            t.printStackTrace(System.out);
            sFailures.add(name);
        }
    }

    /** Ends the program: exit code 1 when a case failed. */
    public static void finish() {
        if (!sFailures.isEmpty()) {
            System.out.println(sFailures.size() + " failed: " + sFailures);
            System.exit(1);
        }
        System.out.println("all passed");
        System.exit(0);
    }

    public static void check(boolean condition, String what) {
        if (!condition) {
            throw new AssertionError(what);
        }
    }

    public static void checkEquals(long expected, long actual, String what) {
        if (expected != actual) {
            throw new AssertionError(what + ": expected " + expected + ", got " + actual);
        }
    }

    public static void checkNear(double expected, double actual, double tolerance, String what) {
        if (!(Math.abs(expected - actual) <= tolerance)) {
            throw new AssertionError(what + ": expected " + expected + ", got " + actual);
        }
    }

    public static void checkEquals(Object expected, Object actual, String what) {
        if (expected == null ? actual != null : !expected.equals(actual)) {
            throw new AssertionError(what + ": expected " + expected + ", got " + actual);
        }
    }

    /** Runs `body` and checks that it throws an exception of `type`; answers it. */
    public static <T extends Throwable> T checkThrows(Class<T> type, Case body, String what) {
        try {
            body.run();
        } catch (Throwable t) {
            if (type.isInstance(t)) {
                return type.cast(t);
            }
            throw new AssertionError(what + ": expected " + type.getName() + ", got " + t, t);
        }
        throw new AssertionError(what + ": expected " + type.getName() + ", nothing thrown");
    }

    /**
     * Compares the PNG `actual` with the PNG `expected`: same size, and no channel (alpha included) of any pixel
     * differs by more than `tolerance`, in at most `maxOffPixels` pixels by more than that.
     */
    public static void checkPicture(File actual, File expected, int tolerance, int maxOffPixels) throws IOException {
        check(expected.isFile(), "expected picture " + expected + " is missing; the rendering is in " + actual);
        BufferedImage a = ImageIO.read(actual);
        BufferedImage e = ImageIO.read(expected);
        check(a != null && e != null, "pictures readable: " + actual + ", " + expected);
        check(a.getWidth() == e.getWidth() && a.getHeight() == e.getHeight(),
              "picture size " + a.getWidth() + "x" + a.getHeight() + " vs " + e.getWidth() + "x" + e.getHeight());
        int off = 0;
        int worst = 0;
        for (int y = 0; y < a.getHeight(); ++y) {
            for (int x = 0; x < a.getWidth(); ++x) {
                int pa = a.getRGB(x, y);
                int pe = e.getRGB(x, y);
                int diff = 0;
                for (int shift = 0; shift < 32; shift += 8) {
                    diff = Math.max(diff, Math.abs(((pa >>> shift) & 0xFF) - ((pe >>> shift) & 0xFF)));
                }
                worst = Math.max(worst, diff);
                if (diff > tolerance) {
                    ++off;
                }
            }
        }
        check(off <= maxOffPixels, actual + " differs from " + expected + " in " + off + " pixels (largest difference "
                                           + worst + ")");
    }
}
