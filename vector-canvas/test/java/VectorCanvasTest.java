import static nativetest.NativeTest.check;
import static nativetest.NativeTest.checkEquals;
import static nativetest.NativeTest.checkNear;
import static nativetest.NativeTest.checkThrows;
import static nativetest.NativeTest.run;

import com.ostrel.base.geom.DoublePoint;
import com.ostrel.base.geom.DoubleRectangle;
import com.ostrel.base.geom.FloatRectangle;
import com.ostrel.graphics.FontExtents;
import com.ostrel.graphics.TextExtents;
import com.ostrel.graphics.cairo.CairoBitmapSurface;
import com.ostrel.graphics.cairo.CairoException;
import com.ostrel.graphics.cairo.CairoFontFace;
import com.ostrel.graphics.cairo.CairoFontOptions;
import com.ostrel.graphics.cairo.CairoGradientPattern;
import com.ostrel.graphics.cairo.CairoMeshPattern;
import com.ostrel.graphics.cairo.CairoPath;
import com.ostrel.graphics.cairo.CairoPattern;
import com.ostrel.graphics.cairo.CairoPdfSurface;
import com.ostrel.graphics.cairo.CairoSVGImage;
import com.ostrel.graphics.cairo.CairoScaledFont;
import com.ostrel.graphics.cairo.CairoSurface;
import com.ostrel.graphics.cairo.CairoSvgSurface;
import com.ostrel.graphics.cairo.VectorCanvasOutput;
import com.ostrel.graphics.cairo.VectorCanvasSystem;
import java.io.File;
import java.nio.file.Files;

public final class VectorCanvasTest {
    private static void checkRectangle(double x, double y, double w, double h, DoubleRectangle r, String what) {
        checkNear(x, r.x, 1e-9, what + " x");
        checkNear(y, r.y, 1e-9, what + " y");
        checkNear(w, r.width, 1e-9, what + " width");
        checkNear(h, r.height, 1e-9, what + " height");
    }

    /** Shapes, strokes, gradients, a mesh patch, a clip and transforms. */
    static void drawShapes(long cr) {
        long linear = CairoGradientPattern.createLinearGradientPattern(0, 0, 200, 0);
        CairoGradientPattern.addColorStopRGB(linear, 0, 0.1, 0.2, 0.6);
        CairoGradientPattern.addColorStopRGBA(linear, 1, 0.9, 0.9, 1.0, 1.0);
        VectorCanvasOutput.setColor(cr, linear);
        VectorCanvasOutput.rectangle(cr, 0, 0, 200, 40);
        VectorCanvasOutput.fill(cr);
        CairoPattern.dispose(linear);

        VectorCanvasOutput.fillRectangle(cr, 10, 50, 50, 30, 0.9, 0.2, 0.1, 1);

        VectorCanvasOutput.save(cr);
        VectorCanvasOutput.translate(cr, 100, 80);
        VectorCanvasOutput.rotate(cr, Math.PI / 8);
        VectorCanvasOutput.setColor(cr, 0.1, 0.6, 0.2, 0.8);
        VectorCanvasOutput.setLineWidth(cr, 4);
        VectorCanvasOutput.setLineCap(cr, 1);
        VectorCanvasOutput.setLineJoin(cr, 1);
        VectorCanvasOutput.setDash(cr, new double[] {10, 5}, 0);
        VectorCanvasOutput.moveTo(cr, -30, -10);
        VectorCanvasOutput.lineTo(cr, 30, -10);
        VectorCanvasOutput.relLineTo(cr, 0, 25);
        VectorCanvasOutput.curveTo(cr, 10, 40, -10, 0, -30, 15);
        VectorCanvasOutput.closePath(cr);
        VectorCanvasOutput.stroke(cr);
        VectorCanvasOutput.restore(cr);

        long radial = CairoGradientPattern.createRadialGradientPattern(160, 85, 2, 160, 85, 25);
        CairoGradientPattern.addColorStopRGB(radial, 0, 1, 1, 0.3);
        CairoGradientPattern.addColorStopRGBA(radial, 1, 0.8, 0.3, 0, 0.2);
        VectorCanvasOutput.setColor(cr, radial);
        VectorCanvasOutput.arc(cr, 160, 85, 25, 0, 2 * Math.PI);
        VectorCanvasOutput.fill(cr);
        CairoPattern.dispose(radial);

        long mesh = CairoMeshPattern.createMeshPattern();
        CairoMeshPattern.beginPatch(mesh);
        CairoMeshPattern.moveTo(mesh, 10, 90);
        CairoMeshPattern.lineTo(mesh, 60, 90);
        CairoMeshPattern.curveTo(mesh, 65, 100, 55, 105, 60, 115);
        CairoMeshPattern.lineTo(mesh, 10, 115);
        CairoMeshPattern.setCornerColor(mesh, 0, 1, 0, 0, 1);
        CairoMeshPattern.setCornerColor(mesh, 1, 0, 1, 0, 1);
        CairoMeshPattern.setCornerColor(mesh, 2, 0, 0, 1, 1);
        CairoMeshPattern.setCornerColor(mesh, 3, 1, 1, 0, 1);
        CairoMeshPattern.endPatch(mesh);
        VectorCanvasOutput.setColor(cr, mesh);
        VectorCanvasOutput.rectangle(cr, 10, 90, 55, 25);
        VectorCanvasOutput.fill(cr);
        CairoPattern.dispose(mesh);

        VectorCanvasOutput.save(cr);
        VectorCanvasOutput.arcNegative(cr, 100, 20, 15, Math.PI, 0);
        VectorCanvasOutput.clip(cr);
        VectorCanvasOutput.setColor(cr, 0, 0, 0, 1);
        VectorCanvasOutput.paintWithAlpha(cr, 0.5);
        VectorCanvasOutput.restore(cr);
    }

