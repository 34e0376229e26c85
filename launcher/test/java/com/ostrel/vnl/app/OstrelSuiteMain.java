package com.ostrel.vnl.app;

import java.io.BufferedReader;
import java.io.DataInputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.lang.management.ManagementFactory;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;

/**
 * Stands in for the application in the launcher's tests. It records what reaches it (one UTF-8 line each in the file
 * named by LAUNCHER_TEST_RECORD) and acts as the environment asks:
 * LAUNCHER_TEST_SERVE=n     publishes "server-port" and serves n "simple-command" connections on a non-daemon thread;
 * LAUNCHER_TEST_WAIT_FILE   waits until that file exists;
 * LAUNCHER_TEST_THROW=1     leaves main with an exception;
 * LAUNCHER_TEST_EXIT_CODE=n ends the process with System.exit(n).
 */
public final class OstrelSuiteMain {
    private static final int HANDSHAKE_MAGIC = 0x6962E344;

    private OstrelSuiteMain() {}

    public static void main(String[] args) throws Exception {
        run("desktop", args);
    }

    public static void run(String kind, String[] args) throws Exception {
        record("main " + kind);
        boolean assertions = false;
        assert assertions = true;
        record("assertions " + (assertions ? "on" : "off"));
        record("user.dir " + System.getProperty("user.dir"));
        record("java.class.path " + System.getProperty("java.class.path"));
        for (String option : ManagementFactory.getRuntimeMXBean().getInputArguments()) {
            record("jvm " + option);
        }
        for (String arg : args) {
            System.out.println("arg " + arg);
            record("arg " + arg);
        }
        System.out.flush();

        String serve = System.getenv("LAUNCHER_TEST_SERVE");
        if (serve != null) {
            startServer(Integer.parseInt(serve));
        }
        String waitFile = System.getenv("LAUNCHER_TEST_WAIT_FILE");
        if (waitFile != null) {
            while (!Files.exists(Paths.get(waitFile))) {
                Thread.sleep(20);
            }
        }
        if ("1".equals(System.getenv("LAUNCHER_TEST_THROW"))) {
            throw new IllegalStateException("test failure");
        }
        String exitCode = System.getenv("LAUNCHER_TEST_EXIT_CODE");
        if (exitCode != null) {
            record("exit " + exitCode);
            System.exit(Integer.parseInt(exitCode));
        }
        record("return");
    }

    static synchronized void record(String line) throws IOException {
        String file = System.getenv("LAUNCHER_TEST_RECORD");
        if (file == null) {
            return;
        }
        Files.write(Paths.get(file), (line + "\n").getBytes(StandardCharsets.UTF_8), StandardOpenOption.CREATE,
                StandardOpenOption.APPEND);
    }

    /** The product folder under local application data, found as the launcher finds it. */
    static Path productFolder() {
        String dataHome = System.getenv("XDG_DATA_HOME");
        if (dataHome == null || !dataHome.startsWith("/")) {
            dataHome = System.getenv("HOME") + "/.local/share";
        }
        return Paths.get(dataHome, "Ostrel Suite");
    }

    private static void startServer(int connections) throws IOException {
        ServerSocket server = new ServerSocket(0, 50, InetAddress.getLoopbackAddress());
        Path folder = productFolder();
        Files.createDirectories(folder);
        Path temporary = folder.resolve("server-port.tmp");
        try (DataOutputStream out = new DataOutputStream(Files.newOutputStream(temporary))) {
            out.writeInt(server.getLocalPort());
        }
        Files.move(temporary, folder.resolve("server-port"), StandardCopyOption.ATOMIC_MOVE);
        record("serving");
        Thread thread = new Thread(() -> {
            try {
                for (int i = 0; i < connections; ++i) {
                    try (Socket socket = server.accept()) {
                        serve(socket);
                    }
                }
                server.close();
                record("served");
            } catch (IOException e) {
                e.printStackTrace();
            }
        }, "simple-command server");
        thread.start();
    }

    private static String readString(DataInputStream in) throws IOException {
        int count = in.readInt();
        StringBuilder text = new StringBuilder();
        if ((count & 0x80000000) != 0) {
            for (int i = 0; i < (count & 0x7fffffff); ++i) {
                text.append(in.readChar());
            }
        } else {
            for (int i = 0; i < count; ++i) {
                text.append((char) in.readUnsignedByte());
            }
        }
        return text.toString();
    }

    private static void serve(Socket socket) throws IOException {
        DataInputStream in = new DataInputStream(socket.getInputStream());
        OutputStream out = socket.getOutputStream();
        if (in.readInt() != HANDSHAKE_MAGIC || in.readByte() != 2) {
            record("bad handshake");
            return;
        }
        String protocol = readString(in);
        String service = readString(in);
        if (!protocol.equals("simple-command") || !service.equals("simple-command")) {
            record("refused " + protocol + " " + service);
            out.write(1);
            new DataOutputStream(out).writeInt(0);
            out.flush();
            return;
        }
        out.write(0);
        out.flush();
        BufferedReader reader = new BufferedReader(new InputStreamReader(in, StandardCharsets.UTF_8));
        for (String line = reader.readLine(); line != null; line = reader.readLine()) {
            record("command " + line);
        }
        record("connection closed");
    }
}
