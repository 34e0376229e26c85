import static nativetest.NativeTest.check;
import static nativetest.NativeTest.checkEquals;
import static nativetest.NativeTest.run;

import com.ostrel.native_window_shell.Win32Display;
import com.ostrel.native_window_shell.Win32FileDialog;
import com.ostrel.native_window_shell.Win32TitledWindowHandle;
import com.ostrel.native_window_shell.Win32WindowHandle;
import java.io.File;
import java.io.FileOutputStream;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/** Runnables, the clipboard both ways, file dialogs, drag-out input and cursors, on a private Xvfb server. */
public final class ShellServicesTest {
    private static void focus(Win32WindowHandle window) throws Exception {
        ShellFixture.tool("xdotool", "windowfocus", "--sync", Long.toString(window.mWindowId));
        ShellFixture.await(window.events, "activated");
    }

    private static String dialog(String answer, boolean save, boolean multiple, boolean folders, String[] filters)
        throws Exception {
        Files.writeString(new File("dialog-answer").toPath(), answer);
        Win32FileDialog dialog = new Win32FileDialog();
        ShellFixture.onEventThread(() -> {
            dialog.showNative(0, 0, "Choose", save, multiple, folders, "/tmp", "song", "wav", filters, new String[0]);
            return null;
        });
        String result = dialog.answers.poll(ShellFixture.PATIENCE_SECONDS, TimeUnit.SECONDS);
        checkEquals(null, dialog.answers.poll(), "exactly one answer");
        return result;
    }

    /** A 32 by 32 cursor file with one 32-bit image and its hot spot at (5, 7). */
    private static File cursorFile() throws Exception {
        ByteBuffer b = ByteBuffer.allocate(6 + 16 + 40 + 32 * 32 * 4 + 32 * 4).order(ByteOrder.LITTLE_ENDIAN);
        b.putShort((short) 0).putShort((short) 2).putShort((short) 1);
        b.put((byte) 32).put((byte) 32).put((byte) 0).put((byte) 0).putShort((short) 5).putShort((short) 7);
        b.putInt(b.capacity() - 22).putInt(22);
        b.putInt(40).putInt(32).putInt(64).putShort((short) 1).putShort((short) 32).putInt(0).putInt(0);
        b.putInt(0).putInt(0).putInt(0).putInt(0);
        for (int i = 0; i < 32 * 32; ++i) {
            b.putInt(0xFF00FF00);
        }
        File file = new File("test-cursor.cur").getAbsoluteFile();
        try (FileOutputStream out = new FileOutputStream(file)) {
            out.write(b.array());
        }
        return file;
    }

