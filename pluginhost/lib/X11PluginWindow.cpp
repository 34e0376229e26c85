/*
 * Gives each plug-in editor a top-level X11 window and turns the events of that window into calls
 * on its plug-in instance. The factory opens one connection on first use, and the connection
 * registers itself with the host as an event source. dispatchEvents() matches events to windows by
 * handle and passes them on. Windows enter the connection's map when built and leave it when
 * destroyed, so the connection must outlive them. Geometry is compared with the last reported
 * values, which both host calls and events update.
 */
#include "pluginhost/lib/X11PluginWindow.h"

#include "base/core/Clock.h"
#include "base/core/Log.h"
#include "base/core/Monitor.h"
#include "dpi-hook/DpiHook.h"
#include "pluginhost/lib/PluginException.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <string>

namespace engine {

namespace {

Atom atom(Display* display, const char* name) {
    return XInternAtom(display, name, False);
}

/// Xlib's own handler ends the process on any protocol error, also one of a plug-in's requests on its own
/// connection (a GL view drawing into a window of another depth): such an error is logged and the host goes on.
int logXError(Display* display, XErrorEvent* error) {
    // A view that keeps failing would fill the log: the first ones tell what happens.
    constexpr int kLoggedErrors = 20;
    // Counts for the whole process, as Xlib has one error handler for all connections: errors 1 to
    // 20 are logged, the 20th with the closing note, and from the 21st on the handler returns at
    // once.
    static int errors = 0;
    if (++errors > kLoggedErrors) {
        return 0;
    }
    char text[256] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    base::core::standardErrorStream().writeLine(base::core::String(
        "X error of request " + std::to_string(error->request_code) + "." + std::to_string(error->minor_code) + ": " +
        text + (errors == kLoggedErrors ? " (further X errors are not logged)" : "")));
    return 0;
}

} // namespace

bool x11DisplayAvailable() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    XCloseDisplay(display);
    return true;
}

X11Connection::X11Connection(PluginHost& host) : mHost(host), mDisplay(XOpenDisplay(nullptr)) {
    XSetErrorHandler(logXError);
    if (mDisplay == nullptr) {
        throw PluginException(base::core::String("Could not open the X display for the plug-in editor"));
    }
    // Registered last: when the constructor throws, the destructor does not run, so an earlier
    // registration would leave the host with a dangling pointer.
    mHost.addEventSource(this);
}

X11Connection::~X11Connection() {
    mHost.removeEventSource(this);
    XCloseDisplay(mDisplay);
}

int X11Connection::fileDescriptor() const {
    return ConnectionNumber(mDisplay);
}

void X11Connection::add(X11PluginWindow& window) {
    mWindows[window.getHandle()] = &window;
}

void X11Connection::remove(X11PluginWindow& window) {
    mWindows.erase(window.getHandle());
}

void X11Connection::dispatchEvents() {
    // Empties the queue completely: events Xlib has already read from the socket sit in memory and
    // no longer make the descriptor readable.
    while (XPending(mDisplay) > 0) {
        XEvent event;
        XNextEvent(mDisplay, &event);
        handle(event);
    }
}

void X11Connection::handle(XEvent& event) {
    // Look the window up per event: handling one may close (and delete) it.
    const auto found = mWindows.find(event.xany.window);
    if (found == mWindows.end()) {
        return;
    }
    // This reference may dangle once a handler has returned, so nothing after the switch may use
    // it.
    X11PluginWindow& window = *found->second;
    switch (event.type) {
    case ConfigureNotify:
        window.configured();
        break;
    case ClientMessage:
        if (static_cast<Atom>(event.xclient.data.l[0]) == atom(mDisplay, "WM_DELETE_WINDOW")) {
            window.closeRequested();
        }
        break;
    case FocusIn:
        // Focus changes caused by a keyboard grab starting or ending carry other modes and are
        // left out.
        if (event.xfocus.mode == NotifyNormal) {
            window.focused();
        }
        break;
    case KeyPress:
    case KeyRelease:
        window.key(event);
        break;
    default:
        break;
    }
}

