import static nativetest.NativeTest.check;
import static nativetest.NativeTest.checkEquals;
import static nativetest.NativeTest.checkThrows;
import static nativetest.NativeTest.run;

import com.ostrel.host.services.MemoryMappedFile;
import com.ostrel.host.services.NamedSemaphore;
import com.ostrel.host.services.NativeMath;
import com.ostrel.host.services.NativeMemoryBlock;
import com.ostrel.host.services.NativeSearchTerm;
import com.ostrel.host.services.NativeUTF8String;
import com.ostrel.host.services.Platform;
import com.ostrel.host.services.SharedMemory;
import com.ostrel.host.services.WindowsPlatform;
import com.ostrel.host.services.WindowsRegistry;
import java.io.File;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

public final class HostServicesTest {
    /** The prefix the ctest environment gives every named object (BASE_NAMED_OBJECT_PREFIX). */
    private static final String PREFIX = System.getenv("BASE_NAMED_OBJECT_PREFIX");

    /** A second JVM running HostServicesPeer with `args`, and the environment changed by `env` pairs. */
    private static Process startPeer(List<String> args, String... env) throws IOException {
        List<String> command = new ArrayList<>();
        command.add(System.getProperty("java.home") + "/bin/java");
        command.add("-Djava.library.path=" + System.getProperty("java.library.path"));
        command.add("-cp");
        command.add(System.getProperty("java.class.path"));
        command.add("HostServicesPeer");
        command.addAll(args);
        ProcessBuilder builder = new ProcessBuilder(command).inheritIO();
        for (int i = 0; i < env.length; i += 2) {
            builder.environment().put(env[i], env[i + 1]);
        }
        return builder.start();
    }

    private static int waitFor(Process p) throws InterruptedException {
        check(p.waitFor(60, TimeUnit.SECONDS), "peer ended");
        return p.exitValue();
    }

    private static ByteBuffer direct(long address, long size) {
        return NativeMemoryBlock.allocateByteBuffer(address, size).order(ByteOrder.LITTLE_ENDIAN);
    }

    private static long nativeString(String s) {
        return NativeUTF8String.create(s.getBytes(StandardCharsets.UTF_8));
    }

    private static int openFileDescriptors() {
        return new File("/proc/self/fd").list().length;
    }

