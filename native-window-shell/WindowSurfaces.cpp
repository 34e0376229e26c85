/*
 * Moves application-rendered pixels into X windows and manages the pointer shape. A blit finds the
 * window's visual, depth and GC, clips the request to the bitmap, wraps the bitmap's memory in a
 * temporary XImage without copying it, and sends the pixels. Cursor files are decoded, uploaded as
 * pictures through XRender and kept by index. A change of selection or show count is then applied
 * to the recorded windows.
 */
#include "native-window-shell/WindowSurfaces.h"

#include "native-window-shell/CursorFile.h"
#include "native-window-shell/ShellDisplay.h"
#include "native-window-shell/ShellWindow.h"

#include "base/core/Log.h"
#include "base/core/OutputStream.h"

#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrender.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace window_shell {
namespace {

constexpr int kMaximumSide = 16384;
constexpr std::size_t kMaximumCursorFile = 1 << 20;

/// An XImage over the bitmap's memory (not owned) for a drawable of `depth`.
XImage* imageOver(Display* x, Visual* visual, int depth, const BitmapBlock& block) {
    return XCreateImage(x, visual, static_cast<unsigned>(depth), ZPixmap, 0, reinterpret_cast<char*>(block.pixels),
                        static_cast<unsigned>(block.width), static_cast<unsigned>(block.height), 32,
                        block.width * 4);
}

// XDestroyImage would also free the data pointer, which belongs to the BitmapBlock, so it is
// cleared first.
void destroyImageOver(XImage* image) {
    image->data = nullptr; // the bitmap keeps its memory
    XDestroyImage(image);
}

/// Clips a rectangle to the bitmap; false when nothing is left.
bool clip(const BitmapBlock& block, int& x, int& y, int& width, int& height) {
    // The origin is clamped to 0 while the far edge comes from the unclamped origin, so the part
    // cut off also shortens the size: x = -10 with width 30 becomes x = 0 with width 20. The
    // arguments change only when the result is true.
    long left = std::max(0, x), top = std::max(0, y);
    long right = std::min<long>(block.width, static_cast<long>(x) + width);
    long bottom = std::min<long>(block.height, static_cast<long>(y) + height);
    if (width <= 0 || height <= 0 || right <= left || bottom <= top)
        return false;
    x = static_cast<int>(left);
    y = static_cast<int>(top);
    width = static_cast<int>(right - left);
    height = static_cast<int>(bottom - top);
    return true;
}

struct DrawTarget {
    Visual* visual = nullptr;
    int depth = 0;
    GC gc = nullptr;
    bool ownGc = false;
};

// Windows with a record lend their own GC, which must not be freed by the caller. Other windows
// are queried on the server and get a new GC, marked by ownGc.
bool drawTarget(ShellDisplay& display, Window window, DrawTarget& target) {
    if (WindowRecord* record = display.record(window)) {
        target = {record->visual, record->depth, record->gc, false};
        return true;
    }
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display.x(), window, &attributes))
        return false;
    target = {attributes.visual, attributes.depth, XCreateGC(display.x(), window, 0, nullptr), true};
    return true;
}

// The pixels go from a client image to a 32-bit pixmap and then to a picture, because XRender
// builds cursors from pictures. Returns 0 when the image or the ARGB format is unavailable.
Cursor cursorFromImage(Display* x, Window root, const CursorImage& image) {
    XImage* ximage = XCreateImage(x, nullptr, 32, ZPixmap, 0,
                                  reinterpret_cast<char*>(const_cast<std::uint32_t*>(image.pixels.data())),
                                  static_cast<unsigned>(image.width), static_cast<unsigned>(image.height), 32,
                                  image.width * 4);
    if (ximage == nullptr)
        return 0;
    Pixmap pixmap = XCreatePixmap(x, root, static_cast<unsigned>(image.width), static_cast<unsigned>(image.height), 32);
    // The GC is made on the pixmap because a GC only works with drawables of its own depth, and
    // the root window's may differ from 32.
    GC gc = XCreateGC(x, pixmap, 0, nullptr);
    XPutImage(x, pixmap, gc, ximage, 0, 0, 0, 0, static_cast<unsigned>(image.width),
              static_cast<unsigned>(image.height));
    XFreeGC(x, gc);
    // The pixel vector of the CursorImage owns this memory, so XDestroyImage must not free it.
    ximage->data = nullptr;
    XDestroyImage(ximage);
    Cursor cursor = 0;
    if (XRenderPictFormat* format = XRenderFindStandardFormat(x, PictStandardARGB32)) {
        Picture picture = XRenderCreatePicture(x, pixmap, format, 0, nullptr);
        // The hotspot has to lie inside the image; for a 32-pixel width, a hotspot at 40 is moved
        // to 31.
        cursor = XRenderCreateCursor(x, picture, static_cast<unsigned>(std::min(image.hotspotX, image.width - 1)),
                                     static_cast<unsigned>(std::min(image.hotspotY, image.height - 1)));
        XRenderFreePicture(x, picture);
    }
    XFreePixmap(x, pixmap);
    return cursor;
}

} // namespace

