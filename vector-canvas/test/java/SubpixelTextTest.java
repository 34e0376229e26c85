import static nativetest.NativeTest.check;
import static nativetest.NativeTest.checkEquals;
import static nativetest.NativeTest.run;

import com.ostrel.graphics.cairo.CairoFontFace;
import com.ostrel.graphics.cairo.VectorCanvasOutput;
import com.ostrel.graphics.cairo.VectorCanvasSystem;

/** drawText: the subpixel path's picture and its arithmetic at the edges. */
final class SubpixelTextTest {
    private static final String BLOCK = "\u2588";

    private SubpixelTextTest() {}

    /** A fixture with the default face at `size`, filled with `background` (0xRRGGBB). */
    private static CanvasFixture fixture(int width, int height, double size, int background) {
        CanvasFixture c = new CanvasFixture(width, height);
        VectorCanvasOutput.fillRectangle(c.cr, 0, 0, width, height, ((background >> 16) & 0xFF) / 255.0,
                                         ((background >> 8) & 0xFF) / 255.0, (background & 0xFF) / 255.0, 1);
        long face = VectorCanvasSystem.getToyFontFace(null, 0, 0);
        VectorCanvasOutput.setFontFace(c.cr, face);
        VectorCanvasOutput.setFontSize(c.cr, size);
        CairoFontFace.destroyFont(face); // the context keeps its own reference
        return c;
    }

    private static int[] snapshot(CanvasFixture c) {
        int[] all = new int[c.width * c.height];
        for (int i = 0; i < all.length; ++i) {
            all[i] = c.pixel(i % c.width, i / c.width);
        }
        return all;
    }

    static void runAll(String expected) {
        run("subpixel text at scale 1 and 2 matches the expected picture", () -> {
            try (CanvasFixture c = fixture(220, 70, 14, 0xFFFFFF)) {
                VectorCanvasOutput.drawText(c.cr, "Subpixel text, 0123 \u00e9\u00df", 4, 20, 0.1, 0.1, 0.2, 1, 1);
                VectorCanvasOutput.translate(c.cr, 0, 25);
                VectorCanvasOutput.drawText(c.cr, "Red at scale 2", 4, 30, 0.8, 0, 0, 1, 2);
                c.checkPicture(expected, "subpixel-text.png");
            }
        });
        run("full coverage replaces the pixel at scale 1 and keeps 1/256 of it at scale 2", () -> {
            try (CanvasFixture c = fixture(80, 60, 30, 0x000000)) {
                VectorCanvasOutput.drawText(c.cr, BLOCK, 10, 40, 1, 1, 1, 1, 1);
                checkEquals(0xFFFFFFFFL, c.pixel(17, 30) & 0xFFFFFFFFL, "scale 1 inside the block");
                VectorCanvasOutput.drawText(c.cr, BLOCK, 10, 40, 1, 0, 0, 1, 2);
                // Red over white with coverage 255: red (255 * 255 + 255) >> 8, green and blue 255 >> 8.
                checkEquals(0xFFFF0000L, c.pixel(25, 30) & 0xFFFFFFFFL, "scale 2 over white");
            }
            try (CanvasFixture c = fixture(80, 60, 30, 0x000000)) {
                VectorCanvasOutput.drawText(c.cr, BLOCK, 10, 40, 1, 1, 1, 1, 2);
                checkEquals(0xFFFEFEFEL, c.pixel(25, 30) & 0xFFFFFFFFL, "scale 2 over black");
            }
        });
        run("opacity 0 and pixels outside the clip stay untouched", () -> {
            try (CanvasFixture c = fixture(120, 40, 20, 0x336699)) {
                int[] before = snapshot(c);
                VectorCanvasOutput.drawText(c.cr, "Nothing", 5, 25, 0, 0, 0, 0, 1);
                check(java.util.Arrays.equals(before, snapshot(c)), "opacity 0 draws nothing");
                VectorCanvasOutput.rectangle(c.cr, 30, 0, 20, 40);
                VectorCanvasOutput.clip(c.cr);
                VectorCanvasOutput.drawText(c.cr, BLOCK + BLOCK + BLOCK + BLOCK + BLOCK, 5, 25, 1, 1, 1, 1, 1);
                int[] after = snapshot(c);
                int changedInside = 0;
                for (int i = 0; i < after.length; ++i) {
                    int x = i % c.width;
                    if (x < 30 || x >= 50) {
                        checkEquals(before[i], after[i], "outside the clip at " + x + "," + i / c.width);
                    } else if (before[i] != after[i]) {
                        ++changedInside;
                    }
                }
                check(changedInside > 100, "drawn inside the clip: " + changedInside);
            }
        });
        run("text is cut at 5,120 target columns", () -> {
            try (CanvasFixture c = fixture(5400, 30, 12, 0x000000)) {
                VectorCanvasOutput.drawText(c.cr, BLOCK.repeat(800), 1, 20, 1, 1, 1, 1, 1);
                check(c.pixel(5000, 15) != 0xFF000000, "drawn before the cut");
                for (int x = 5121; x < 5400; ++x) {
                    checkEquals(0xFF000000L, c.pixel(x, 15) & 0xFFFFFFFFL, "after the cut at " + x);
                }
            }
        });
    }
}
