import static nativetest.NativeTest.checkEquals;
import static nativetest.NativeTest.checkThrows;
import static nativetest.NativeTest.run;

import com.ostrel.graphics.Bitmap;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.IntBuffer;

public final class BitmapKernelsTest {
    private static final short[] BINOMIAL = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    private static final short[] SOBEL_X = {-1, 0, 1, -2, 0, 2, -1, 0, 1};

    /** A direct buffer holding `bytes`. */
    private static ByteBuffer bytes(int... values) {
        ByteBuffer b = ByteBuffer.allocateDirect(values.length);
        for (int v : values) {
            b.put((byte) v);
        }
        return b.clear();
    }

    private static ByteBuffer filled(int size, int value) {
        ByteBuffer b = ByteBuffer.allocateDirect(size);
        for (int i = 0; i < size; ++i) {
            b.put(i, (byte) value);
        }
        return b;
    }

    private static void checkBytes(ByteBuffer actual, int[] expected, String what) {
        for (int i = 0; i < expected.length; ++i) {
            checkEquals(expected[i], actual.get(i) & 0xFF, what + " byte " + i);
        }
    }

    private static IntBuffer pixels(ByteBuffer b) {
        return b.order(ByteOrder.nativeOrder()).asIntBuffer();
    }

    /** A 32-bit image whose pixel (x, y) holds y * 1000 + x. */
    private static ByteBuffer numbered(int stride, int rows) {
        ByteBuffer b = ByteBuffer.allocateDirect(stride * rows * 4);
        IntBuffer p = pixels(b);
        for (int i = 0; i < stride * rows; ++i) {
            p.put(i, (i / stride) * 1000 + i % stride);
        }
        return b;
    }