    public static void main(String[] args) {
        String expected = args[0];
        VectorCanvasOutput.init();

        run("shapes, gradients, a mesh patch and a clip match the expected picture", () -> {
            try (CanvasFixture c = new CanvasFixture(200, 120)) {
                drawShapes(c.cr);
                c.checkPicture(expected, "canvas-shapes.png");
            }
        });
        run("fill and stroke extents, hit tests and clip bounds", () -> {
            try (CanvasFixture c = new CanvasFixture(100, 100)) {
                VectorCanvasOutput.rectangle(c.cr, 10, 20, 30, 40);
                checkRectangle(10, 20, 30, 40, VectorCanvasOutput.getFillExtents(c.cr), "fill extents");
                VectorCanvasOutput.setLineWidth(c.cr, 2);
                checkRectangle(9, 19, 32, 42, VectorCanvasOutput.getStrokeExtents(c.cr), "stroke extents");
                check(VectorCanvasOutput.isInFill(c.cr, 20, 30), "inside");
                check(!VectorCanvasOutput.isInFill(c.cr, 5, 5), "outside");
                check(VectorCanvasOutput.isInStroke(c.cr, 10, 40), "on the edge");
                long path = VectorCanvasOutput.copyPath(c.cr);
                long flat = VectorCanvasOutput.copyPathFlat(c.cr);
                VectorCanvasOutput.newPath(c.cr);
                VectorCanvasOutput.appendPath(c.cr, path);
                checkRectangle(10, 20, 30, 40, VectorCanvasOutput.getFillExtents(c.cr), "appended path");
                CairoPath.dispose(path);
                CairoPath.dispose(flat);
                VectorCanvasOutput.clipPreserve(c.cr);
                checkRectangle(10, 20, 30, 40, VectorCanvasOutput.getClipBounds(c.cr), "clip bounds");
                FloatRectangle f = VectorCanvasOutput.getFloatClipBounds(c.cr);
                check(f.x == 10f && f.y == 20f && f.width == 30f && f.height == 40f, "float clip bounds");
                VectorCanvasOutput.resetClip(c.cr);
                checkRectangle(0, 0, 100, 100, VectorCanvasOutput.getClipBounds(c.cr), "reset clip");
            }
        });
        run("points convert from user to surface coordinates in place", () -> {
            try (CanvasFixture c = new CanvasFixture(10, 10)) {
                VectorCanvasOutput.translate(c.cr, 5, 7);
                VectorCanvasOutput.scale(c.cr, 2, 3);
                DoublePoint p = new DoublePoint(1, 1);
                VectorCanvasOutput.convertPositionToSurfacePosition(c.cr, p);
                checkNear(7, p.mX, 1e-12, "x");
                checkNear(10, p.mY, 1e-12, "y");
            }
        });
        run("a context on a surface in error throws CairoException with cairo's text", () -> {
            long memory = com.ostrel.host.services.NativeMemoryBlock.allocateMemory(1024);
            CairoException e = checkThrows(CairoException.class,
                                           () -> CairoBitmapSurface.createForAddress(memory, 10, 10, 3, 0), "stride");
            checkEquals("invalid value for stride", e.getMessage(), "surface message");
            com.ostrel.host.services.NativeMemoryBlock.free(memory);
            try (CanvasFixture c = new CanvasFixture(10, 10)) {
                VectorCanvasOutput.restore(c.cr); // without save: the context goes into error
            } catch (CairoException restoreError) {
                checkEquals("cairo_restore() without matching cairo_save()", restoreError.getMessage(), "restore");
                return;
            }
            throw new AssertionError("restore without save did not throw");
        });
        run("text: NUL draws a replacement glyph, extents in both font paths, the toy face ignores its arguments", () -> {
            try (CanvasFixture c = new CanvasFixture(10, 10)) {
                long face = VectorCanvasSystem.getToyFontFace("Serif", 1, 1);
                long other = VectorCanvasSystem.getToyFontFace(null, 0, 0);
                check(face == other, "the same default face");
                VectorCanvasOutput.setFontFace(c.cr, face);
                VectorCanvasOutput.setFontSize(c.cr, 20);
                TextExtents withNul = VectorCanvasOutput.getTextExtents(c.cr, "a\0b");
                TextExtents withReplacement = VectorCanvasOutput.getTextExtents(c.cr, "a\uFFFDb");
                TextExtents cut = VectorCanvasOutput.getTextExtents(c.cr, "a");
                checkNear(withReplacement.xAdvance, withNul.xAdvance, 1e-9, "NUL as U+FFFD");
                check(withNul.xAdvance > cut.xAdvance + 5, "text not cut at NUL");
                TextExtents pair = VectorCanvasOutput.getTextExtents(c.cr, "\uD834\uDD1E");
                TextExtents lone = VectorCanvasOutput.getTextExtents(c.cr, "\uD834");
                check(pair.xAdvance > 0 && lone.xAdvance > 0, "surrogates measured");
                FontExtents fe = VectorCanvasOutput.getFontExtents(c.cr);
                check(fe.ascent > 10 && fe.descent > 2, "font extents");
                VectorCanvasOutput.showText(c.cr, "a\0b");

                long options = CairoFontOptions.createDefault();
                CairoFontOptions.setAntialiasMode(options, 4);
                CairoFontOptions.setHintMetrics(options, 1);
                CairoFontOptions.setHintStyle(options, 2);
                CairoFontOptions.setSubPixelOrder(options, 1);
                checkEquals(4, CairoFontOptions.getAntialiasMode(options), "antialias");
                checkEquals(1, CairoFontOptions.getHintMetrics(options), "hint metrics");
                checkEquals(2, CairoFontOptions.getHintStyle(options), "hint style");
                checkEquals(1, CairoFontOptions.getSubPixelOrder(options), "subpixel order");
                long scaled = CairoScaledFont.create(face, options, 20);
                checkNear(withNul.xAdvance, CairoScaledFont.getTextExtents(scaled, "a\0b").xAdvance, 1.5,
                          "scaled font extents");
                checkNear(fe.ascent, CairoScaledFont.getFontExtents(scaled).ascent, 1.5, "scaled font ascent");
                CairoScaledFont.dispose(scaled);
                CairoFontOptions.destroy(options);
                CairoFontFace.destroyFont(face);
                CairoFontFace.destroyFont(other);
            }
        });
        run("PDF and SVG surfaces write their files; the SVG image natives answer 0", () -> {
            File pdf = new File("canvas-test.pdf");
            File svg = new File("canvas-tést.svg");
            for (long s : new long[] {CairoPdfSurface.create(pdf.getPath(), 100, 50),
                                      CairoSvgSurface.create(svg.getPath(), 100, 50)}) {
                long cr = VectorCanvasOutput.create(s);
                drawShapes(cr);
                VectorCanvasOutput.dispose(cr);
                CairoSurface.flush(s);
                CairoSurface.dispose(s);
            }
            check(Files.readString(pdf.toPath(), java.nio.charset.StandardCharsets.ISO_8859_1).startsWith("%PDF"),
                  "PDF header");
            check(Files.readString(svg.toPath()).contains("<svg"), "SVG text");
            checkThrows(CairoException.class, () -> CairoPdfSurface.create("/nonexistent/dir/x.pdf", 10, 10), "pdf");
            checkEquals(0, CairoSVGImage.loadSvgWithFilePath(svg.getPath()), "SVG image");
            checkEquals(0, CairoSVGImage.getWidth(0), "SVG width");
            checkEquals(0, CairoSVGImage.getHeight(0), "SVG height");
        });
        SubpixelTextTest.runAll(expected);
        nativetest.NativeTest.finish();
    }
}