    private static void sharedObjects() {
        run("shared memory and semaphores round-trip with a second process", () -> {
            long memory = SharedMemory.createServerNative("meter-block", 4096);
            check(memory != 0, "server block created");
            ByteBuffer block = direct(SharedMemory.getSharedMemoryAddress(memory), 4096);
            for (int i = 0; i < 4096; ++i) {
                checkEquals(0, block.get(i), "new block byte " + i);
            }
            long toPeer = NamedSemaphore.createServerNative("to-peer", 0);
            long toServer = NamedSemaphore.createServerNative("to-server", 0);
            block.putInt(0, 41);
            Process peer = startPeer(List.of("meter-block", "4096", "to-peer", "to-server"));
            NamedSemaphore.release(toPeer, 1);
            check(NamedSemaphore.timedAquire(toServer, 30.0), "the peer answered");
            checkEquals(42, block.getInt(4), "the peer's write");
            checkEquals(0, waitFor(peer), "peer exit code");
            NamedSemaphore.dispose(toPeer);
            NamedSemaphore.dispose(toServer);
            SharedMemory.destroy(memory);
        });
        run("shared memory and semaphores are readable and writable by this user only", () -> {
            long memory = SharedMemory.createServerNative("private-block", 64);
            long semaphore = NamedSemaphore.createServerNative("private-semaphore", 0);
            checkEquals("rw-------", PosixFilePermissions.toString(
                                         Files.getPosixFilePermissions(Path.of("/dev/shm/" + PREFIX + ".private-block"))),
                        "shared memory mode");
            checkEquals("rw-------", PosixFilePermissions.toString(Files.getPosixFilePermissions(
                                         Path.of("/dev/shm/sem." + PREFIX + ".private-semaphore"))),
                        "semaphore mode");
            NamedSemaphore.dispose(semaphore);
            SharedMemory.destroy(memory);
            check(!new File("/dev/shm/" + PREFIX + ".private-block").exists(), "creator removed the name");
        });
        run("opening objects the server has not created answers 0 or IOException", () -> {
            checkEquals(0, SharedMemory.createClientNative("absent-block", 64), "client block");
            IOException e = checkThrows(IOException.class, () -> NamedSemaphore.createClientNative("absent"), "client");
            checkEquals("Could not create named client semaphore", e.getMessage(), "message");
            long taken = NamedSemaphore.createServerNative("taken", 0);
            e = checkThrows(IOException.class, () -> NamedSemaphore.createServerNative("taken", 0), "server twice");
            checkEquals("Could not create named server semaphore", e.getMessage(), "message");
            NamedSemaphore.dispose(taken);
            SharedMemory.destroy(0);
            NamedSemaphore.dispose(0);
        });
        run("timed waits end after their time without a permit", () -> {
            long s = NamedSemaphore.createServerNative("timed", 0);
            long begin = System.nanoTime();
            check(!NamedSemaphore.timedAquire(s, 0.5), "no permit in 0.5 s");
            long waited = System.nanoTime() - begin;
            check(waited >= 450_000_000L, "waited " + waited + " ns");
            check(!NamedSemaphore.timedAquire(s, 0.0004), "0.0004 s is no wait");
            check(!NamedSemaphore.tryAquire(s), "nothing free");
            NamedSemaphore.release(s, 2);
            check(NamedSemaphore.tryAquire(s) && NamedSemaphore.timedAquire(s, 0.0), "two permits");
            NamedSemaphore.dispose(s);
        });
        run("a release beyond the maximum count raises IOException and adds nothing", () -> {
            long s = NamedSemaphore.createServerNative("nearly-full", 0x7FFFFFFE);
            checkThrows(IOException.class, () -> NamedSemaphore.release(s, 2), "release past the maximum");
            checkThrows(IOException.class, () -> NamedSemaphore.release(s, 0), "release of nothing");
            NamedSemaphore.release(s, 1);
            checkThrows(IOException.class, () -> NamedSemaphore.release(s, 1), "release at the maximum");
            NamedSemaphore.dispose(s);
        });
    }

    private static void mappedFiles() {
        run("mapFile maps whole regular files and refuses the rest without keeping handles", () -> {
            Path dir = Files.createTempDirectory("host-services");
            Path empty = Files.write(dir.resolve("empty"), new byte[0]);
            Path ten = Files.write(dir.resolve("ten"), "0123456789".getBytes(StandardCharsets.US_ASCII));
            Path fifo = dir.resolve("fifo");
            check(new ProcessBuilder("mkfifo", fifo.toString()).start().waitFor() == 0, "mkfifo");

            long record = MemoryMappedFile.mapFile(ten.toString(), false);
            check(record != 0, "mapped");
            checkEquals(10, MemoryMappedFile.getLength(record), "length");
            checkEquals('7', direct(MemoryMappedFile.getAddress(record), 10).get(7), "byte 7");
            check(MemoryMappedFile.unmap(record), "unmapped");

            record = MemoryMappedFile.mapFile(ten.toString(), true);
            direct(MemoryMappedFile.getAddress(record), 10).put(0, (byte) 'X');
            check(MemoryMappedFile.unmap(record), "unmapped");
            checkEquals("X123456789", Files.readString(ten), "written through");

            int before = openFileDescriptors();
            for (int i = 0; i < 200; ++i) {
                for (Path p : new Path[] {empty, dir, fifo, dir.resolve("missing")}) {
                    checkEquals(0, MemoryMappedFile.mapFile(p.toString(), i % 2 == 0), "mapFile " + p);
                }
            }
            // The virtual machine's own threads open and close descriptors meanwhile; a handle kept per failed map
            // would add hundreds.
            int after = openFileDescriptors();
            check(after < before + 50, "open file descriptors after 800 failed maps: " + before + " before, " + after
                    + " after");
            check(MemoryMappedFile.unmap(0), "unmap(0)");
            for (Path p : new Path[] {empty, ten, fifo, dir}) {
                Files.delete(p);
            }
        });
    }

    private static ByteBuffer littleEndian(int bytes) {
        return ByteBuffer.allocateDirect(bytes).order(ByteOrder.LITTLE_ENDIAN);
    }

