/*
 * Holds the X connection, runs the event loop on one thread and connects it to Java. After create
 * has set up the connections, atoms and helpers, processEvents repeats pumpAndWait until the
 * connection is lost; each round alternates queued runnables with X events, which dispatch hands
 * to the clipboard, the screen report or the window's record. Other threads join in through post,
 * which fills a queue under a lock and writes to a pipe that the loop polls along with the X
 * socket. Nested loops can call pumpAndWait with a descriptor of their own. A few variables
 * outside the class complete X's modifier state.
 */
#include "native-window-shell/ShellDisplay.h"

#include "native-window-shell/Clipboard.h"
#include "native-window-shell/DragAndDrop.h"
#include "native-window-shell/KeyTranslation.h"
#include "native-window-shell/ShellWindow.h"
#include "native-window-shell/WindowSurfaces.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace window_shell {
namespace {

// Stays null until processEvents starts, so current() gives nothing between create and the loop.
ShellDisplay* gCurrent = nullptr;

// Modifier state X does not carry: which Alt key is down, and the two extra buttons.
bool gLeftAlt = false;
bool gRightAlt = false;
int gExtraButtons = 0;

// Replaces Xlib's default handler, which ends the process on a protocol error such as a request
// for a window that has just gone.
int ignoreXError(Display*, XErrorEvent*) { return 0; } // failures show in the calls' results

// Each name is paired with the address of its field, so one loop fills the structure. Passing
// False to XInternAtom creates atoms that do not exist yet.
void internAtoms(Display* x, ShellAtoms& a) {
    struct Name {
        const char* text;
        Atom* slot;
    };
    const Name names[] = {
        {"WM_PROTOCOLS", &a.wmProtocols}, {"WM_DELETE_WINDOW", &a.wmDeleteWindow}, {"_NET_WM_NAME", &a.netWmName},
        {"UTF8_STRING", &a.utf8String}, {"_MOTIF_WM_HINTS", &a.motifWmHints}, {"_NET_WM_STATE", &a.netWmState},
        {"_NET_WM_STATE_MAXIMIZED_VERT", &a.netWmStateMaxVert}, {"_NET_WM_STATE_MAXIMIZED_HORZ", &a.netWmStateMaxHorz},
        {"_NET_WM_STATE_FULLSCREEN", &a.netWmStateFullscreen}, {"_NET_WM_STATE_HIDDEN", &a.netWmStateHidden},
        {"_NET_WM_MOVERESIZE", &a.netWmMoveResize}, {"_NET_SUPPORTING_WM_CHECK", &a.netSupportingWmCheck},
        {"_NET_ACTIVE_WINDOW", &a.netActiveWindow}, {"_NET_WM_PID", &a.netWmPid}, {"CLIPBOARD", &a.clipboard},
        {"TARGETS", &a.targets}, {"TEXT", &a.text}, {"text/plain;charset=utf-8", &a.textPlainUtf8},
        {"text/uri-list", &a.uriList}, {"internalClipboardFormat", &a.internalFormat},
        {"OSTREL_SELECTION", &a.transfer}, {"INCR", &a.incr}, {"XdndAware", &a.xdndAware},
        {"XdndEnter", &a.xdndEnter}, {"XdndPosition", &a.xdndPosition}, {"XdndStatus", &a.xdndStatus},
        {"XdndLeave", &a.xdndLeave}, {"XdndDrop", &a.xdndDrop}, {"XdndFinished", &a.xdndFinished},
        {"XdndSelection", &a.xdndSelection}, {"XdndTypeList", &a.xdndTypeList},
        {"XdndActionCopy", &a.xdndActionCopy}, {"XdndActionMove", &a.xdndActionMove},
        {"XdndActionLink", &a.xdndActionLink}, {"XdndActionAsk", &a.xdndActionAsk},
        {"XdndActionPrivate", &a.xdndActionPrivate}, {"XdndActionList", &a.xdndActionList},
    };
    for (const Name& name : names)
        *name.slot = XInternAtom(x, name.text, False);
}

/// Xft.dpi from the resource database, as desktops publish their scaling; 96 when unset.
int readEffectiveDpi(Display* x) {
    // Xlib read this string when the connection was opened and owns it, so it must not be freed,
    // and later changes to the desktop's setting do not show here.
    const char* resources = XResourceManagerString(x);
    if (resources == nullptr)
        return 96;
    XrmInitialize();
    XrmDatabase database = XrmGetStringDatabase(resources);
    int dpi = 96;
    char* type = nullptr;
    XrmValue value{};
    if (database != nullptr && XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
        // The value points into the database, so it is parsed before the database is destroyed.
        // atoi gives 0 for text that is no number, which the range test rejects: "144" gives 144,
        // "abc" leaves 96.
        const int parsed = std::atoi(value.addr);
        if (parsed >= 24 && parsed <= 960)
            dpi = parsed;
    }
    if (database != nullptr)
        XrmDestroyDatabase(database);
    return dpi;
}

} // namespace

