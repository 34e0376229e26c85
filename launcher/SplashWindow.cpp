/*
 * Shows the splash picture in an X11 window that is served by a thread of its own.
 * startSplashThread loads the picture into a shared state, starts the thread and blocks on a
 * semaphore; the thread creates the windows, publishes the owner window's id and releases the
 * semaphore, then waits for events until the owner is closed or destroyed. The picture and the DPI
 * are written before the thread starts and only read by it, so they need no lock. The remaining
 * functions choose the picture's path, the DPI and the window size.
 */
#include "launcher/SplashWindow.h"

#include "launcher/LauncherError.h"
#include "launcher/LauncherOptions.h"
#include "launcher/SplashImage.h"

#include "base/core/Exception.h"
#include "base/core/InputStream.h"
#include "base/core/LocalFileSystem.h"
#include "base/core/Log.h"
#include "base/core/Path.h"
#include "base/core/Semaphore.h"
#include "base/core/SmartPtr.h"
#include "base/core/StringBuilder.h"
#include "base/core/Thread.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrender.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <string>

namespace launcher {

using namespace base::core;

namespace {

/// The longest variant name read from ".splash".
constexpr int kMaxVariantLength = 256;

/// What the main thread hands the splash thread and gets back from it.
struct SplashState {
    // Filled by startSplashThread before the thread starts.
    SplashImage mImage;
    uint32 mDpi = 96;
    // Stays 0 when no splash could be shown, which is also what startSplashThread then returns.
    std::atomic<uint64> mOwnerWindow{0};
    // Released once by the thread, on success and on failure alike.
    Semaphore mStarted;
};

SplashState& splashState() {
    static SplashState state;
    return state;
}

/// The connection of the splash thread, so the error handler can tell its errors from anyone else's.
std::atomic<Display*> gSplashDisplay{nullptr};
// Set before the splash thread starts, as onXError may run on that thread.
XErrorHandler gPreviousErrorHandler = nullptr;

/// The default handler ends the process on any protocol error; a window that the application destroyed first is no
/// reason for that. Errors of other connections go to the handler that was there before.
int onXError(Display* display, XErrorEvent* error) {
    if (display == gSplashDisplay.load()) {
        return 0;
    }
    return gPreviousErrorHandler != nullptr ? gPreviousErrorHandler(display, error) : 0;
}

bool hasCompositor(Display* display, int screen) {
    // A compositing manager owns this selection for its screen, for example "_NET_WM_CM_S0" for
    // screen 0.
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    const Atom selection = XInternAtom(display, name.c_str(), False);
    return XGetSelectionOwner(display, selection) != None;
}

bool findArgbVisual(Display* display, int screen, XVisualInfo& info) {
    if (!XMatchVisualInfo(display, screen, 32, TrueColor, &info)) {
        return false;
    }
    // A depth of 32 alone does not say that the extra 8 bits are alpha, so the Render extension is
    // asked for the visual's alpha mask.
    const XRenderPictFormat* format = XRenderFindVisualFormat(display, info.visual);
    return format != nullptr && format->type == PictTypeDirect && format->direct.alphaMask != 0;
}

// The picture's words are copied to the server unconverted, so the visual's masks must match the
// 0xRRGGBB layout exactly.
bool isPlainRgbVisual(const Visual* visual, int depth) {
    return depth == 24 && visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 && visual->blue_mask == 0xff;
}

/// The two windows of a shown splash, and the resources they use.
struct SplashWindows {
    // Closed by runSplashThread, not by the functions that use the other members.
    Display* mDisplay = nullptr;
    Window mOwner = 0;
    Window mSplash = 0;
    Pixmap mPicture = 0;
    // Stays 0 on the default visual, where no colormap is created.
    Colormap mColormap = 0;
};

/// Creates both windows and maps the splash; false (nothing left open but the display) when that cannot be done.
bool createSplashWindow(SplashWindows& windows, const SplashImage& image, uint32 dpi) {
    Display* display = windows.mDisplay;
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);

    XVisualInfo argb{};
    Visual* visual = DefaultVisual(display, screen);
    int depth = DefaultDepth(display, screen);
    // Without a compositor nobody blends the alpha, so a 32-bit visual is not even looked for.
    const bool useArgb = hasCompositor(display, screen) && findArgbVisual(display, screen, argb);
    if (useArgb) {
        visual = argb.visual;
        depth = argb.depth;
    } else if (!isPlainRgbVisual(visual, depth)) {
        standardOutputStream().writeLine("Splash: the display offers no 24-bit RGB visual");
        return false;
    }