BitmapBlock* createBitmapBlock(int width, int height) {
    if (width <= 0 || height <= 0 || width > kMaximumSide || height > kMaximumSide)
        return nullptr;
    // The product is computed in size_t; calloc's zeroes make the bitmap start as fully
    // transparent black.
    auto* pixels = static_cast<std::uint32_t*>(std::calloc(static_cast<std::size_t>(width) * height, 4));
    if (pixels == nullptr)
        return nullptr;
    return new BitmapBlock{width, height, pixels};
}

void releaseBitmapBlock(BitmapBlock* block) {
    if (block == nullptr)
        return;
    std::free(block->pixels);
    delete block;
}

void blitBitmap(ShellDisplay& display, const BitmapBlock& block, Window window, const int* rectangles, int count) {
    DrawTarget target;
    if (!drawTarget(display, window, target))
        return;
    Display* x = display.x();
    if (XImage* image = imageOver(x, target.visual, target.depth, block)) {
        // The count is in ints, not rectangles: 9 ints give two rectangles and the last int is
        // never read.
        for (int i = 0; i + 4 <= count; i += 4) {
            int rx = rectangles[i], ry = rectangles[i + 1], rw = rectangles[i + 2], rh = rectangles[i + 3];
            if (clip(block, rx, ry, rw, rh))
                XPutImage(x, window, target.gc, image, rx, ry, rx, ry, static_cast<unsigned>(rw),
                          static_cast<unsigned>(rh));
        }
        destroyImageOver(image);
    }
    if (target.ownGc)
        XFreeGC(x, target.gc);
    // Xlib buffers requests, so without the flush the picture could wait until some later call
    // sends them.
    XFlush(x);
}

void blitBitmapWithAlpha(ShellDisplay& display, const BitmapBlock& block, Window window, int x, int y, int width,
                         int height) {
    DrawTarget target;
    if (!drawTarget(display, window, target) || !clip(block, x, y, width, height))
        return;
    Display* dpy = display.x();
    // By now width and height are the clipped size, so the window shrinks to what the bitmap can
    // fill. The resize is queued before the image, so a growing window already has its new area
    // when the pixels arrive.
    if (WindowRecord* record = display.record(window); record != nullptr &&
                                                       (record->width != width || record->height != height))
        XResizeWindow(dpy, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (XImage* image = imageOver(dpy, target.visual, target.depth, block)) {
        // Here x and y select the source only; the pixels land at the window's origin, unlike in
        // blitBitmap.
        XPutImage(dpy, window, target.gc, image, x, y, 0, 0, static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
        destroyImageOver(image);
    }
    if (target.ownGc)
        XFreeGC(dpy, target.gc);
    XFlush(dpy);
}

CursorSet::CursorSet(ShellDisplay& display) : mDisplay(display) {
    Display* x = display.x();
    mCross = XCreateFontCursor(x, XC_crosshair);
    mArrow = XCreateFontCursor(x, XC_left_ptr);
    const char none[1] = {0};
    Pixmap empty = XCreateBitmapFromData(x, display.root(), none, 1, 1);
    XColor black{};
    // The single zero bit serves as both shape and mask; a zero mask bit draws nothing, so the
    // colours are irrelevant.
    mBlank = XCreatePixmapCursor(x, empty, empty, &black, &black, 0, 0);
    XFreePixmap(x, empty);
}

CursorSet::~CursorSet() = default; // cursors end with the connection

void CursorSet::registerFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::uint8_t> bytes;
    if (file) {
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    CursorImage image;
    std::string error = file ? "" : "cannot be read";
    Cursor cursor = 0;
    if (file && bytes.size() > kMaximumCursorFile)
        error = "too large";
    else if (file && decodeCursorFile(bytes, image, error))
        cursor = cursorFromImage(mDisplay.x(), mDisplay.root(), image);
    // An empty error here means the file was decoded but no X cursor came of it.
    if (cursor == 0)
        base::core::standardErrorStream().writeLine(
            ("native-window-shell: cursor " + path + " not loaded: " + (error.empty() ? "no cursor" : error)).c_str());
    // Failures are stored as 0 too, so later files keep their numbers: the third file registered
    // has index 5 even if the first one failed. Windows are not updated here; that takes a later
    // select or show.
    mRegistered.push_back(cursor);
}

// The show count outranks the index. Negative indices fall under the arrow case, so the
// subtraction below cannot go negative. With two files registered, index 4 reads slot 1, while
// index 5 is past the end and gives the blank cursor.
Cursor CursorSet::current() const {
    if (mShowCount < 0)
        return mBlank;
    if (mIndex == 1)
        return mCross;
    if (mIndex < 3)
        return mArrow;
    const auto at = static_cast<std::size_t>(mIndex - 3);
    return at < mRegistered.size() && mRegistered[at] != 0 ? mRegistered[at] : mBlank;
}

// Only queues the request; applyToAll flushes once after its loop.
void CursorSet::applyTo(Window window) { XDefineCursor(mDisplay.x(), window, current()); }

void CursorSet::applyToAll() {
    mDisplay.forEachRecord([this](const WindowRecord& record) { applyTo(record.window); });
    XFlush(mDisplay.x());
}

void CursorSet::select(int index) {
    mIndex = index;
    applyToAll();
}

// Calls accumulate: after two hides the count is -2, one show leaves it at -1 and still hidden,
// and a second brings the pointer back.
void CursorSet::show(bool show) {
    mShowCount += show ? 1 : -1;
    applyToAll();
}

} // namespace window_shell