int modifierFlags(unsigned state) {
    int flags = 0;
    if (state & ShiftMask)
        flags |= kShift;
    if (state & ControlMask)
        flags |= kControl;
    // Mod1 does not tell the two Alt keys apart. It counts as left Alt unless the right one alone
    // is known to be down; with both down, both bits are set.
    const bool onlyRight = gRightAlt && !gLeftAlt;
    if ((state & Mod1Mask) && !onlyRight)
        flags |= kLeftAlt;
    // Mod5 usually carries AltGr, so it counts as right Alt even when no key press was noted.
    if (gRightAlt || (state & Mod5Mask))
        flags |= kRightAlt;
    if (state & Button1Mask)
        flags |= kLeftButton;
    if (state & Button2Mask)
        flags |= kMiddleButton;
    if (state & Button3Mask)
        flags |= kRightButton;
    return flags | gExtraButtons;
}

// Presses and releases must both be reported, since modifierFlags uses the remembered state until
// the next call. Other symbols change nothing.
void noteModifierKey(unsigned long keysym, bool down) {
    if (keysym == XK_Alt_L || keysym == XK_Meta_L)
        gLeftAlt = down;
    else if (keysym == XK_Alt_R || keysym == XK_ISO_Level3_Shift)
        gRightAlt = down;
}

void noteExtraButton(int button, bool down) {
    // Buttons 1 to 3 also yield a bit here but are ignored, as X's own state mask already carries
    // them.
    const int bit = modifierForButton(button);
    if (bit == kExtraButton1 || bit == kExtraButton2)
        gExtraButtons = down ? (gExtraButtons | bit) : (gExtraButtons & ~bit);
}

ShellDisplay* ShellDisplay::current() { return gCurrent; }

// Returns a fully set up display, or null after throwError when a connection or the pipe cannot be
// opened. The event loop is not started here; that takes a call to processEvents.
ShellDisplay* ShellDisplay::create(JNIEnv* env, jobject javaDisplay) {
    Display* x = XOpenDisplay(nullptr);
    // The second connection is tried only after the first succeeded, so a failure leaves at most x
    // to close.
    Display* query = x != nullptr ? XOpenDisplay(nullptr) : nullptr;
    if (x == nullptr || query == nullptr) {
        if (x != nullptr)
            XCloseDisplay(x);
        throwError(env, "Could not open the X display");
        return nullptr;
    }
    XSetErrorHandler(ignoreXError);
    auto* display = new ShellDisplay();
    display->mX = x;
    display->mQuery = query;
    display->mRoot = DefaultRootWindow(x);
    internAtoms(x, display->mAtoms);
    // Both ends are non-blocking: post must not stall on a full pipe while it holds the queue
    // lock, and the draining loop must stop once the pipe is empty.
    if (pipe2(display->mWake, O_CLOEXEC | O_NONBLOCK) != 0) {
        // The destructor closes both connections, which the object already holds by now.
        delete display;
        throwError(env, "Could not create the event thread's wake-up pipe");
        return nullptr;
    }
    int error = 0;
    // An event base of -1 marks the extension as absent; later code tests for that before it uses
    // the extension.
    if (!XRRQueryExtension(x, &display->mRandrEventBase, &error))
        display->mRandrEventBase = -1;
    if (!XFixesQueryExtension(x, &display->mFixesEventBase, &error))
        display->mFixesEventBase = -1;
    display->mEffectiveDpi = readEffectiveDpi(x);
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(x, True, &detectable); // repeats arrive as presses without releases
    // The helpers receive the display itself, so the connections, atoms and event bases are filled
    // in first.
    display->mClipboard = std::make_unique<Clipboard>(*display);
    display->mCursors = std::make_unique<CursorSet>(*display);
    display->mDragAndDrop = std::make_unique<DragAndDrop>(*display);
    display->reportScreens(env, javaDisplay);
    return display;
}