    uint32 width = 0;
    uint32 height = 0;
    computeSplashSize(image.width(), image.height(), dpi, width, height);
    const SplashImage picture = image.scaled(width, height);
    // The sizes are read back because scaled raises a side of 0 to 1, and X refuses pixmaps and
    // windows with a side of 0.
    width = picture.width();
    height = picture.height();
    // Both halves are made signed before the subtraction, so a picture wider than the screen gets
    // a negative position instead of a wrapped one. A width of 300 on a 1920 screen gives 960 -
    // 150 = 810.
    const int x = static_cast<int>(DisplayWidth(display, screen)) / 2 - static_cast<int>(width / 2);
    const int y = static_cast<int>(DisplayHeight(display, screen)) / 2 - static_cast<int>(height / 2);

    // The pixmap becomes the window's background, so it must have the window's depth.
    windows.mPicture = XCreatePixmap(display, root, width, height, static_cast<unsigned>(depth));
    XImage* ximage = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                                  reinterpret_cast<char*>(const_cast<uint32*>(picture.pixels().data())), width,
                                  height, 32, 0);
    if (ximage == nullptr) {
        XFreePixmap(display, windows.mPicture);
        windows.mPicture = 0;
        return false;
    }
    GC gc = XCreateGC(display, windows.mPicture, 0, nullptr);
    XPutImage(display, windows.mPicture, gc, ximage, 0, 0, 0, 0, width, height);
    XFreeGC(display, gc);
    // XDestroyImage would otherwise free the vector's memory.
    ximage->data = nullptr; // the pixels belong to `picture`
    XDestroyImage(ximage);

    // The owner: never mapped; X has no 0 x 0 windows, so it is 1 x 1.
    XSetWindowAttributes ownerAttributes{};
    // This mask delivers the DestroyNotify that runSplashMessageLoop waits for when the
    // application destroys the owner.
    ownerAttributes.event_mask = StructureNotifyMask;
    windows.mOwner = XCreateWindow(display, root, 0, 0, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                                   CWEventMask, &ownerAttributes);
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, windows.mOwner, &deleteWindow, 1);

    XSetWindowAttributes attributes{};
    // The window manager leaves such a window alone: it gets no frame and keeps the position given
    // here.
    attributes.override_redirect = True;
    // The server paints the background itself whenever the window is exposed, so the message loop
    // handles no Expose events.
    attributes.background_pixmap = windows.mPicture;
    // A window whose depth differs from its parent's needs its own border pixel and colormap; with
    // the inherited ones XCreateWindow fails with BadMatch.
    attributes.border_pixel = 0;
    unsigned long mask = CWOverrideRedirect | CWBackPixmap | CWBorderPixel;
    if (useArgb) {
        windows.mColormap = XCreateColormap(display, root, visual, AllocNone);
        attributes.colormap = windows.mColormap;
        mask |= CWColormap;
    }
    windows.mSplash = XCreateWindow(display, root, x, y, width, height, 0, depth, InputOutput, visual, mask,
                                    &attributes);
    XStoreName(display, windows.mSplash, "Splash");
    XClassHint classHint{const_cast<char*>("OASplash"), const_cast<char*>("OASplash")};
    XSetClassHint(display, windows.mOwner, &classHint);
    XSetClassHint(display, windows.mSplash, &classHint);
    XSetTransientForHint(display, windows.mSplash, windows.mOwner);
    XMapWindow(display, windows.mSplash);
    XFlush(display);
    return true;
}

/// Waits for the application to close or destroy the owner window, then removes both windows.
void runSplashMessageLoop(SplashWindows& windows) {
    Display* display = windows.mDisplay;
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    bool ownerDestroyed = false;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        // WM_PROTOCOLS carries other requests too, so the first data word must also name
        // WM_DELETE_WINDOW.
        if (event.type == ClientMessage && event.xclient.window == windows.mOwner &&
            event.xclient.message_type == protocols && static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow) {
            break;
        }
        if (event.type == DestroyNotify && event.xdestroywindow.window == windows.mOwner) {
            ownerDestroyed = true;
            break;
        }
    }
    XDestroyWindow(display, windows.mSplash);
    // A destroyed owner's id is no longer valid, and destroying it again would raise an error.
    if (!ownerDestroyed) {
        XDestroyWindow(display, windows.mOwner);
    }
    XFreePixmap(display, windows.mPicture);
    if (windows.mColormap != 0) {
        XFreeColormap(display, windows.mColormap);
    }
    // Waits until the server has handled the requests above, so that their errors arrive while
    // onXError still knows this display and ignores them.
    XSync(display, False);
}