    private static void sampleConversion() {
        run("sample conversions match their table", () -> {
            float[] floats = {1f, -1f, 0.5f, 2f, 0.999f, Float.NaN, -2f, 1e-40f, -0.00002f};
            short[] fromFloats = {32767, -32768, 16384, 32767, 32735, 0, -32768, 0, 0};
            ByteBuffer f = littleEndian(floats.length * 4);
            for (float v : floats) {
                f.putFloat(v);
            }
            short[] out = new short[floats.length + 1];
            NativeMath.convertF32LEToShort(f, out, 1, floats.length);
            for (int i = 0; i < floats.length; ++i) {
                checkEquals(fromFloats[i], out[i + 1], "float " + floats[i]);
            }

            int[] ints = {0x7FFFFFFF, 0x80000000, 0x00010000, 0xFFFF0000, 0x0000FFFF};
            short[] fromInts = {32767, -32768, 1, -1, 0};
            ByteBuffer n = littleEndian(ints.length * 4);
            for (int v : ints) {
                n.putInt(v);
            }
            NativeMath.convertI32LEToShort(n, out, 0, ints.length);
            for (int i = 0; i < ints.length; ++i) {
                checkEquals(fromInts[i], out[i], "int32 " + ints[i]);
            }

            ByteBuffer b24 = littleEndian(9).put(new byte[] {0x11, 0x22, 0x33, (byte) 0xFF, 0x00, (byte) 0x80,
                                                             0x00, (byte) 0xFF, (byte) 0xFF});
            NativeMath.convertI24LEToShort(b24, out, 0, 3);
            checkEquals(0x3322, out[0], "int24 0x332211");
            checkEquals(-32768, out[1], "int24 0x8000FF");
            checkEquals(-1, out[2], "int24 0xFFFF00");

            ByteBuffer b16 = littleEndian(4).putShort((short) -12345).putShort((short) 32767);
            NativeMath.convertI16LEToShort(b16, out, 0, 2);
            checkEquals(-12345, out[0], "int16");
            checkEquals(32767, out[1], "int16");

            ByteBuffer b8 = littleEndian(3).put(new byte[] {0, (byte) 128, (byte) 255});
            NativeMath.convertI8ToShort(b8, out, 0, 3);
            checkEquals(-32768, out[0], "uint8 0");
            checkEquals(0, out[1], "uint8 128");
            checkEquals(32512, out[2], "uint8 255");
        });
        run("2,500 samples are converted in full across chunk boundaries", () -> {
            ByteBuffer s = littleEndian(2500 * 2);
            for (int i = 0; i < 2500; ++i) {
                s.putShort((short) (i * 13 - 16000));
            }
            short[] out = new short[2510];
            NativeMath.convertI16LEToShort(s, out, 7, 2500);
            for (int i = 0; i < 2500; ++i) {
                checkEquals((short) (i * 13 - 16000), out[i + 7], "sample " + i);
            }
            checkEquals(0, out[2507], "after the samples");
        });
        run("conversions refuse counts beyond the source buffer or the target array", () -> {
            ByteBuffer s = littleEndian(16);
            short[] out = new short[8];
            checkThrows(IllegalArgumentException.class, () -> NativeMath.convertF32LEToShort(s, out, 0, 5), "source");
            checkThrows(IllegalArgumentException.class, () -> NativeMath.convertI24LEToShort(s, out, 0, 6), "source");
            checkThrows(IllegalArgumentException.class, () -> NativeMath.convertI8ToShort(s, out, 1, 8), "target");
            checkThrows(IllegalArgumentException.class, () -> NativeMath.convertI8ToShort(s, out, -1, 2), "offset");
            checkThrows(IllegalArgumentException.class, () -> NativeMath.convertI8ToShort(s, out, 0, -1), "count");
            checkThrows(IllegalArgumentException.class,
                        () -> NativeMath.convertI8ToShort(ByteBuffer.allocate(16), out, 0, 2), "heap buffer");
            NativeMath.convertI8ToShort(null, out, 0, 0); // nothing to read
        });
        run("waveform pairs cover overlapping ranges and bracket 0", () -> {
            float[] samples = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
            ByteBuffer t = ByteBuffer.allocateDirect(4 * 8).order(ByteOrder.nativeOrder());
            NativeMath.calculateWaveformMinMaxPairsMono(samples, 4, t, 0.0, 2.5);
            float[] highs = {3, 6, 8, 10};
            for (int i = 0; i < 4; ++i) {
                checkEquals(0, (long) t.getFloat(8 * i), "min " + i);
                checkEquals((long) highs[i], (long) t.getFloat(8 * i + 4), "max " + i);
            }
            float[] negative = {-4, -1, 2};
            NativeMath.calculateWaveformMinMaxPairsMono(negative, 1, t, 0.0, 5.0);
            checkEquals(-4, (long) t.getFloat(0), "min of negatives");
            checkEquals(2, (long) t.getFloat(4), "max");
            checkThrows(IllegalArgumentException.class,
                        () -> NativeMath.calculateWaveformMinMaxPairsMono(samples, 5, t, 0.0, 1.0), "five pairs");
            NativeMath.calculateWaveformMinMaxPairsMono(samples, 4, t, -1e300, 1e300); // no overflow, no crash
        });
    }