// The tests let this run on a partly built object, as when create fails to open the pipe.
ShellDisplay::~ShellDisplay() {
    for (int fd : mWake) {
        if (fd >= 0)
            close(fd);
    }
    if (mQuery != nullptr)
        XCloseDisplay(mQuery);
    if (mX != nullptr)
        XCloseDisplay(mX);
}

// Sends the complete list of screens between a begin and an end call, both at creation and on each
// screen change. JNI does not allow further method calls while an exception is pending, hence
// describeAndClear after each one.
void ShellDisplay::reportScreens(JNIEnv* env, jobject javaObject) {
    const JavaCache& c = javaCache();
    env->CallVoidMethod(javaObject, c.beginScreenEditing);
    describeAndClear(env);
    const double effective = mEffectiveDpi;
    int count = 0;
    XRRMonitorInfo* monitors = mRandrEventBase >= 0 ? XRRGetMonitors(mX, mRoot, True, &count) : nullptr;
    auto report = [&](bool primary, int left, int top, int width, int height, int widthMm) {
        // Pixels per inch from the physical width: 1920 pixels over 508 mm give 1920 * 25.4 / 508
        // = 96. A width of zero, as reported for unknown sizes, gives 96 instead of a division by
        // zero.
        const double raw = widthMm > 0 ? width * 25.4 / widthMm : 96.0;
        // Every screen gets the same effective value, and the last argument is its scale: 144
        // gives 1.5.
        env->CallVoidMethod(javaObject, c.addScreen, static_cast<jboolean>(primary), left, top, width, height,
                            effective, raw, effective / 96.0);
        describeAndClear(env);
    };
    if (monitors != nullptr && count > 0) {
        for (int i = 0; i < count; ++i) {
            const XRRMonitorInfo& m = monitors[i];
            // A sole monitor is reported as primary even when the server marks none.
            report(m.primary != 0 || count == 1, m.x, m.y, m.width, m.height, m.mwidth);
        }
    } else {
        // Without monitor information, the whole X screen stands in as one primary screen.
        const int screen = DefaultScreen(mX);
        report(true, 0, 0, DisplayWidth(mX, screen), DisplayHeight(mX, screen), DisplayWidthMM(mX, screen));
    }
    if (monitors != nullptr)
        XRRFreeMonitors(monitors);
    env->CallVoidMethod(javaObject, c.endScreenEditing);
    describeAndClear(env);
}

// Finds the monitor sharing the largest area with the rectangle and writes its x, y, width and
// height. The whole X screen is filled in first and remains when no monitors are listed.
void ShellDisplay::monitorBounds(int x, int y, int width, int height, int bounds[4]) {
    const int screen = DefaultScreen(mX);
    bounds[0] = 0;
    bounds[1] = 0;
    bounds[2] = DisplayWidth(mX, screen);
    bounds[3] = DisplayHeight(mX, screen);
    int count = 0;
    XRRMonitorInfo* monitors = mRandrEventBase >= 0 ? XRRGetMonitors(mX, mRoot, True, &count) : nullptr;
    // Starting below zero lets the first monitor win even without overlap, so a rectangle outside
    // them all still gets a monitor. On equal areas the earlier one stays.
    long best = -1;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        // For x = 1800 and width 400, a monitor spanning 0 to 1920 overlaps by 120 and one
        // spanning 1920 to 3840 by 280, so with equal heights the second wins. Negative overlaps
        // are cut to 0, or two of them would multiply to a positive area.
        const long w = std::max(0, std::min(x + width, m.x + m.width) - std::max(x, m.x));
        const long h = std::max(0, std::min(y + height, m.y + m.height) - std::max(y, m.y));
        if (w * h > best) {
            best = w * h;
            bounds[0] = m.x;
            bounds[1] = m.y;
            bounds[2] = m.width;
            bounds[3] = m.height;
        }
    }
    if (monitors != nullptr)
        XRRFreeMonitors(monitors);
}