void runSplashThread() {
    SplashState& state = splashState();
    SplashWindows windows;
    windows.mDisplay = XOpenDisplay(nullptr);
    if (windows.mDisplay == nullptr) {
        standardOutputStream().writeLine("Splash: cannot open the X display");
        // Needed on this path too: startSplashThread would otherwise wait forever.
        state.mStarted.release(1);
        return;
    }
    gSplashDisplay.store(windows.mDisplay);
    const bool shown = createSplashWindow(windows, state.mImage, state.mDpi);
    if (shown) {
        // Stored before the release below, so the woken main thread reads the final id.
        state.mOwnerWindow.exchange(windows.mOwner);
    }
    state.mStarted.release(1);
    if (shown) {
        runSplashMessageLoop(windows);
    }
    // Cleared before the close, since a later connection could be allocated at the same address
    // and have its errors swallowed.
    gSplashDisplay.store(nullptr);
    XCloseDisplay(windows.mDisplay);
}

} // namespace

String resolveSplashImagePath(const String& perUserFolder) {
    const String defaultPath("/resources/splash-ostrel-suite.png");
    String variant;
    try {
        SmartPtr<InputStream> stream = LocalFileSystem::instance().createInputStream(
            LocalFileSystem::fromNativePath(perUserFolder) / Path(String(".splash")));
        try {
            // The first line is the variant: "beta" leads to "/resources/splash-ostrel-beta.png".
            variant = stream->readText('\n', kMaxVariantLength);
        } catch (...) {
            stream->close();
            throw;
        }
        stream->close();
    } catch (const Exception&) {
        return defaultPath;
    }
    // isSafeNameComponent accepts the empty name, so it is handled first; it would otherwise give
    // "splash-ostrel-.png".
    if (variant.isEmpty()) {
        return defaultPath;
    }
    if (!isSafeNameComponent(variant)) {
        standardOutputStream().writeLine(StringBuilder("Splash: ignoring the variant \"") << variant
                                                                                           << "\" of .splash");
        return defaultPath;
    }
    return String(StringBuilder("/resources/splash-ostrel-") << variant << ".png");
}

uint32 getPrimaryMonitorDpi() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return 96;
    }
    uint32 dpi = 96;
    // The string belongs to the display and is not freed here; it is null when no resources are
    // set.
    if (const char* resources = XResourceManagerString(display)) {
        XrmInitialize();
        XrmDatabase database = XrmGetStringDatabase(resources);
        char* type = nullptr;
        XrmValue value{};
        if (database != nullptr && XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) &&
            value.addr != nullptr) {
            // The value points into the database, so it is used before XrmDestroyDatabase.
            const std::string text(value.addr);
            double parsed = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
            // Text after the number is ignored, and a value outside 24 to 960, or not a number,
            // keeps 96. "143.6" gives 144.
            if (error == std::errc() && parsed >= 24 && parsed <= 960) {
                dpi = static_cast<uint32>(std::lround(parsed));
            }
        }
        if (database != nullptr) {
            XrmDestroyDatabase(database);
        }
    }
    XCloseDisplay(display);
    return dpi;
}

void computeSplashSize(uint32 imageWidth, uint32 imageHeight, uint32 dpi, uint32& width, uint32& height) {
    // Multiplying first keeps the precision: 101 * 96 / 192 is 50, while 96 / 192 alone would be
    // 0. For sides up to 16384 and 960 DPI the product is under 16 million and cannot overflow.
    width = imageWidth * dpi / kSplashReferenceDpi;
    height = imageHeight * dpi / kSplashReferenceDpi;
}

uint64 startSplashThread(const String& imagePath, uint32 dpi) {
    SplashState& state = splashState();
    if (!state.mImage.loadPng(imagePath)) {
        showErrorBox(String("Error"), String("Could not load splash screen image."));
        return 0;
    }
    state.mDpi = dpi;
    // Installed once: a second call would return onXError itself as the previous handler, and it
    // would then call itself without end.
    if (gPreviousErrorHandler == nullptr) {
        gPreviousErrorHandler = XSetErrorHandler(onXError);
    }
    // Kept for the life of the process and never joined: an application that ends without closing the splash
    // must not wait for it at exit.
    static SmartPtr<Thread>* thread = new SmartPtr<Thread>(new LambdaThread(runSplashThread, String("Splash"), 4));
    (*thread)->start();
    // Returns once the windows exist or the thread has given up.
    state.mStarted.acquire();
    return state.mOwnerWindow.load();
}

} // namespace launcher