X11PluginWindow::X11PluginWindow(X11Connection& connection, PluginHost& host, PluginInstance& instance,
                                 WindowHandle parent, int32 width, int32 height, int32 x, int32 y, bool unowned,
                                 bool resizable)
    : PluginWindow(host, instance, parent, width, height, x, y), mConnection(connection), mResizable(resizable) {
    Display* display = mConnection.display();
    XSetWindowAttributes attributes{};
    attributes.background_pixel = 0xC0C0C0; // light grey behind the plug-in's view
    attributes.event_mask = StructureNotifyMask | FocusChangeMask | KeyPressMask | KeyReleaseMask;
    mWindow = XCreateWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWBackPixel | CWEventMask, &attributes);
    if (!unowned && parent != 0) {
        XSetTransientForHint(display, mWindow, parent);
    }
    // Without this protocol a window manager typically closes a window by killing its client
    // connection, which all editors share; with it, handle() gets a ClientMessage.
    Atom protocols[] = {atom(display, "WM_DELETE_WINDOW")};
    XSetWMProtocols(display, mWindow, protocols, 1);
    applySizeHints(width, height);
    // Starts from the requested geometry, so the first configure event reports something only if
    // the window manager chose differently.
    mReportedX = x;
    mReportedY = y;
    mReportedWidth = width;
    mReportedHeight = height;
    mConnection.add(*this);
    // Waits until the server has handled the creation, so that the window id is valid for requests
    // arriving over another connection.
    XSync(display, False);
}

X11PluginWindow::~X11PluginWindow() {
    // Removed before the destroy request, so events still in the queue find no map entry for this
    // object.
    mConnection.remove(*this);
    XDestroyWindow(mConnection.display(), mWindow);
    XFlush(mConnection.display());
}

void X11PluginWindow::applySizeHints(int32 width, int32 height) {
    XSizeHints hints{};
    hints.flags = PPosition | PSize | PMinSize;
    hints.min_width = 10;
    hints.min_height = 10;
    // A fixed window gets equal limits: 400 by 300 becomes both minimum and maximum, so setSize()
    // has to renew the hints before resizing. A resizable one may range from 10 to 16000 in both
    // directions.
    if (!mResizable) {
        hints.flags |= PMaxSize;
        hints.min_width = hints.max_width = width;
        hints.min_height = hints.max_height = height;
    } else {
        hints.flags |= PMaxSize;
        hints.max_width = hints.max_height = 16000;
    }
    XSetWMNormalHints(mConnection.display(), mWindow, &hints);
}

void X11PluginWindow::hide() {
    XUnmapWindow(mConnection.display(), mWindow);
    XFlush(mConnection.display());
    // Zero is the hidden mark that isHidden() tests, and it also makes focused() ignore focus
    // events.
    mShownAt = 0;
}

void X11PluginWindow::show() {
    mShownAt = base::core::currentTimeMillis();
    XMapWindow(mConnection.display(), mWindow);
    XSync(mConnection.display(), False);
}

void X11PluginWindow::setTitle(const base::core::String& title) {
    Display* display = mConnection.display();
    const std::string text = title.toStdString();
    // WM_NAME serves older window managers; _NET_WM_NAME carries the title as UTF-8, with its
    // length in bytes and no terminating zero.
    XStoreName(display, mWindow, text.c_str());
    XChangeProperty(display, mWindow, atom(display, "_NET_WM_NAME"), atom(display, "UTF8_STRING"), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
    XFlush(display);
}

void X11PluginWindow::fitOnScreen() {
    Display* display = mConnection.display();
    int32 x = 0;
    int32 y = 0;
    getPosition(x, y);
    base::core::Rect rect{x, y, x + mWidth, y + mHeight};
    const base::core::Rect screen{0, 0, DisplayWidth(display, DefaultScreen(display)),
                                  DisplayHeight(display, DefaultScreen(display))};
    const base::core::Rect fitted = base::core::fitRectToWorkArea(rect, screen);
    if (fitted.left != x || fitted.top != y) {
        XMoveWindow(display, mWindow, fitted.left, fitted.top);
    }
}

void X11PluginWindow::setPosition(int32 x, int32 y) {
    XMoveWindow(mConnection.display(), mWindow, x, y);
    mX = x;
    mY = y;
    fitOnScreen();
    XSync(mConnection.display(), False);
    configured();
}

float X11PluginWindow::getDpiScale() const {
    // 96 DPI gives 1.0 and 144 gives 1.5.
    return static_cast<float>(getDPIForWindow(reinterpret_cast<HWND>(getHandle()))) / 96.0f;
}

void X11PluginWindow::getPosition(int32& x, int32& y) const {
    Display* display = mConnection.display();
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    // Translating the window's own origin gives root coordinates even when a window manager has
    // put the window inside a frame, where its attributes would be relative to that frame.
    if (XTranslateCoordinates(display, mWindow, DefaultRootWindow(display), 0, 0, &rootX, &rootY, &child)) {
        x = rootX;
        y = rootY;
    } else {
        x = 0;
        y = 0;
    }
}

void X11PluginWindow::setSize(int32 width, int32 height) {
    applySizeHints(width, height);
    XResizeWindow(mConnection.display(), mWindow, static_cast<unsigned>(width), static_cast<unsigned>(height));
    fitOnScreen();
    XSync(mConnection.display(), False);
    configured();
}

void X11PluginWindow::configured() {
    Display* display = mConnection.display();
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, mWindow, &attributes)) {
        return;
    }
    int32 x = 0;
    int32 y = 0;
    getPosition(x, y);
    const bool moved = x != mReportedX || y != mReportedY;
    const bool sized = attributes.width != mReportedWidth || attributes.height != mReportedHeight;
    // Recorded before the instance is called, so that a nested configured() compares against the
    // new geometry.
    mReportedX = x;
    mReportedY = y;
    mReportedWidth = attributes.width;
    mReportedHeight = attributes.height;
    if (sized && mResizable) {
        int32 width = attributes.width;
        int32 height = attributes.height;
        // The check can adjust both values: if 500 by 300 comes back as 480 by 300, the instance
        // is told 480 and the window is resized to match. Storing 480 as reported keeps the
        // resulting configure event from being reported again. While the host itself is resizing,
        // the check is skipped.
        if (!instance().isResizingByHost() && !instance().checkEditorSizeConstraint(width, height)) {
            return;
        }
        instance().windowMoved(x, y);
        instance().windowSized(width, height);
        if (width != attributes.width || height != attributes.height) {
            mWidth = width;
            mHeight = height;
            mReportedWidth = width;
            mReportedHeight = height;
            XResizeWindow(display, mWindow, static_cast<unsigned>(width), static_cast<unsigned>(height));
        }
    } else if (moved) {
        instance().windowMoved(x, y);
    }
}