    private static void textSearch() {
        run("search natives match plain, ignoring case and at word starts", () -> {
            // term, upper, lower, text, plain, ignoring case, as word
            Object[][] cases = {
                {"bar", "BAR", "bar", "FooBar", false, true, true},
                {"bar", "BAR", "bar", "foo_bar", true, true, true},
                {"bar", "BAR", "bar", "foobar", true, true, false},
                {"server", "SERVER", "server", "WebServer", false, true, true},
                {"server", "SERVER", "server", "HTTPServer", false, true, false},
                {"v2", "V2", "v2", "track v2x", true, true, true},
                {"abc", "ABC", "abc", "ab", false, false, false},
                {"é", "É", "é", "café", true, true, true},
                {"ié", "IÉ", "ié", "cafié", true, true, false},
                {"", "", "", "anything", true, true, true},
                {"", "", "", "", true, true, true},
            };
            for (Object[] c : cases) {
                long term = NativeSearchTerm.create((String) c[0], (String) c[1], (String) c[2]);
                byte[] bytes = ((String) c[3]).getBytes(StandardCharsets.UTF_8);
                long text = NativeUTF8String.create(bytes);
                String what = "'" + c[0] + "' in '" + c[3] + "'";
                checkEquals(c[4], NativeSearchTerm.isContainedIn(term, text, bytes.length), what + " plain");
                checkEquals(c[5], NativeSearchTerm.isContainedInIgnoreCase(term, text, bytes.length), what + " case");
                checkEquals(c[6], NativeSearchTerm.isContainedAsWordIn(term, text, bytes.length), what + " word");
                NativeUTF8String.dispose(text);
                NativeSearchTerm.dispose(term);
            }
            NativeSearchTerm.dispose(0);
        });
        run("a term longer than 1,024 bytes is searched by its first 1,024", () -> {
            String head = "x".repeat(1024);
            long term = NativeSearchTerm.create(head + "TAIL", (head + "TAIL").toUpperCase(), head + "tail");
            long text = nativeString("<" + head + ">");
            check(NativeSearchTerm.isContainedIn(term, text, 1026), "found by its head");
            NativeUTF8String.dispose(text);
            NativeSearchTerm.dispose(term);
        });
        run("case forms of another length than the term never read past their ends", () -> {
            // The upper-case form of ß is SS: one byte more than the term has.
            long term = NativeSearchTerm.create("aß", "ASS", "aß");
            long text = nativeString("Aß");
            check(NativeSearchTerm.isContainedInIgnoreCase(term, text, 3), "found");
            NativeUTF8String.dispose(text);
            NativeSearchTerm.dispose(term);
        });
        run("UTF-8 comparison answers signed byte differences and length differences", () -> {
            // a, b, compare, compareIgnoreCase
            Object[][] cases = {
                {"abc", "abd", -1, -1}, {"ab", "abc", -1, -1}, {"abc", "abc", 0, 0}, {"ABC", "abc", -32, 0},
                {"Zeta", "alpha", -7, 25},
                {"é", "a", -158, -158}, // 0xC3 as a signed byte is -61: bytes above 0x7F sort first
            };
            for (Object[] c : cases) {
                byte[] a = ((String) c[0]).getBytes(StandardCharsets.UTF_8);
                byte[] b = ((String) c[1]).getBytes(StandardCharsets.UTF_8);
                long pa = NativeUTF8String.create(a);
                long pb = NativeUTF8String.create(b);
                int plain = NativeUTF8String.compare(pa, a.length, pb, b.length);
                int folded = NativeUTF8String.compareIgnoreCase(pa, a.length, pb, b.length);
                checkEquals((int) c[2], plain, c[0] + " vs " + c[1]);
                checkEquals((int) c[3], folded, c[0] + " vs " + c[1] + " ignoring case");
                NativeUTF8String.dispose(pa);
                NativeUTF8String.dispose(pb);
            }
            long empty = NativeUTF8String.create(new byte[0]);
            checkEquals(0, NativeUTF8String.compare(empty, 0, empty, 0), "empty strings");
            NativeUTF8String.dispose(empty);
        });
        run("native memory blocks are zero-filled and back direct buffers", () -> {
            long address = NativeMemoryBlock.allocateMemory(256);
            check(address != 0, "allocated");
            ByteBuffer b = NativeMemoryBlock.allocateByteBuffer(address, 256);
            checkEquals(256, b.capacity(), "capacity");
            for (int i = 0; i < 256; ++i) {
                checkEquals(0, b.get(i), "byte " + i);
            }
            NativeMemoryBlock.free(address);
            checkEquals(0, NativeMemoryBlock.allocateMemory(-1), "negative size");
        });
    }

