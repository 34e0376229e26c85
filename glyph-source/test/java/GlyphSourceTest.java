import static nativetest.NativeTest.check;
import static nativetest.NativeTest.checkEquals;
import static nativetest.NativeTest.run;

import com.ostrel.graphics.TextExtents;
import com.ostrel.graphics.cairo.CairoFontFace;
import com.ostrel.graphics.cairo.VectorCanvasOutput;
import com.ostrel.graphics.cairo.freetype.GlyphSource;
import com.ostrel.host.services.Platform;
import java.io.File;
import java.nio.file.Files;
import java.nio.file.Path;

public final class GlyphSourceTest {
    /**
     * Open files and mappings of `path`: FreeType maps a font file or keeps it open while the face lives. Only
     * descriptors on `path` count; the JVM opens and closes others of its own at any time.
     */
    private static long filesAndMappings(String fontPath) throws java.io.IOException {
        String path = Path.of(fontPath).toRealPath().toString();
        long mapped = Files.readAllLines(Path.of("/proc/self/maps")).stream().filter(l -> l.endsWith(path)).count();
        long open = 0;
        for (File fd : new File("/proc/self/fd").listFiles()) {
            try {
                if (Files.readSymbolicLink(fd.toPath()).toString().equals(path)) ++open;
            } catch (java.io.IOException closedMeanwhile) {
            }
        }
        return mapped + open;
    }

    /** Draws a line with `face` at 18 units, plain and subpixel. */
    private static void drawSample(CanvasFixture c, long face, double y) {
        VectorCanvasOutput.setFontFace(c.cr, face);
        VectorCanvasOutput.setFontSize(c.cr, 18);
        VectorCanvasOutput.setColor(c.cr, 0.1, 0.1, 0.4, 1);
        VectorCanvasOutput.moveTo(c.cr, 4, y);
        VectorCanvasOutput.showText(c.cr, "Glyphs Ag 0123");
        VectorCanvasOutput.drawText(c.cr, "Subpixel Ag", 170, y, 0.5, 0, 0, 1, 1);
    }

    public static void main(String[] args) {
        String expected = args[0];
        Path fonts = Path.of(args[1]);
        VectorCanvasOutput.init();
        GlyphSource.init();

        run("faces loaded from a path and from data render as the expected picture", () -> {
            Path serif = fonts.resolve("DejaVuSerif.ttf");
            long fromPath = GlyphSource.loadFontFaceWithPath(serif.toString());
            long fromData = GlyphSource.loadFontFaceWithData(Files.readAllBytes(fonts.resolve("DejaVuSansMono.ttf")));
            check(fromPath != 0 && fromData != 0, "both faces loaded");
            try (CanvasFixture c = new CanvasFixture(290, 60)) {
                drawSample(c, fromPath, 24);
                drawSample(c, fromData, 50);
                TextExtents mono = VectorCanvasOutput.getTextExtents(c.cr, "iiii");
                TextExtents wide = VectorCanvasOutput.getTextExtents(c.cr, "MMMM");
                checkEquals(Math.round(mono.xAdvance * 1000), Math.round(wide.xAdvance * 1000), "a monospaced face");
                c.checkPicture(expected, "glyph-source.png");
            }
            CairoFontFace.destroyFont(fromPath);
            CairoFontFace.destroyFont(fromData);
        });
        run("data that is no font and a missing path answer 0", () -> {
            checkEquals(0, GlyphSource.loadFontFaceWithData("not a font".getBytes()), "not a font");
            checkEquals(0, GlyphSource.loadFontFaceWithData(new byte[0]), "no data");
            checkEquals(0, GlyphSource.loadFontFaceWithPath("/nonexistent/font.ttf"), "missing file");
            checkEquals(0, GlyphSource.loadFontFaceWithPath(null), "no path");
        });
        run("destroying a face releases its FreeType face and its font data", () -> {
            String path = fonts.resolve("DejaVuSans.ttf").toString();
            byte[] data = Files.readAllBytes(fonts.resolve("DejaVuSans.ttf"));
            long before = filesAndMappings(path);
            for (int i = 0; i < 300; ++i) {
                long face = GlyphSource.loadFontFaceWithPath(path);
                check(face != 0, "loaded");
                CairoFontFace.destroyFont(face);
            }
            checkEquals(before, filesAndMappings(path), "open files and mappings after 300 faces from a path");
            long privateBytes = Platform.getProcessMemoryUsage();
            for (int i = 0; i < 300; ++i) {
                CairoFontFace.destroyFont(GlyphSource.loadFontFaceWithData(data));
            }
            long grown = Platform.getProcessMemoryUsage() - privateBytes;
            // 300 kept copies of a 700 kB font would be 200 MB. AddressSanitizer keeps freed memory in quarantine,
            // so a sanitized run cannot tell; it reports real leaks of its own.
            String preload = System.getenv("LD_PRELOAD");
            check(grown < 60L * 1024 * 1024 || (preload != null && preload.contains("libasan")),
                  "private memory grew by " + grown + " bytes");
        });
        nativetest.NativeTest.finish();
    }
}