void X11PluginWindow::closeRequested() {
    instance().closeEditorByUser(); // deletes this window
}

void X11PluginWindow::focused() {
    // Focus 300 ms after show() is taken as a result of showing the window, focus after 600 ms as
    // the user's action.
    if (mShownAt != 0 && base::core::currentTimeMillis() - mShownAt > 500) {
        instance().windowRaisedByUser();
    }
}

bool X11PluginWindow::key(XEvent& event) {
    KeySym symbol = 0;
    char text[8] = {};
    const int length = XLookupString(&event.xkey, text, sizeof text, &symbol, nullptr);
    const bool capsLock = (event.xkey.state & LockMask) != 0;
    if ((symbol == XK_space || capsLock) && mParent != 0) {
        // The transport key, and every key while Caps Lock is on, belong to the application.
        event.xkey.window = mParent;
        // An empty mask sends the event to the client that created the parent window, whatever
        // events that client selected.
        XSendEvent(mConnection.display(), mParent, True, NoEventMask, &event);
        XFlush(mConnection.display());
        return true;
    }
    // Keys that yield no single byte, such as F1, pass 0 and are told apart by their key symbol;
    // the unsigned cast keeps byte 0xE9 at 233 instead of a negative number.
    const int32 character = length == 1 ? static_cast<unsigned char>(text[0]) : 0;
    int32 modifiers = 0;
    // Shift, Control and Mod1 become the values 1, 2 and 8, so Control with Shift gives 3.
    modifiers |= (event.xkey.state & ShiftMask) ? 1 : 0;
    modifiers |= (event.xkey.state & ControlMask) ? 2 : 0;
    modifiers |= (event.xkey.state & Mod1Mask) ? 8 : 0;
    PluginCallScope call(instance());
    if (event.type == KeyPress) {
        instance().editorKeyDown(character, static_cast<int32>(symbol), modifiers);
    } else {
        instance().editorKeyUp(character, static_cast<int32>(symbol), modifiers);
    }
    return false;
}

X11PluginWindowFactory::~X11PluginWindowFactory() = default;

std::unique_ptr<PluginWindow> X11PluginWindowFactory::createWindow(PluginHost& host, PluginInstance& instance,
                                                                   WindowHandle parent, int32 width, int32 height,
                                                                   int32 x, int32 y, bool unowned, bool resizable) {
    // The windows keep a reference to this connection, so the factory must outlive them. If
    // opening fails, the pointer stays empty and the next call tries again.
    if (!mConnection) {
        mConnection = std::make_unique<X11Connection>(host);
    }
    return std::make_unique<X11PluginWindow>(*mConnection, host, instance, parent, width, height, x, y, unowned,
                                             resizable);
}

} // namespace engine
