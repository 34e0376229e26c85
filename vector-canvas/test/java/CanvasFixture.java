import com.ostrel.graphics.cairo.CairoBitmapSurface;
import com.ostrel.graphics.cairo.CairoSurface;
import com.ostrel.graphics.cairo.VectorCanvasOutput;
import com.ostrel.host.services.NativeMemoryBlock;
import java.io.File;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/** A white 32-bit image surface over native memory with a context on it; rendered pictures are compared as PNGs. */
final class CanvasFixture implements AutoCloseable {
    final int width;
    final int height;
    final int stride;
    final long memory;
    final long surface;
    final long cr;
    final ByteBuffer pixels;

    CanvasFixture(int width, int height) {
        this.width = width;
        this.height = height;
        stride = CairoBitmapSurface.strideForWidthNative(CairoBitmapSurface.FORMAT_ARGB32, width);
        memory = NativeMemoryBlock.allocateMemory(stride * height);
        pixels = NativeMemoryBlock.allocateByteBuffer(memory, (long) stride * height).order(ByteOrder.LITTLE_ENDIAN);
        surface = CairoBitmapSurface.createForAddress(memory, width, height, stride, CairoBitmapSurface.FORMAT_ARGB32);
        cr = VectorCanvasOutput.create(surface);
        VectorCanvasOutput.fillRectangle(cr, 0, 0, width, height, 1, 1, 1, 1);
    }

    /** The pixel as 0xAARRGGBB. */
    int pixel(int x, int y) {
        return pixels.getInt(y * stride + 4 * x);
    }

    /** Writes the picture to `name` in the working folder and compares it with the expected one. */
    void checkPicture(String expectedDir, String name) throws Exception {
        File actual = new File(name);
        nativetest.NativeTest.checkEquals(0, CairoSurface.saveToPng(surface, actual.getPath()), "PNG written");
        nativetest.NativeTest.checkPicture(actual, new File(expectedDir, name), 8, width * height / 500);
    }

    @Override
    public void close() {
        VectorCanvasOutput.dispose(cr);
        CairoSurface.dispose(surface);
        NativeMemoryBlock.free(memory);
    }
}