// Looks for the root window property by which a window manager announces itself. The call succeeds
// for a missing property too, so the type and count are tested as well.
bool ShellDisplay::hasWindowManager() {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(mX, mRoot, mAtoms.netSupportingWmCheck, 0, 1, False, XA_WINDOW, &type,
                                          &format, &count, &after, &data) == Success &&
                       type == XA_WINDOW && count == 1;
    if (data != nullptr)
        XFree(data);
    return found;
}

void ShellDisplay::processEvents(JNIEnv* env, jobject javaDisplay) {
    // A JNIEnv is valid on its own thread only, so the methods that use mEnv have to run on the
    // thread that called processEvents.
    mEnv = env;
    mJavaDisplay = env->NewGlobalRef(javaDisplay);
    gCurrent = this;
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    // This tiny window is not mapped here; it serves as an address for clipboard owner notices and
    // selection requests.
    mMessageWindow = XCreateWindow(mX, mRoot, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                                   CWEventMask, &attributes);
    if (mFixesEventBase >= 0)
        XFixesSelectSelectionInput(mX, mMessageWindow, mAtoms.clipboard, XFixesSetSelectionOwnerNotifyMask);
    if (mRandrEventBase >= 0)
        XRRSelectInput(mX, mRoot, RRScreenChangeNotifyMask);
    XFlush(mX);
    {
        std::lock_guard<std::mutex> lock(mQueueLock);
        // Posting is opened before readiness is announced, so a thread released from
        // waitUntilInitialised can post at once.
        mAccepting = true;
    }
    {
        // Setting the flag under the lock keeps a waiter from missing the notification between its
        // test and its sleep.
        std::lock_guard<std::mutex> lock(mInitLock);
        mReady = true;
    }
    mInitialised.notify_all();
    while (!mLost)
        pumpAndWait(-1);
    // post reads the flag under this same lock, so no runnable is accepted once it is false.
    std::lock_guard<std::mutex> lock(mQueueLock);
    mAccepting = false;
}

// Returns at once if the loop is already running; the predicate also covers spurious wake-ups.
void ShellDisplay::waitUntilInitialised() {
    std::unique_lock<std::mutex> lock(mInitLock);
    mInitialised.wait(lock, [this] { return mReady; });
}

// May be called from other threads, with the caller's own env. False before the loop accepts work
// and after it has ended.
bool ShellDisplay::post(JNIEnv* env, jobject runnable) {
    std::lock_guard<std::mutex> lock(mQueueLock);
    if (!mAccepting)
        return false;
    // A local reference would not be valid on the event thread; runQueuedRunnables deletes this
    // global one after the run.
    mQueue.push_back(env->NewGlobalRef(runnable));
    const char byte = 1;
    return write(mWake[1], &byte, 1) == 1 || errno == EAGAIN; // a full pipe already wakes the loop
}

// The lock is released before each run, so a runnable can call post without deadlock. What it
// posts runs in this same call, as the loop goes on until the queue is empty.
void ShellDisplay::runQueuedRunnables() {
    for (;;) {
        jobject runnable = nullptr;
        {
            std::lock_guard<std::mutex> lock(mQueueLock);
            if (mQueue.empty())
                return;
            runnable = mQueue.front();
            mQueue.pop_front();
        }
        mEnv->CallVoidMethod(runnable, javaCache().runnableRun);
        describeAndClear(mEnv);
        mEnv->DeleteGlobalRef(runnable);
    }
}

void ShellDisplay::pump() {
    // XPending flushes before it looks, so the loop ends with everything sent. A flush also reads what has arrived
    // into Xlib's queue: one more after the loop took in an event that came meanwhile, and the loop then slept on a
    // socket with nothing left to read until some later event woke it.
    runQueuedRunnables();
    // The flag is tested each round because a handler may run a nested pumpAndWait that finds the
    // connection lost.
    while (!mLost && XPending(mX) > 0) {
        XEvent event;
        XNextEvent(mX, &event);
        dispatch(event);
        describeAndClear(mEnv);
        runQueuedRunnables();
    }
}

