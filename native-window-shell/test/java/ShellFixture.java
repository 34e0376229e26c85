import com.ostrel.native_window_shell.NativeWindowShell;
import com.ostrel.native_window_shell.Win32Display;
import com.ostrel.native_window_shell.Win32TitledWindowHandle;
import com.ostrel.native_window_shell.Win32WindowHandle;
import java.io.BufferedReader;
import java.io.File;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.Callable;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;

/**
 * What the window-shell tests share: a private Xvfb server (the program starts itself again as a child JVM with
 * that DISPLAY), the display with its event thread, work run on that thread, and waiting for recorded callbacks.
 */
final class ShellFixture {
    /** How long a wait for an event, the event thread or a tool lasts before it fails. An event that never comes
     *  fails either way; a loaded machine (many JVMs and Xvfb servers at once) once starved the event thread past 5 s. */
    static final long PATIENCE_SECONDS = 60;

    static Win32Display display;
    static long record;

    private ShellFixture() {}

    /** In the parent: runs this program again under a fresh Xvfb and exits with its code (77 without Xvfb). */
    static void runUnderXvfb(Class<?> main, String[] args) throws Exception {
        if (System.getenv("WINDOW_SHELL_UNDER_XVFB") != null) {
            return;
        }
        File xvfb = new File("/usr/bin/Xvfb");
        if (!xvfb.canExecute()) {
            System.out.println("Xvfb is not installed: skipped");
            System.exit(77);
        }
        Process server = new ProcessBuilder(xvfb.getPath(), "-displayfd", "1", "-screen", "0", "1280x1024x24",
                                            "-nolisten", "tcp")
                             .redirectError(ProcessBuilder.Redirect.DISCARD)
                             .start();
        BufferedReader out = new BufferedReader(new InputStreamReader(server.getInputStream(), StandardCharsets.UTF_8));
        String number = out.readLine();
        int code = 1;
        try {
            if (number == null) {
                throw new IllegalStateException("Xvfb did not start");
            }
            List<String> command = new ArrayList<>();
            command.add(ProcessHandle.current().info().command().orElse("java"));
            command.add("-Xcheck:jni");
            command.add("-Djava.library.path=" + System.getProperty("java.library.path"));
            command.add("-cp");
            command.add(System.getProperty("java.class.path"));
            command.add(main.getName());
            command.addAll(Arrays.asList(args));
            ProcessBuilder child = new ProcessBuilder(command).inheritIO();
            child.environment().put("DISPLAY", ":" + number.trim());
            child.environment().put("WINDOW_SHELL_UNDER_XVFB", "1");
            // The stand-in file chooser comes first on the path.
            child.environment().put("PATH", new File(args[0], "fake-bin").getAbsolutePath() + File.pathSeparator
                                                + System.getenv("PATH"));
            code = child.start().waitFor();
        } finally {
            // A terminate that lands just before the server sleeps can go unseen for minutes: bounded, then killed.
            server.destroy();
            if (!server.waitFor(5, TimeUnit.SECONDS)) {
                server.destroyForcibly().waitFor();
            }
        }
        System.exit(code);
    }

    /** Loads the library, creates the display and starts the event thread. */
    static void start() {
        NativeWindowShell.init();
        display = new Win32Display();
        record = display.create();
        Thread thread = new Thread(() -> display.processEvents(record), "native event thread");
        thread.setDaemon(true);
        thread.start();
        Win32Display.waitForNativeThreadToBeInitialized(record);
    }

    /** Runs `body` on the event thread and answers its result. */
    static <T> T onEventThread(Callable<T> body) throws Exception {
        CompletableFuture<T> result = new CompletableFuture<>();
        Win32Display.asyncExecOnNativeEventThreadImpl(() -> {
            try {
                result.complete(body.call());
            } catch (Throwable t) {
                result.completeExceptionally(t);
            }
        });
        return result.get(PATIENCE_SECONDS, TimeUnit.SECONDS);
    }

    /** Waits for the first recorded event starting with `prefix`, dropping the ones before it. */
    static String await(BlockingQueue<String> events, String prefix) throws InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(PATIENCE_SECONDS);
        List<String> seen = new ArrayList<>();
        while (System.nanoTime() < deadline) {
            String event = events.poll(50, TimeUnit.MILLISECONDS);
            if (event == null) {
                continue;
            }
            if (event.startsWith(prefix)) {
                return event;
            }
            seen.add(event);
        }
        throw new AssertionError("no event \"" + prefix + "\"; seen " + seen);
    }

    /** Lets the event thread handle everything pending, then empties the queue. */
    static void settle(BlockingQueue<String> events) throws Exception {
        tool("xdotool", "sleep", "0.2");
        onEventThread(() -> null);
        events.clear();
    }

    /** Runs a tool and answers its standard output; a non-zero exit fails. */
    static String tool(String... command) throws Exception {
        Process process = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT).start();
        byte[] output = process.getInputStream().readAllBytes();
        if (!process.waitFor(PATIENCE_SECONDS, TimeUnit.SECONDS) || process.exitValue() != 0) {
            throw new AssertionError(String.join(" ", command) + " failed");
        }
        return new String(output, StandardCharsets.UTF_8);
    }

    /**
     * Puts text on the clipboard with xclip, which stays behind as its owner; returns once the clipboard reads it.
     * xclip's first process exits before the one it leaves behind has sent its claim of the selection to the server,
     * so on a loaded machine the previous owner's text could still be read after it.
     */
    static void xclipIn(String text) throws Exception {
        Process process = new ProcessBuilder("xclip", "-selection", "clipboard", "-i")
                              .redirectOutput(ProcessBuilder.Redirect.DISCARD)
                              .redirectError(ProcessBuilder.Redirect.INHERIT)
                              .start();
        process.getOutputStream().write(text.getBytes(StandardCharsets.UTF_8));
        process.getOutputStream().close();
        nativetest.NativeTest.check(process.waitFor(PATIENCE_SECONDS, TimeUnit.SECONDS) && process.exitValue() == 0, "xclip -i");
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(PATIENCE_SECONDS);
        while (!tool("xclip", "-selection", "clipboard", "-o").equals(text)) {
            nativetest.NativeTest.check(System.nanoTime() < deadline, "xclip owns the clipboard");
            Thread.sleep(20);
        }
    }

    /** A shown titled window, with its first events handled. */
    static Win32TitledWindowHandle titledWindow(int x, int y, int width, int height) throws Exception {
        Win32TitledWindowHandle window = new Win32TitledWindowHandle();
        window.mWindowId = onEventThread(() -> window.create(0, null, x, y, width, height, 0, false, false));
        nativetest.NativeTest.check(window.mWindowId != 0, "window created");
        onEventThread(() -> {
            Win32WindowHandle.show(window.mWindowId, true);
            return null;
        });
        await(window.events, "shown");
        return window;
    }
}