    private static void platform() {
        run("platform natives answer what is true on this system", () -> {
            String host = Files.readString(Path.of("/proc/sys/kernel/hostname")).trim();
            checkEquals(host, Platform.getNativeComputerName(), "computer name");
            long t0 = Platform.getHighResolutionClockTimeNanos();
            Thread.sleep(5);
            check(Platform.getHighResolutionClockTimeNanos() - t0 >= 5_000_000L, "clock advances");
            check(Platform.getProcessMemoryUsage() > 1_000_000L, "private bytes of a JVM");
            Platform.initThreadForBackgroundIONative();
            check(!Platform.supportsWindowsDpiAwareFunctionality(), "no DPI functions");
            check(!WindowsPlatform.SetProcessDpiAwareness(), "no DPI awareness");
            check(!WindowsPlatform.closeWindowImpl(0), "no window to close");
            checkEquals(null, WindowsRegistry.readRegistryStringValue(0x80000002, "SOFTWARE\\JavaSoft", "CurrentVersion"),
                        "registry");
        });
        run("opening a document runs the opener with the file as one argument, never through a shell", () -> {
            Path dir = Files.createTempDirectory("host-services-open");
            Path log = dir.resolve("arguments");
            Path opener = dir.resolve("xdg-open");
            Files.writeString(opener, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + log + "'\n");
            check(opener.toFile().setExecutable(true), "stub executable");
            String file = "report; touch " + dir.resolve("pwned") + " $(touch " + dir.resolve("pwned2") + ").pdf";
            Process p = startPeer(List.of("open", file), "PATH", dir + ":" + System.getenv("PATH"));
            checkEquals(0, waitFor(p), "ShellExecute reported success");
            for (int i = 0; i < 100 && !Files.exists(log); ++i) {
                Thread.sleep(50);
            }
            Thread.sleep(100);
            checkEquals(List.of("1", file), Files.readAllLines(log), "the opener's arguments");
            check(!Files.exists(dir.resolve("pwned")) && !Files.exists(dir.resolve("pwned2")), "no command ran");
            check(WindowsPlatform.ShellExecute(0, "print", file, null, null, 1), "other verbs fail");
            check(WindowsPlatform.ShellExecute(0, "open", null, null, null, 1), "no file fails");
            Files.delete(log);
            Files.delete(opener);
            Files.delete(dir);
        });
    }

    public static void main(String[] args) {
        check(PREFIX != null && !PREFIX.isEmpty(), "BASE_NAMED_OBJECT_PREFIX is set");
        sharedObjects();
        mappedFiles();
        sampleConversion();
        textSearch();
        platform();
        nativetest.NativeTest.finish();
    }
}