    public static void main(String[] args) throws Exception {
        ShellFixture.runUnderXvfb(ShellServicesTest.class, args);
        ShellFixture.start();
        final Win32Display display = ShellFixture.display;

        run("Runnables run on the event thread in order; a throwing one does not stop the loop", () -> {
            List<String> ran = Collections.synchronizedList(new ArrayList<>());
            CountDownLatch done = new CountDownLatch(1);
            Win32Display.asyncExecOnNativeEventThreadImpl(() -> ran.add("1 " + Thread.currentThread().getName()));
            Win32Display.asyncExecOnNativeEventThreadImpl(() -> {
                throw new IllegalStateException("thrown on purpose by the test");
            });
            Win32Display.asyncExecOnNativeEventThreadImpl(() -> ran.add("3"));
            Win32Display.asyncExecOnNativeEventThreadImpl(done::countDown);
            check(done.await(ShellFixture.PATIENCE_SECONDS, TimeUnit.SECONDS), "the loop went on");
            checkEquals("[1 native event thread, 3]", ran.toString(), "order and thread");
        });

        final Win32TitledWindowHandle first = ShellFixture.titledWindow(50, 50, 200, 100);
        final Win32TitledWindowHandle second = ShellFixture.titledWindow(300, 50, 200, 100);
        focus(first);

        run("text copied by the application is read by other programs", () -> {
            boolean[] steps = ShellFixture.onEventThread(() -> new boolean[] {
                Win32Display.openClipboard(first.mWindowId), Win32Display.clearClipboard(),
                Win32Display.copyTextToClipboard("Grüße aus dem Studio ♪"), Win32Display.closeClipboard()});
            checkEquals("true true true true", steps[0] + " " + steps[1] + " " + steps[2] + " " + steps[3], "steps");
            checkEquals("Grüße aus dem Studio ♪", ShellFixture.tool("xclip", "-selection", "clipboard", "-o"),
                        "xclip reads");
        });

        run("text copied by another program is reported once on activation", () -> {
            ShellFixture.xclipIn("from outside ✓");
            focus(second);
            checkEquals("clipboard-text from outside ✓", ShellFixture.await(display.events, "clipboard-"), "reported");
            focus(first);
            ShellFixture.settle(display.events);
            check(display.events.isEmpty(), "nothing new without a clipboard change: " + display.events);
        });

        run("the application's own content is marked and not reported back", () -> {
            ShellFixture.onEventThread(() -> {
                Win32Display.openClipboard(first.mWindowId);
                Win32Display.clearClipboard();
                Win32Display.copyTextToClipboard("own");
                Win32Display.setClipboardToInternalFormat();
                return Win32Display.closeClipboard();
            });
            String targets = ShellFixture.tool("xclip", "-selection", "clipboard", "-o", "-t", "TARGETS");
            check(targets.contains("internalClipboardFormat"), "targets " + targets);
            focus(second);
            ShellFixture.settle(display.events);
            check(display.events.isEmpty(), "own content not reported: " + display.events);
            check(!ShellFixture.onEventThread(() -> Win32Display.copyTextToClipboard("closed")), "closed clipboard");
        });

        run("file dialogs answer through one callback", () -> {
            String[] filters = {"Audio", "*.wav;*.aif", "All", "*", "odd one out"};
            checkEquals("selected /tmp/a.wav|/tmp/b.aif", dialog("0\n/tmp/a.wav\n/tmp/b.aif\n", false, true, false,
                                                                    filters), "open several");
            String recorded = Files.readString(new File("dialog-args").toPath());
            check(recorded.contains("--multiple\n") && recorded.contains("--file-filter=Audio | *.wav *.aif\n") &&
                      recorded.contains("--file-filter=All | *\n") && !recorded.contains("odd one out"),
                  "arguments " + recorded);
            checkEquals("cancel", dialog("1\n", false, false, false, filters), "cancelled");
            checkEquals("selected /tmp/song.wav", dialog("0\n/tmp/song\n", true, false, false, filters),
                        "save adds the default extension");
            check(Files.readString(new File("dialog-args").toPath()).contains("--filename=/tmp/song\n"), "file name");
            checkEquals("selected /tmp/one", dialog("0\n/tmp/one\n/tmp/two\n", false, true, true, filters),
                        "folders with multiple pick one folder");
        });

        run("a drag-out reads its file list only within its length", () -> {
            ShellFixture.onEventThread(() -> {
                Win32Display.startDragAndDrop(ShellFixture.record, 0, "text", "/tmp/a\0/tmp/b", false);
                return null;
            });
            checkEquals("finished-drop 0", ShellFixture.await(display.events, "finished-drop"), "ends");
        });

        run("cursors: system, registered, broken and unknown indices", () -> {
            File good = cursorFile();
            File broken = new File("broken.cur").getAbsoluteFile();
            Files.write(broken.toPath(), "not a cursor".getBytes(StandardCharsets.UTF_8));
            ShellFixture.onEventThread(() -> {
                Win32Display.registerMouseCursorStyle(0, good.getPath());
                Win32Display.registerMouseCursorStyle(0, broken.getPath());
                for (int index : new int[] {1, 2, 0, -1, 3, 4, 99}) {
                    Win32WindowHandle.setCursor(0, index);
                }
                Win32WindowHandle.showCursor(0, false);
                Win32WindowHandle.showCursor(0, true);
                return null;
            });
        });

        run("touch mode and the on-screen keyboard have no X11 counterpart", () -> {
            check(!Win32Display.userInteractionModeIsTouch(first.mWindowId), "never touch");
            Win32Display.showOnScreenKeyboard();
            Win32Display.hideOnScreenKeyboard();
        });
        nativetest.NativeTest.finish();
    }
}
