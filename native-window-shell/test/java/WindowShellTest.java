import static nativetest.NativeTest.check;
import static nativetest.NativeTest.checkEquals;
import static nativetest.NativeTest.run;

import com.ostrel.graphics.cairo.CairoBitmapSurface;
import com.ostrel.graphics.cairo.CairoSurface;
import com.ostrel.graphics.cairo.VectorCanvasOutput;
import com.ostrel.native_window_shell.Win32;
import com.ostrel.native_window_shell.Win32CairoSurface;
import com.ostrel.native_window_shell.Win32DIBSectionMemoryBlock;
import com.ostrel.native_window_shell.Win32Display;
import com.ostrel.native_window_shell.Win32DoubleBuffer;
import com.ostrel.native_window_shell.Win32PopupWindowHandle;
import com.ostrel.native_window_shell.Win32TitledWindowHandle;
import com.ostrel.native_window_shell.Win32WindowHandle;
import java.awt.image.BufferedImage;
import java.io.File;
import java.util.Arrays;
import javax.imageio.ImageIO;

/** Windows, input injected with xdotool, and window surfaces, on a private Xvfb server. */
public final class WindowShellTest {
    private static String id(Win32WindowHandle window) {
        return Long.toString(window.mWindowId);
    }

    private static String ev(Win32WindowHandle window, String prefix) throws InterruptedException {
        return ShellFixture.await(window.events, prefix);
    }

    private static File screenshot(Win32WindowHandle window, String name) throws Exception {
        File file = new File(name).getAbsoluteFile();
        ShellFixture.tool("import", "-window", id(window), "png:" + file.getPath());
        return file;
    }