// True only when extraFd is ready. Handled events, a wake-up, a timeout and a lost connection all
// give false, so callers loop and check lost() themselves. A negative extraFd waits for X and the
// pipe alone.
bool ShellDisplay::pumpAndWait(int extraFd, int timeoutMs) {
    pump();
    if (mLost)
        return false;
    // Only an empty queue may wait on the socket: events Xlib has read already do not make it readable again.
    if (XQLength(mX) > 0)
        return false;
    pollfd fds[3] = {{ConnectionNumber(mX), POLLIN, 0}, {mWake[0], POLLIN, 0}, {extraFd, POLLIN, 0}};
    if (poll(fds, extraFd >= 0 ? 3 : 2, timeoutMs) <= 0)
        return false;
    if (fds[0].revents & (POLLHUP | POLLERR)) {
        mLost = true; // the server went away: the loop ends as on WM_QUIT
        return false;
    }
    if (fds[1].revents & POLLIN) {
        // The bytes are not a count of runnables, so the pipe is simply emptied. Anything queued
        // by then is run by the pump that opens the next call.
        char drain[64];
        while (read(mWake[0], drain, sizeof drain) > 0) {
        }
    }
    // Any event flag counts, including a hang-up without data, so that a reader such as
    // runFileDialog gets to see end of file.
    return extraFd >= 0 && fds[2].revents != 0;
}

// Waits for one selection answer without dispatching other window events, so no window handler
// runs in the middle of a transfer. On a timeout or a lost connection it returns false and leaves
// result untouched.
bool ShellDisplay::waitForSelection(Window requestor, XSelectionEvent& result, int timeoutMs) {
    // The steady clock keeps the limit independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        XEvent event;
        if (XCheckTypedWindowEvent(mX, requestor, SelectionNotify, &event)) {
            result = event.xselection;
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0 || mLost)
            return false;
        // Requests for our own selections must still be served meanwhile; everything else waits in the queue.
        while (XCheckTypedWindowEvent(mX, mMessageWindow, SelectionRequest, &event))
            mClipboard->handleRequest(event.xselectionrequest);
        pollfd fd{ConnectionNumber(mX), POLLIN, 0};
        // Sends the answers just given to other clients; unlike XPending, the check below does not
        // flush.
        XFlush(mX);
        if (XEventsQueued(mX, QueuedAfterReading) == 0)
            poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
    }
}

// Null for unregistered windows, which is how dispatch comes to ignore their events.
WindowRecord* ShellDisplay::record(Window window) const {
    const auto found = mRecords.find(window);
    return found == mRecords.end() ? nullptr : found->second;
}

// The map stores a plain pointer and takes no ownership: removeRecord frees nothing, and a record
// must be removed before it is destroyed, or dispatch would follow a dangling pointer.
void ShellDisplay::addRecord(WindowRecord* record) { mRecords[record->window] = record; }

void ShellDisplay::removeRecord(Window window) { mRecords.erase(window); }

// Extension events are numbered from a base learned at run time, so they cannot be case labels and
// are compared first.
void ShellDisplay::dispatch(XEvent& event) {
    if (mFixesEventBase >= 0 && event.type == mFixesEventBase + XFixesSelectionNotify) {
        mClipboard->ownerChanged();
        return;
    }
    if (mRandrEventBase >= 0 && event.type == mRandrEventBase + RRScreenChangeNotify) {
        // Refreshes the screen size that Xlib caches, which DisplayWidth and DisplayHeight return;
        // it has to precede the report.
        XRRUpdateConfiguration(&event);
        reportScreens(mEnv, mJavaDisplay);
        return;
    }
    switch (event.type) {
    case SelectionRequest:
        mClipboard->handleRequest(event.xselectionrequest);
        return;
    case SelectionClear:
        mClipboard->handleClear(event.xselectionclear);
        return;
    default:
        break;
    }
    // What remains belongs to a window; the lookup drops events for windows without a record.
    if (WindowRecord* window = record(event.xany.window))
        handleWindowEvent(*this, *window, event);
}

} // namespace window_shell