    public static void main(String[] args) {
        run("binomial kernel in magnitude mode matches the hand-computed sums, border samples left out", () -> {
            // Stride 4: the fourth byte of each row is outside the image and must keep its value.
            ByteBuffer source = bytes(10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0);
            ByteBuffer target = filled(12, 0xEE);
            Bitmap.convolute(target, source, 3, 3, 4, 3, 3, 4, BINOMIAL, 1, 1, 1, 1f);
            // Sums 210 360 330 / 520 800 680 / 570 840 690, each shifted right by 4.
            checkBytes(target, new int[] {13, 22, 20, 0xEE, 32, 50, 42, 0xEE, 35, 52, 43, 0xEE}, "target");
        });
        run("one-weight kernel copies the source in normalised mode", () -> {
            int[] values = new int[256];
            for (int i = 0; i < 256; ++i) {
                values[i] = i;
            }
            ByteBuffer target = filled(256, 0);
            Bitmap.convolute(target, bytes(values), 16, 16, 16, 1, 1, 0, new short[] {1}, 0, 0, 0, 1f);
            checkBytes(target, values, "copy");
        });
        run("box kernel saturates where the nine bytes reach 255", () -> {
            ByteBuffer target = filled(9, 0);
            short[] box = {1, 1, 1, 1, 1, 1, 1, 1, 1};
            Bitmap.convolute(target, filled(9, 30), 3, 3, 3, 3, 3, 0, box, 0, 1, 1, 1f);
            // Corners see 4 samples (120), edges 6 (180), the centre 9 (270 -> 255).
            checkBytes(target, new int[] {120, 180, 120, 180, 255, 180, 120, 180, 120}, "box");
        });
        run("gamma 0.5 maps a normalised 0.25 to 127", () -> {
            ByteBuffer target = filled(1, 0);
            Bitmap.convolute(target, bytes(255), 1, 1, 1, 1, 1, 2, new short[] {1}, 0, 0, 0, 0.5f);
            checkEquals(127, target.get(0) & 0xFF, "gamma");
        });
        run("horizontal Sobel gives 255 at a black-to-white edge and 0 in flat areas", () -> {
            ByteBuffer source = bytes(0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255);
            ByteBuffer target = filled(18, 0x11);
            Bitmap.convolute(target, source, 6, 3, 6, 3, 3, 0, SOBEL_X, 1, 1, 1, 1f);
            // The last column is a border: its missing right neighbours leave only the negative weights.
            int[] row = {0, 0, 255, 255, 0, 255};
            for (int y = 0; y < 3; ++y) {
                for (int x = 0; x < 6; ++x) {
                    checkEquals(row[x], target.get(y * 6 + x) & 0xFF, "edge at " + x + "," + y);
                }
            }
        });
        run("an unknown mode writes nothing", () -> {
            ByteBuffer target = filled(4, 7);
            Bitmap.convolute(target, filled(4, 200), 2, 2, 2, 1, 1, 0, new short[] {1}, 5, 0, 0, 1f);
            checkBytes(target, new int[] {7, 7, 7, 7}, "untouched");
        });
        run("convolution refuses geometry outside its buffers and a kernel of the wrong length", () -> {
            ByteBuffer small = filled(15, 0);
            ByteBuffer image = filled(16, 0);
            short[] one = {1};
            Object[][] cases = {
                {small, image, 4, 4, 4, 1, 1, one, "target too small"},
                {image, small, 4, 4, 4, 1, 1, one, "source too small"},
                {image, image, 4, 4, 3, 1, 1, one, "stride below width"},
                {image, image, 4, 4, 4, 3, 3, one, "kernel shorter than 3 x 3"},
                {image, image, 4, 4, 4, 1, 2, BINOMIAL, "kernel longer than 1 x 2"},
                {image, image, -1, 4, 4, 1, 1, one, "negative width"},
                {image, ByteBuffer.allocate(16), 4, 4, 4, 1, 1, one, "heap buffer"},
                {image, image, 4, 4, 4, 1, 1, null, "no kernel"},
            };
            for (Object[] c : cases) {
                checkThrows(IllegalArgumentException.class,
                            () -> Bitmap.convolute((ByteBuffer) c[0], (ByteBuffer) c[1], (int) c[2], (int) c[3],
                                                   (int) c[4], (int) c[5], (int) c[6], 0, (short[]) c[7], 0, 0, 0,
                                                   1f),
                            (String) c[8]);
            }
            checkThrows(IllegalArgumentException.class,
                        () -> Bitmap.convolute(image, image, 4, 4, 4, 1, 1, 32, one, 1, 0, 0, 1f), "shift 32");
        });
        run("full-width shift down moves rows 0..89 to 10..99 and keeps rows 0..9", () -> {
            ByteBuffer b = numbered(8, 100);
            Bitmap.shiftArea(b, 0, 10, 8, 100, 8, 100);
            IntBuffer p = pixels(b);
            for (int y = 0; y < 100; ++y) {
                int from = y < 10 ? y : y - 10;
                for (int x = 0; x < 8; ++x) {
                    checkEquals(from * 1000 + x, p.get(y * 8 + x), "pixel " + x + "," + y);
                }
            }
        });
        run("shift right by 5 with width = stride moves stride - 5 pixels per row", () -> {
            ByteBuffer b = numbered(12, 3);
            Bitmap.shiftArea(b, 5, 0, 12, 3, 12, 3);
            IntBuffer p = pixels(b);
            for (int y = 0; y < 3; ++y) {
                for (int x = 0; x < 12; ++x) {
                    checkEquals(y * 1000 + (x < 5 ? x : x - 5), p.get(y * 12 + x), "pixel " + x + "," + y);
                }
            }
        });
        run("partial areas shift in every direction with overlapping rows", () -> {
            // {dx, dy}: a 4 x 3 area at the top left of a 10 x 6 image.
            int[][] moves = {{2, 1}, {-1, 2}, {1, -1}, {-2, -2}, {0, 2}, {0, -1}};
            for (int[] m : moves) {
                ByteBuffer b = numbered(10, 6);
                Bitmap.shiftArea(b, m[0], m[1], 4, 3, 10, 6);
                IntBuffer p = pixels(b);
                int[] expected = new int[60];
                for (int i = 0; i < 60; ++i) {
                    expected[i] = (i / 10) * 1000 + i % 10;
                }
                // The moved pixels: segments of the rows that exist after the move.
                int segment = m[0] > 0 ? Math.min(4, 10 - m[0]) : 4 + m[0];
                int fromColumn = m[0] > 0 ? 0 : -m[0];
                int toColumn = m[0] > 0 ? m[0] : 0;
                // Rows move from the original contents: down from source row r, up into destination row r.
                int count = m[1] > 0 ? Math.min(3, 6 - m[1]) : Math.min(3, 6 + m[1]);
                for (int r = 0; r < count; ++r) {
                    int to = m[1] > 0 ? r + m[1] : r;
                    int from = m[1] > 0 ? r : r - m[1];
                    for (int k = 0; k < segment; ++k) {
                        expected[to * 10 + toColumn + k] = from * 1000 + fromColumn + k;
                    }
                }
                for (int i = 0; i < 60; ++i) {
                    checkEquals(expected[i], p.get(i), "move " + m[0] + "," + m[1] + " pixel " + i);
                }
            }
        });
        run("shifts by more than the area do nothing", () -> {
            ByteBuffer b = numbered(4, 4);
            Bitmap.shiftArea(b, 0, 4, 4, 4, 4, 4);
            Bitmap.shiftArea(b, -4, 1, 4, 4, 4, 4);
            Bitmap.shiftArea(b, 9, 0, 4, 4, 4, 4);
            IntBuffer p = pixels(b);
            for (int i = 0; i < 16; ++i) {
                checkEquals((i / 4) * 1000 + i % 4, p.get(i), "pixel " + i);
            }
        });
        run("area shift refuses an area outside its buffer", () -> {
            ByteBuffer b = ByteBuffer.allocateDirect(4 * 4 * 4 - 1);
            checkThrows(IllegalArgumentException.class, () -> Bitmap.shiftArea(b, 1, 1, 4, 4, 4, 4), "short buffer");
            ByteBuffer ok = ByteBuffer.allocateDirect(64);
            checkThrows(IllegalArgumentException.class, () -> Bitmap.shiftArea(ok, 1, 0, 5, 4, 4, 4), "width > stride");
            checkThrows(IllegalArgumentException.class, () -> Bitmap.shiftArea(ok, 0, 1, 4, 5, 4, 4), "height > rows");
            checkThrows(IllegalArgumentException.class, () -> Bitmap.shiftArea(null, 0, 1, 4, 4, 4, 4), "no buffer");
        });
        nativetest.NativeTest.finish();
    }
}