    public static void main(String[] args) throws Exception {
        ShellFixture.runUnderXvfb(WindowShellTest.class, args);
        final File expected = new File(args[0], "expected");
        ShellFixture.start();
        VectorCanvasOutput.init();

        run("screens are reported with their DPI", () -> {
            checkEquals(1, ShellFixture.display.screens.size(), "screens");
            String[] screen = ShellFixture.display.screens.get(0).split(" ");
            checkEquals("true 0 0 1280 1024", String.join(" ", Arrays.copyOf(screen, 5)), "bounds");
            checkEquals("96.0", screen[5], "effective DPI");
            checkEquals("1.0", screen[7], "scale");
        });

        final Win32TitledWindowHandle window = ShellFixture.titledWindow(100, 80, 320, 200);
        ev(window, "activated");

        run("titled window: title, geometry, moves and resizes", () -> {
            ShellFixture.onEventThread(() -> {
                Win32TitledWindowHandle.changeTitle(window.mWindowId, "Mixer – Ω");
                return null;
            });
            String info = ShellFixture.tool("xwininfo", "-id", id(window));
            check(info.contains("\"Mixer – Ω\""), "title in " + info);
            check(info.contains("Absolute upper-left X:  100") && info.contains("Absolute upper-left Y:  80"),
                  "position in " + info);
            check(info.contains("Width: 320") && info.contains("Height: 200"), "size in " + info);
            checkEquals("[100, 80, 320, 200]", Arrays.toString(Win32.GetWindowRect(window.mWindowId)), "rect");
            ShellFixture.onEventThread(() -> {
                Win32WindowHandle.setWindowPos(window.mWindowId, 150, 90, 0, 0, true, false);
                return null;
            });
            checkEquals("window-moved 150 90", ev(window, "window-moved"), "moved");
            ShellFixture.onEventThread(() -> {
                Win32WindowHandle.setWindowPos(window.mWindowId, 0, 0, 400, 250, false, true);
                return null;
            });
            checkEquals("window-resized 400 250", ev(window, "window-resized"), "resized");
            checkEquals("[150, 90, 400, 250]", Arrays.toString(Win32.GetWindowRect(window.mWindowId)), "new rect");
        });

        run("a move seen while the event thread goes to sleep is handled at once", () -> {
            // The move's notification comes back some tens of microseconds after the request. Each request's
            // Runnable goes on for a little longer than the one before, so that over the moves the notification
            // arrives at every point of the loop's way back to sleep; wherever it arrives, it is handled then, not
            // when some later event wakes the loop.
            try {
                for (int i = 0; i < 4000; i++) {
                    final int x = i % 2 == 0 ? 160 : 150;
                    final long busyNanos = i * 125L;
                    ShellFixture.onEventThread(() -> {
                        Win32WindowHandle.setWindowPos(window.mWindowId, x, 90, 0, 0, true, false);
                        for (long start = System.nanoTime(); System.nanoTime() - start < busyNanos;) {
                            Thread.onSpinWait();
                        }
                        return null;
                    });
                    checkEquals("window-moved " + x + " 90", ev(window, "window-moved"), "move " + i);
                }
            } finally {
                // Where the next tests expect it.
                ShellFixture.onEventThread(() -> {
                    Win32WindowHandle.setWindowPos(window.mWindowId, 150, 90, 0, 0, true, false);
                    return null;
                });
                ShellFixture.settle(window.events);
            }
        });

        run("mouse enter, move, buttons, double click, exit", () -> {
            ShellFixture.tool("xdotool", "mousemove", "--sync", "5", "5");
            ShellFixture.settle(window.events);
            ShellFixture.tool("xdotool", "mousemove", "--sync", "200", "150");
            checkEquals("enter 0 50 60 200 150", ev(window, "enter"), "enter");
            ShellFixture.tool("xdotool", "mousemove", "--sync", "210", "155");
            checkEquals("moved 0 60 65 210 155", ev(window, "moved"), "moved");
            ShellFixture.tool("xdotool", "click", "1");
            checkEquals("pressed 1024 1 60 65 210 155 0 false", ev(window, "pressed"), "press");
            checkEquals("released 0 1 60 65 210 155 1 false", ev(window, "released"), "release");
            ShellFixture.settle(window.events);
            ShellFixture.tool("xdotool", "click", "--repeat", "2", "--delay", "100", "3");
            checkEquals("pressed 4096 3 60 65 210 155 0 false", ev(window, "pressed"), "first press");
            checkEquals("pressed 4096 3 60 65 210 155 1 false", ev(window, "pressed"), "double click");
            ShellFixture.settle(window.events);
            ShellFixture.tool("xdotool", "keydown", "shift", "click", "2", "keyup", "shift");
            checkEquals("pressed 2049 2 60 65 210 155 0 false", ev(window, "pressed"), "shift with middle");
            ShellFixture.tool("xdotool", "mousemove", "--sync", "5", "5");
            checkEquals("exit 0 -145 -85 5 5", ev(window, "exit"), "exit");
        });

        run("wheel: vertical, and horizontal with Control", () -> {
            ShellFixture.tool("xdotool", "mousemove", "--sync", "200", "150");
            ShellFixture.settle(window.events);
            ShellFixture.tool("xdotool", "click", "4");
            checkEquals("wheel 0 50 60 -120 false", ev(window, "wheel"), "notch away");
            ShellFixture.tool("xdotool", "keydown", "ctrl", "click", "5", "keyup", "ctrl");
            checkEquals("wheel 2 50 60 120 true", ev(window, "wheel"), "control turns it horizontal");
            ShellFixture.tool("xdotool", "click", "7");
            checkEquals("wheel 0 50 60 120 true", ev(window, "wheel"), "right");
        });

        run("keyboard: characters, modifiers, control keys, function keys", () -> {
            ShellFixture.settle(window.events);
            ShellFixture.tool("xdotool", "key", "a");
            checkEquals("char 0 97", ev(window, "char"), "character");
            checkEquals("key-pressed 0 65 1 1 65 false true", ev(window, "key-pressed"), "press");
            checkEquals("key-released 0 65 1 1 65", ev(window, "key-released"), "release");
            ShellFixture.tool("xdotool", "key", "shift+z");
            checkEquals("char 1 90", ev(window, "char"), "shifted character");
            checkEquals("key-pressed 1 90 26 26 90 false true", ev(window, "key-pressed 1 90"), "shifted press");
            ShellFixture.settle(window.events);
            ShellFixture.tool("xdotool", "key", "Return", "F5", "ctrl+c");
            checkEquals("key-pressed 0 13 105 105 13 false false", ev(window, "key-pressed"), "Return");
            checkEquals("key-pressed 0 116 135 135 0 false false", ev(window, "key-pressed"), "F5");
            checkEquals("key-pressed 2 67 3 3 67 false false", ev(window, "key-pressed 2 67"), "Control+C");
            ShellFixture.settle(window.events);
            check(window.events.stream().noneMatch(e -> e.startsWith("char")), "no character for control keys");
        });

        run("popup windows are override-redirect with an alpha visual", () -> {
            Win32PopupWindowHandle popup = new Win32PopupWindowHandle();
            popup.mWindowId = ShellFixture.onEventThread(() -> popup.create(0, 700, 500, 120, 80, 0, 0, false));
            ShellFixture.onEventThread(() -> {
                Win32WindowHandle.show(popup.mWindowId, false);
                return null;
            });
            ev(popup, "shown");
            String info = ShellFixture.tool("xwininfo", "-id", id(popup));
            check(info.contains("Override Redirect State: yes"), "override redirect in " + info);
            check(info.contains("Depth: 32"), "32-bit visual in " + info);
            ShellFixture.onEventThread(() -> {
                Win32WindowHandle.dispose(popup.mWindowId);
                return null;
            });
            check(Win32.GetWindowRect(popup.mWindowId) == null, "a disposed window has no rectangle");
        });

        run("a cairo surface on a window draws the expected picture", () -> {
            Win32TitledWindowHandle canvas = ShellFixture.titledWindow(600, 300, 200, 120);
            Win32CairoSurface surface = new Win32CairoSurface();
            ShellFixture.onEventThread(() -> {
                surface.init(canvas.mWindowId);
                long cr = VectorCanvasOutput.create(surface.surface());
                VectorCanvasOutput.fillRectangle(cr, 0, 0, 200, 120, 0.1, 0.2, 0.3, 1);
                VectorCanvasOutput.fillRectangle(cr, 20, 20, 60, 40, 0.9, 0.2, 0.1, 1);
                VectorCanvasOutput.setColor(cr, 0.2, 0.8, 0.3, 1);
                VectorCanvasOutput.arc(cr, 140, 70, 30, 0, 2 * Math.PI);
                VectorCanvasOutput.fill(cr);
                VectorCanvasOutput.dispose(cr);
                CairoSurface.flush(surface.surface());
                Win32CairoSurface.dispose(canvas.mWindowId, surface.mDC);
                CairoSurface.dispose(surface.surface());
                Win32Display.callDwmFlush();
                return null;
            });
            checkEquals(canvas.mWindowId, surface.mDC, "the window is the drawing context");
            nativetest.NativeTest.checkPicture(screenshot(canvas, "window-surface.png"),
                                               new File(expected, "window-surface.png"), 2, 0);
        });

        run("a bitmap is copied rectangle by rectangle; an incomplete group is ignored", () -> {
            Win32TitledWindowHandle target = ShellFixture.titledWindow(600, 500, 100, 50);
            long[] bitmap = Win32DIBSectionMemoryBlock.createNative(target.mWindowId, 100, 50);
            check(bitmap != null, "bitmap");
            checkEquals(null, Win32DIBSectionMemoryBlock.createNative(target.mWindowId, 0, 50), "empty bitmap");
            long image = CairoBitmapSurface.createForAddress(bitmap[1], 100, 50, 400, 0);
            long cr = VectorCanvasOutput.create(image);
            VectorCanvasOutput.fillRectangle(cr, 0, 0, 100, 50, 0, 0, 1, 1);
            VectorCanvasOutput.fillRectangle(cr, 0, 0, 100, 10, 1, 0, 0, 1); // row 0 is the top
            VectorCanvasOutput.dispose(cr);
            CairoSurface.dispose(image);
            ShellFixture.onEventThread(() -> {
                Win32DoubleBuffer.blitToScreenNative(bitmap[0], target.mWindowId,
                                                     new int[] {0, 0, 50, 50, 50, 0});
                Win32DoubleBuffer.blitToScreenNative(bitmap[0], target.mWindowId, new int[] {80, 40, 500, 500});
                Win32Display.callDwmFlush();
                return null;
            });
            BufferedImage shot = ImageIO.read(screenshot(target, "bitmap-copy.png"));
            checkEquals(0xFFFF0000L, shot.getRGB(25, 5) & 0xFFFFFFFFL, "top row red");
            checkEquals(0xFF0000FFL, shot.getRGB(25, 30) & 0xFFFFFFFFL, "copied blue");
            checkEquals(0xFF0000FFL, shot.getRGB(90, 45) & 0xFFFFFFFFL, "clipped rectangle copied");
            check((shot.getRGB(75, 30) & 0xFFFFFFL) != 0xFFL, "the incomplete group copied nothing");
            Win32DIBSectionMemoryBlock.releaseNative(bitmap[0]);
        });

        ShellFixture.onEventThread(() -> {
            Win32WindowHandle.dispose(window.mWindowId);
            return null;
        });
        nativetest.NativeTest.finish();
    }
}
