/*
 * Creates, changes and destroys the shell's X windows and turns their X events into Java
 * callbacks. createShellWindow builds a WindowRecord, registers it with the display and gives Java
 * the X window id as its handle; functions that need the record find it again by that id and do
 * nothing once it is disposed. handleWindowEvent passes each event to a handler that compares it
 * with the record, updates the record and then calls Java. Requests to X are answered later by
 * events, so position, size and mapping change in the record when the answer arrives. The main X
 * connection, the JNIEnv and the key state are used without a lock, which ties this code to the
 * event thread.
 */
#include "native-window-shell/ShellWindow.h"

#include "native-window-shell/Clipboard.h"
#include "native-window-shell/DragAndDrop.h"
#include "native-window-shell/KeyTranslation.h"
#include "native-window-shell/ShellDisplay.h"
#include "native-window-shell/WindowSurfaces.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace window_shell {
namespace {

constexpr Time kDoubleClickTime = 500; // milliseconds, the usual desktop default
// Root pixels allowed on each axis between the two presses, inclusive: a shift of 4 still counts,
// 5 does not.
constexpr int kDoubleClickDistance = 4;

// Indexed by X keycode, which fits in one byte, and shared by the windows rather than kept per
// record: a key still held when the focus moves on reads as a repeat in the next window too.
std::bitset<256> gKeysDown; // for repeat detection: X sends repeats as presses without releases

// For callbacks without arguments. The exception is cleared at once so that the next JNI call of
// the handler is allowed.
void callVoid(ShellDisplay& display, WindowRecord& record, jmethodID method) {
    display.env()->CallVoidMethod(record.java, method);
    describeAndClear(display.env());
}

// Asks the window manager for a state change instead of writing the property, which the manager
// owns once the window is mapped. The message goes to the root window with the substructure masks
// because the manager listens there; its answer comes back as a property change to
// handleWmStateChange.
void sendWmState(ShellDisplay& display, Window window, long action, Atom first, Atom second) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = display.atoms().netWmState;
    event.xclient.format = 32;
    event.xclient.data.l[0] = action; // 0 remove, 1 add
    event.xclient.data.l[1] = static_cast<long>(first);
    event.xclient.data.l[2] = static_cast<long>(second);
    event.xclient.data.l[3] = 1;
    XSendEvent(display.x(), display.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

/// Without a window manager the shell places maximised and full-screen windows on their monitor itself.
void coverMonitor(ShellDisplay& display, WindowRecord& record) {
    // Only the first cover saves the bounds. An 800 by 600 window that is maximised and then made
    // full screen keeps 800 by 600 here; saving again would store the monitor's size and nothing
    // could restore the window.
    if (!record.hasSaved) {
        record.saved[0] = record.x;
        record.saved[1] = record.y;
        record.saved[2] = record.width;
        record.saved[3] = record.height;
        record.hasSaved = true;
    }
    int bounds[4];
    display.monitorBounds(record.x, record.y, record.width, record.height, bounds);
    XMoveResizeWindow(display.x(), record.window, bounds[0], bounds[1], static_cast<unsigned>(bounds[2]),
                      static_cast<unsigned>(bounds[3]));
}

// Clearing hasSaved makes a repeated call do nothing, which happens when setShellWindowState goes
// from full screen to normal without a window manager and calls this twice.
void restoreSaved(ShellDisplay& display, WindowRecord& record) {
    if (!record.hasSaved)
        return;
    // X rejects a width or height of zero, hence the minimum of 1.
    XMoveResizeWindow(display.x(), record.window, record.saved[0], record.saved[1],
                      static_cast<unsigned>(std::max(1, record.saved[2])),
                      static_cast<unsigned>(std::max(1, record.saved[3])));
    record.hasSaved = false;
}

/// The window manager's _NET_WM_STATE as maximised / hidden flags.
void readWmState(ShellDisplay& display, Window window, bool& maximised, bool& hidden, bool& fullScreen) {
    // Cleared first, so an absent property or a failed read means none of the states.
    maximised = hidden = fullScreen = false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display.x(), window, display.atoms().netWmState, 0, 64, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
        // Xlib hands out format 32 data as an array of long, 8 bytes each on 64-bit Linux,
        // although the protocol carries 32 bits. Atom is an unsigned long, so the elements line
        // up.
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        bool vertical = false, horizontal = false;
        for (unsigned long i = 0; i < count; ++i) {
            vertical |= atoms[i] == display.atoms().netWmStateMaxVert;
            horizontal |= atoms[i] == display.atoms().netWmStateMaxHorz;
            hidden |= atoms[i] == display.atoms().netWmStateHidden;
            fullScreen |= atoms[i] == display.atoms().netWmStateFullscreen;
        }
        // Both directions are needed: a window stretched along one axis only is not maximised.
        maximised = vertical && horizontal;
    }
    if (data != nullptr)
        XFree(data);
}

// X sends one event per exposed rectangle, with count telling how many follow. They are merged
// into one bounding box that Java gets at count 0. For 0,0 sized 10 by 10 and then 20,5 sized 10
// by 10, the right edge is 30 and the bottom 15, so Java repaints 0,0,30,15.
void handleExpose(ShellDisplay& display, WindowRecord& record, const XExposeEvent& e) {
    XRectangle& u = record.exposed;
    if (!record.exposePending) {
        u = {static_cast<short>(e.x), static_cast<short>(e.y), static_cast<unsigned short>(e.width),
             static_cast<unsigned short>(e.height)};
        record.exposePending = true;
    } else {
        const int left = std::min<int>(u.x, e.x), top = std::min<int>(u.y, e.y);
        const int right = std::max<int>(u.x + u.width, e.x + e.width);
        const int bottom = std::max<int>(u.y + u.height, e.y + e.height);
        u = {static_cast<short>(left), static_cast<short>(top), static_cast<unsigned short>(right - left),
             static_cast<unsigned short>(bottom - top)};
    }
    if (e.count > 0)
        return;
    // Cleared before the Java call, so an exposure handled by a nested event loop inside the
    // callback starts a new box.
    record.exposePending = false;
    if (u.width > 0 && u.height > 0) {
        // The short fields widen to int in the variadic call, which is what the four ints of the
        // Java descriptor need.
        display.env()->CallVoidMethod(record.java, javaCache().exposed, u.x, u.y, u.width, u.height);
        describeAndClear(display.env());
    }
}

void handleConfigure(ShellDisplay& display, WindowRecord& record, const XConfigureEvent& e) {
    int rootX = e.x, rootY = e.y;
    Window child = 0;
    // A synthetic event from the window manager already carries root coordinates. A real one is
    // relative to the parent, which may be the manager's frame, so the origin is translated to the
    // root.
    if (!e.send_event)
        XTranslateCoordinates(display.x(), record.window, display.root(), 0, 0, &rootX, &rootY, &child);
    JNIEnv* env = display.env();
    // The record starts with the requested bounds, so a window that X places as asked raises no
    // moved or resized callback. Position and size are compared apart, and each callback follows
    // only its own change.
    if (rootX != record.x || rootY != record.y) {
        record.x = rootX;
        record.y = rootY;
        env->CallVoidMethod(record.java, javaCache().moved, rootX, rootY);
        describeAndClear(env);
    }
    if (e.width != record.width || e.height != record.height) {
        record.width = e.width;
        record.height = e.height;
        env->CallVoidMethod(record.java, javaCache().resized, e.width, e.height);
        describeAndClear(env);
    }
}

void handleFocus(ShellDisplay& display, WindowRecord& record, const XFocusChangeEvent& e, bool in) {
    // Keyboard grabs and focus moving to a child window do not change which window is active, so
    // they are passed over. The last test drops repeats, so activated and deactivated alternate
    // for a window.
    if (e.mode == NotifyGrab || e.mode == NotifyUngrab || e.detail == NotifyInferior || record.active == in)
        return;
    record.active = in;
    callVoid(display, record, in ? javaCache().activated : javaCache().deactivated);
    // The clipboard is looked at only when focus is gained, and after the activated callback has
    // run.
    if (in && display.clipboard().takeChanged())
        display.clipboard().readIntoJava();
}

// setShellWindowState writes record.state before the manager answers, so an answer that matches
// raises no second callback; what remains are changes made by the user or the manager.
void handleWmStateChange(ShellDisplay& display, WindowRecord& record) {
    bool maximised = false, hidden = false, fullScreen = false;
    readWmState(display, record.window, maximised, hidden, fullScreen);
    // While the record says full screen, a property change alters nothing here; the state is left
    // through setShellWindowState.
    if (record.state == kFullScreen)
        return;
    // Hidden is tested first because a minimised window can keep its maximised atoms. When hidden
    // goes away and those atoms are still there, the next branch reports maximised rather than
    // restored.
    if (hidden) {
        if (record.state != kMinimised) {
            record.state = kMinimised;
            callVoid(display, record, javaCache().iconified);
        }
    } else if (maximised && record.state != kMaximised) {
        record.state = kMaximised;
        callVoid(display, record, javaCache().maximised);
    } else if (!maximised && record.state != kNormal) {
        record.state = kNormal;
        callVoid(display, record, javaCache().restored);
    }
}

/// Hands a press on a caption area or resize border of a titled window to the window manager; false when the
/// press is the application's.
bool startWindowManagerDrag(ShellDisplay& display, WindowRecord& record, const XButtonEvent& e) {
    // Without a window manager nobody would answer the move request, so the press has to go on to
    // Java.
    if (record.kind != kTitledWindow || e.button != Button1 || !display.hasWindowManager())
        return false;
    HitTestInput input;
    input.width = record.width;
    input.height = record.height;
    input.x = e.x;
    input.y = e.y;
    input.state = record.state;
    input.dpi = display.effectiveDpi();
    input.hints = record.hints;
    input.captionAreas = &record.captionAreas;
    // The edges count clockwise from the top-left corner, 0 to 7, and 8 moves the window. These
    // are the numbers of the _NET_WM_MOVERESIZE message, so they cannot be rearranged.
    long direction = -1;
    switch (hitTest(input)) {
    case HitArea::Client: return false;
    case HitArea::Caption: direction = 8; break;
    case HitArea::TopLeft: direction = 0; break;
    case HitArea::Top: direction = 1; break;
    case HitArea::TopRight: direction = 2; break;
    case HitArea::Right: direction = 3; break;
    case HitArea::BottomRight: direction = 4; break;
    case HitArea::Bottom: direction = 5; break;
    case HitArea::BottomLeft: direction = 6; break;
    case HitArea::Left: direction = 7; break;
    }
    // A button press gives this client an automatic pointer grab. It has to be released first, or
    // the manager could not take its own grab for the drag.
    XUngrabPointer(display.x(), e.time);
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = record.window;
    message.xclient.message_type = display.atoms().netWmMoveResize;
    message.xclient.format = 32;
    message.xclient.data.l[0] = e.x_root;
    message.xclient.data.l[1] = e.y_root;
    message.xclient.data.l[2] = direction;
    message.xclient.data.l[3] = 1;
    message.xclient.data.l[4] = 1;
    XSendEvent(display.x(), display.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
    return true;
}

/// X numbers the extra buttons 8 and 9; the application 4 and 5.
int applicationButton(unsigned xButton) {
    switch (xButton) {
    case Button1: return 1;
    case Button2: return 2;
    case Button3: return 3;
    case 8: return 4;
    case 9: return 5;
    // Zero means no button: the wheel buttons 4 to 7 and anything above 9.
    default: return 0;
    }
}

void handleButtonPress(ShellDisplay& display, WindowRecord& record, const XButtonEvent& e) {
    JNIEnv* env = display.env();
    const bool caps = (e.state & LockMask) != 0;
    // X reports wheel steps as presses of buttons 4 to 7: up, down, left, right. Button 5 gives
    // +120 vertically, and with Control the same +120 horizontally; 6 and 7 are horizontal with or
    // without Control.
    if (e.button >= 4 && e.button <= 7) {
        // One notch away from the user is -120, as the application expects; Control turns it horizontal.
        const bool vertical = e.button <= 5;
        const int delta = (e.button == 4 || e.button == 6) ? -120 : 120; // up and left are negative
        const int flags = modifierFlags(e.state);
        const bool horizontal = !vertical || (flags & kControl) != 0;
        env->CallVoidMethod(record.java, javaCache().mouseWheel, flags, caps, e.x, e.y, e.x_root, e.y_root, delta,
                            horizontal, JNI_FALSE);
        describeAndClear(env);
        return;
    }
    const int button = applicationButton(e.button);
    if (button == 0 || display.dragAndDrop().dragState() == 1)
        return;
    // A press handed to the window manager reaches neither Java nor the double-click fields below.
    if (startWindowManagerDrag(display, record, e))
        return;
    // The previous press must not itself be the second of a pair, so presses at 0, 200, 400 and
    // 600 ms in one place count as single, double, single, double. The history is kept per window,
    // and root coordinates keep the distance right when the window moves between the presses.
    const bool isDouble = !record.lastPressWasDouble && button == record.lastPressButton &&
                          e.time - record.lastPressTime <= kDoubleClickTime &&
                          std::abs(e.x_root - record.lastPressX) <= kDoubleClickDistance &&
                          std::abs(e.y_root - record.lastPressY) <= kDoubleClickDistance;
    record.lastPressWasDouble = isDouble;
    record.lastPressButton = button;
    record.lastPressTime = e.time;
    record.lastPressX = e.x_root;
    record.lastPressY = e.y_root;
    // The X state mask describes the moment before the event, so the bit of the pressed button is
    // added here; the release handler takes it away for the same reason.
    const int flags = modifierFlags(e.state) | modifierForButton(button);
    noteExtraButton(button, true);
    env->CallVoidMethod(record.java, javaCache().buttonPressed, flags, caps, button, e.x, e.y, e.x_root, e.y_root,
                        isDouble ? 1 : 0, JNI_FALSE);
    describeAndClear(env);
}

void handleButtonRelease(ShellDisplay& display, WindowRecord& record, const XButtonEvent& e) {
    const int button = applicationButton(e.button);
    // Runs before the range test, so that releases of buttons 4 and 5, which Java does not get,
    // are still recorded.
    noteExtraButton(button, false);
    if (button < 1 || button > 3)
        return; // extra-button releases are not reported
    const int flags = modifierFlags(e.state) & ~modifierForButton(button);
    JNIEnv* env = display.env();
    env->CallVoidMethod(record.java, javaCache().buttonReleased, flags, (e.state & LockMask) != 0, button, e.x, e.y,
                        e.x_root, e.y_root, 1, JNI_FALSE);
    describeAndClear(env);
}

// Serves enter, move and exit alike; the method id picks the callback. All three store the point,
// but only a move is dropped when the point is unchanged: after an enter at 5,5 a motion to 5,5 is
// silent and one to 6,5 is reported.
void handlePointerMove(ShellDisplay& display, WindowRecord& record, unsigned state, int x, int y, int rootX,
                       int rootY, jmethodID method) {
    if (method == javaCache().mouseMoved && x == record.pointerX && y == record.pointerY)
        return; // X follows its enter event with a motion to the same point: the enter reported it
    record.pointerX = x;
    record.pointerY = y;
    JNIEnv* env = display.env();
    env->CallVoidMethod(record.java, method, modifierFlags(state), (state & LockMask) != 0, x, y, rootX, rootY,
                        JNI_FALSE);
    describeAndClear(env);
}

// The state mask predates the event: pressing Shift arrives without the Shift bit and releasing it
// arrives with it. The key's own bit is therefore set or cleared by hand, and other keys leave the
// flags as they are.
int keyModifierFlags(unsigned state, KeySym keysym, bool down) {
    int flags = modifierFlags(state);
    auto apply = [&](int bit) { flags = down ? (flags | bit) : (flags & ~bit); };
    switch (keysym) {
    case XK_Shift_L: case XK_Shift_R: apply(kShift); break;
    case XK_Control_L: case XK_Control_R: apply(kControl); break;
    case XK_Alt_L: case XK_Meta_L: apply(kLeftAlt); break;
    case XK_Alt_R: case XK_ISO_Level3_Shift: apply(kRightAlt); break;
    default: break;
    }
    return flags;
}

void handleKey(ShellDisplay& display, WindowRecord& record, XKeyEvent& e, bool up) {
    char buffer[32];
    KeySym keysym = NoSymbol;
    // Only the keysym is used; the text in the buffer is ignored, as the character is derived from
    // the keysym further down.
    XLookupString(&e, buffer, sizeof buffer, &keysym, nullptr);
    // Index 0 is the keysym without Shift, so on a US layout Shift+1 still yields the key 1 for
    // the virtual key, while keysym holds the exclamation mark.
    const KeySym unshifted = XLookupKeysym(&e, 0);
    noteModifierKey(keysym, !up);
    // Has to be read before the bit is set below, or each press would look like a repeat. Both
    // steps come ahead of the early returns, so dead keys are tracked as well.
    const bool repeat = !up && e.keycode < gKeysDown.size() && gKeysDown.test(e.keycode);
    if (e.keycode < gKeysDown.size())
        gKeysDown.set(e.keycode, !up);
    if (isDeadKeysym(static_cast<std::uint32_t>(keysym)))
        return; // a dead key types nothing by itself
    std::uint32_t character = characterForKeysym(static_cast<std::uint32_t>(keysym));
    // Control together with Alt or AltGr is left out, since layouts use that combination to type
    // ordinary characters.
    const bool controlOnly = (e.state & ControlMask) && !(e.state & (Mod1Mask | Mod5Mask));
    // For Control+C, 0x63 becomes 0x03, which is below 32 and so raises no charTyped. A digit such
    // as 0x31 lies outside the range and stays as it is.
    if (controlOnly && character >= 0x40 && character < 0x80)
        character &= 0x1F; // Control with a letter types the control character, as on Windows
    if (character > 0xFFFF)
        return; // two UTF-16 units: no key event, as the application's keyboard model expects one
    const bool produces = character != 0 && character >= 32 && character != 127;
    const int flags = keyModifierFlags(e.state, keysym, !up);
    const bool caps = (e.state & LockMask) != 0;
    JNIEnv* env = display.env();
    const JavaCache& c = javaCache();
    // The character goes out before the key press that produced it, and a release sends none.
    // keyPressed gets the same fact again in its last argument.
    if (produces && !up) {
        env->CallVoidMethod(record.java, c.charTyped, flags, static_cast<jint>(character), 0);
        describeAndClear(env);
    }
    // The unshifted keysym comes first so that Shift does not change which key is reported; the
    // shifted one serves only when the first has no virtual key.
    int virtualKey = virtualKeyForKeysym(static_cast<std::uint32_t>(unshifted));
    if (virtualKey == 0)
        virtualKey = virtualKeyForKeysym(static_cast<std::uint32_t>(keysym));
    // Derived from the keycode alone, so it does not follow the active layout as virtualKey does
    // through the keysyms.
    const int physical = usVirtualKeyForKeycode(e.keycode);
    const int mapped = mappedCharacterForVirtualKey(virtualKey);
    if (up) {
        env->CallVoidMethod(record.java, c.keyReleased, flags, caps, virtualKey, keyCodeForVirtualKey(virtualKey),
                            keyCodeForVirtualKey(physical), mapped);
    } else {
        env->CallVoidMethod(record.java, c.keyPressed, flags, caps, virtualKey, keyCodeForVirtualKey(virtualKey),
                            keyCodeForVirtualKey(physical), mapped, repeat, produces);
    }
    describeAndClear(env);
}

} // namespace

// Returns the X window id as the Java handle, or 0 when no window was made. The window is not
// mapped yet; showShellWindow does that. The owner matters only for titled windows.
jlong createShellWindow(ShellDisplay& display, JNIEnv* env, jobject javaObject, int kind, Window owner, int x, int y,
                        int width, int height, bool maximise) {
    Display* dpy = display.x();
    const int screen = DefaultScreen(dpy);
    auto* record = new WindowRecord();
    record->kind = kind;
    // X refuses windows of zero size, so both sides are at least 1.
    record->width = std::max(1, width);
    record->height = std::max(1, height);
    record->x = x;
    record->y = y;
    record->depth = DefaultDepth(dpy, screen);
    record->visual = DefaultVisual(dpy, screen);
    XSetWindowAttributes attributes{};
    unsigned long mask = CWBackPixmap | CWBorderPixel | CWEventMask | CWBitGravity;
    // Without a background the server does not paint exposed areas before the application does,
    // and the gravity below keeps the old contents at the top left on a resize; together they
    // avoid flicker.
    attributes.background_pixmap = None;
    attributes.border_pixel = 0;
    attributes.bit_gravity = NorthWestGravity;
    attributes.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                            ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask |
                            FocusChangeMask | PropertyChangeMask;
    if (kind == kPopupWindow) {
        // A 32-bit visual gives popups an alpha channel. Where the screen has none, the default
        // depth and visual set above stay in use.
        XVisualInfo argb{};
        if (XMatchVisualInfo(dpy, screen, 32, TrueColor, &argb)) {
            record->depth = 32;
            record->visual = argb.visual;
            // A window whose visual differs from its parent's needs a colormap of that visual, and
            // an explicit border pixel as set above; otherwise X answers with a match error.
            record->colormap = XCreateColormap(dpy, display.root(), argb.visual, AllocNone);
            attributes.colormap = record->colormap;
            mask |= CWColormap;
        }
        // Keeps the window manager from framing, placing or focusing the popup.
        attributes.override_redirect = True;
        mask |= CWOverrideRedirect;
    }
    record->window = XCreateWindow(dpy, display.root(), x, y, static_cast<unsigned>(record->width),
                                   static_cast<unsigned>(record->height), 0, record->depth, InputOutput,
                                   record->visual, mask, &attributes);
    if (record->window == 0) {
        if (record->colormap != 0)
            XFreeColormap(dpy, record->colormap);
        delete record;
        return 0;
    }
    const ShellAtoms& a = display.atoms();
    // With this protocol announced, the manager sends a message on close instead of cutting the
    // connection, and handleWindowEvent turns it into closeRequest.
    Atom protocols[] = {a.wmDeleteWindow};
    XSetWMProtocols(dpy, record->window, protocols, 1);
    XClassHint classHint{const_cast<char*>("ostrel"), const_cast<char*>(kind == kTitledWindow ? "ostrel"
                                                                                              : "ostrelpopup")};
    XSetClassHint(dpy, record->window, &classHint);
    // Format 32 property data is passed as long values even where long has 64 bits, which is why
    // the values here are long rather than int.
    const long pid = getpid();
    XChangeProperty(dpy, record->window, a.netWmPid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    const long xdndVersion = 5;
    XChangeProperty(dpy, record->window, a.xdndAware, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&xdndVersion), 1);
    if (kind == kTitledWindow) {
        const long motif[5] = {2, 0, 0, 0, 0}; // decorations given, none: the application draws its frame
        XChangeProperty(dpy, record->window, a.motifWmHints, a.motifWmHints, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(motif), 5);
        if (owner != 0)
            XSetTransientForHint(dpy, record->window, owner);
    }
    record->gc = XCreateGC(dpy, record->window, 0, nullptr);
    // The local reference ends with this native call while events arrive later, so the record
    // keeps a global one until disposeShellWindow.
    record->java = env->NewGlobalRef(javaObject);
    display.addRecord(record);
    display.cursors().applyTo(record->window);
    env->CallVoidMethod(record->java, javaCache().interactionMode, JNI_FALSE);
    describeAndClear(env);
    // Has to follow addRecord, since setShellWindowState finds the record by window id, and it
    // calls Java through record->java.
    if (maximise && kind == kTitledWindow)
        setShellWindowState(display, record->window, kMaximised);
    XFlush(dpy);
    return static_cast<jlong>(record->window);
}

void disposeShellWindow(ShellDisplay& display, Window window) {
    WindowRecord* record = display.record(window);
    if (record == nullptr)
        return;
    // The record leaves the map first, so events still queued for this window find none. It is
    // deleted last because its reference, graphics context and colormap are released in between. A
    // second call for the same window returns above.
    display.removeRecord(window);
    display.dragAndDrop().forgetWindow(window);
    display.env()->DeleteGlobalRef(record->java);
    XFreeGC(display.x(), record->gc);
    XDestroyWindow(display.x(), window);
    if (record->colormap != 0)
        XFreeColormap(display.x(), record->colormap);
    delete record;
    XFlush(display.x());
}

void showShellWindow(ShellDisplay& display, Window window, bool activate) {
    WindowRecord* record = display.record(window);
    if (record == nullptr)
        return;
    if (activate && record->kind == kTitledWindow) {
        // X raises an error when focus is set on a window that is not viewable, so for an unmapped
        // window the wish is kept and carried out on MapNotify.
        if (record->mapped)
            XSetInputFocus(display.x(), window, RevertToParent, CurrentTime);
        else
            record->activateOnMap = true;
    }
    XMapRaised(display.x(), window);
    XFlush(display.x());
}

void hideShellWindow(ShellDisplay& display, Window window) {
    if (display.record(window) == nullptr)
        return;
    // The mapped flag and the hidden callback follow with UnmapNotify, not here.
    XUnmapWindow(display.x(), window);
    XFlush(display.x());
}

// The record is left alone: its bounds and the moved and resized callbacks follow when
// ConfigureNotify reports what X or the manager made of the request. Moving and resizing go out as
// one request, so no half-done step is shown.
void setShellWindowPos(ShellDisplay& display, Window window, int x, int y, int width, int height, bool move,
                       bool resize) {
    const auto w = static_cast<unsigned>(std::max(1, width));
    const auto h = static_cast<unsigned>(std::max(1, height));
    if (move && resize)
        XMoveResizeWindow(display.x(), window, x, y, w, h);
    else if (move)
        XMoveWindow(display.x(), window, x, y);
    else if (resize)
        XResizeWindow(display.x(), window, w, h);
    XFlush(display.x());
}

void raiseShellWindow(ShellDisplay& display, Window window, bool focus) {
    WindowRecord* record = display.record(window);
    if (record == nullptr)
        return;
    XRaiseWindow(display.x(), window);
    // Unlike showShellWindow, a focus wish for an unmapped window is dropped, not kept for later.
    if (focus && record->mapped)
        XSetInputFocus(display.x(), window, RevertToParent, CurrentTime);
    XFlush(display.x());
}

void setShellWindowTitle(ShellDisplay& display, Window window, const std::string& utf8) {
    if (display.record(window) == nullptr)
        return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    const int length = static_cast<int>(utf8.size());
    const ShellAtoms& a = display.atoms();
    // Managers that follow the extended hints read the first property, older ones fall back on
    // WM_NAME. The length counts bytes, not characters.
    XChangeProperty(display.x(), window, a.netWmName, a.utf8String, 8, PropModeReplace, bytes, length);
    XChangeProperty(display.x(), window, XA_WM_NAME, a.utf8String, 8, PropModeReplace, bytes, length);
    XFlush(display.x());
}

void setShellWindowSizeHints(ShellDisplay& display, Window window, int minWidth, int minHeight, int maxWidth,
                             int maxHeight) {
    WindowRecord* record = display.record(window);
    if (record == nullptr)
        return;
    // All four limits stay in the record, where the hit test and the maximise check use them; X is
    // told only the minimum.
    record->hints = {true, minWidth, minHeight, maxWidth, maxHeight};
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = PMinSize; // maximum sizes are the application's own business, as on Windows
    hints->min_width = std::max(0, minWidth);
    hints->min_height = std::max(0, minHeight);
    XSetWMNormalHints(display.x(), window, hints);
    XFree(hints);
}

// The new state is written first, so the manager's later answer finds it already in place. Java is
// told directly from here, without waiting for that answer.
void setShellWindowState(ShellDisplay& display, Window window, int state) {
    WindowRecord* record = display.record(window);
    if (record == nullptr)
        return;
    const int old = record->state;
    record->state = state;
    const bool managed = display.hasWindowManager();
    const ShellAtoms& a = display.atoms();
    // Full screen is taken off before the new state is applied, whatever that state is. Going to
    // maximised without a manager first returns to the saved bounds and then covers the monitor.
    if (old == kFullScreen && state != kFullScreen) {
        if (managed)
            sendWmState(display, window, 0, a.netWmStateFullscreen, None);
        else
            restoreSaved(display, *record);
    }
    switch (state) {
    case kNormal:
        if (managed)
            sendWmState(display, window, 0, a.netWmStateMaxVert, a.netWmStateMaxHorz);
        else
            restoreSaved(display, *record);
        // Mapping the window is how a client brings it back from the iconic state.
        if (old == kMinimised)
            XMapRaised(display.x(), window);
        callVoid(display, *record, javaCache().restored);
        break;
    case kMaximised:
        if (record->hints.refusesMaximise()) {
            record->state = old;
            break;
        }
        // Going from full screen to maximised raises no maximised callback.
        if (old != kFullScreen)
            callVoid(display, *record, javaCache().maximised);
        if (managed)
            sendWmState(display, window, 1, a.netWmStateMaxVert, a.netWmStateMaxHorz);
        else
            coverMonitor(display, *record);
        break;
    case kMinimised:
        // The state is already kMinimised, so the hidden atom that a manager sets afterwards does
        // not report iconified again.
        callVoid(display, *record, javaCache().iconified);
        XIconifyWindow(display.x(), window, DefaultScreen(display.x()));
        break;
    // Entering full screen raises no Java callback here.
    case kFullScreen:
        if (managed)
            sendWmState(display, window, 1, a.netWmStateFullscreen, None);
        else
            coverMonitor(display, *record);
        break;
    default:
        break;
    }
    XFlush(display.x());
}

void handleWindowEvent(ShellDisplay& display, WindowRecord& record, XEvent& event) {
    const JavaCache& c = javaCache();
    switch (event.type) {
    case Expose:
        handleExpose(display, record, event.xexpose);
        break;
    case ConfigureNotify:
        handleConfigure(display, record, event.xconfigure);
        break;
    case MapNotify:
        record.mapped = true;
        // Completes the activation that showShellWindow postponed; the flag is cleared first so
        // that a later mapping does not take the focus again.
        if (record.activateOnMap) {
            record.activateOnMap = false;
            XSetInputFocus(display.x(), record.window, RevertToParent, CurrentTime);
        }
        callVoid(display, record, c.shown);
        break;
    case UnmapNotify:
        record.mapped = false;
        callVoid(display, record, c.hidden);
        break;
    case FocusIn:
        handleFocus(display, record, event.xfocus, true);
        break;
    case FocusOut:
        handleFocus(display, record, event.xfocus, false);
        break;
    case PropertyNotify:
        // The event mask delivers changes of other properties as well, including those written by
        // this code; only the state matters here.
        if (event.xproperty.atom == display.atoms().netWmState)
            handleWmStateChange(display, record);
        break;
    case ClientMessage:
        if (event.xclient.message_type == display.atoms().wmProtocols &&
            static_cast<Atom>(event.xclient.data.l[0]) == display.atoms().wmDeleteWindow)
            callVoid(display, record, c.closeRequest); // the window stays until the application disposes it
        else
            display.dragAndDrop().handleClientMessage(record, event.xclient);
        break;
    case ButtonPress:
        handleButtonPress(display, record, event.xbutton);
        break;
    case ButtonRelease:
        handleButtonRelease(display, record, event.xbutton);
        break;
    case EnterNotify:
        // Grabs produce crossings although the pointer has not moved, so only normal ones count.
        // The tracking flag makes enter and exit alternate for Java.
        if (event.xcrossing.mode == NotifyNormal && !record.tracking) {
            record.tracking = true;
            const XCrossingEvent& e = event.xcrossing;
            handlePointerMove(display, record, e.state, e.x, e.y, e.x_root, e.y_root, c.mouseEnter);
        }
        break;
    case LeaveNotify:
        if (event.xcrossing.mode == NotifyNormal && record.tracking) {
            const XCrossingEvent& e = event.xcrossing;
            handlePointerMove(display, record, e.state, e.x, e.y, e.x_root, e.y_root, c.mouseExit);
            record.tracking = false;
        }
        break;
    case MotionNotify: {
        const XMotionEvent& e = event.xmotion;
        // A motion without a preceding enter, for instance after a crossing that was passed over,
        // is reported as the enter itself, so Java sees an enter before the first move.
        const bool first = !record.tracking;
        record.tracking = true;
        handlePointerMove(display, record, e.state, e.x, e.y, e.x_root, e.y_root, first ? c.mouseEnter : c.mouseMoved);
        break;
    }
    case KeyPress:
        handleKey(display, record, event.xkey, false);
        break;
    case KeyRelease:
        handleKey(display, record, event.xkey, true);
        break;
    default:
        break;
    }
}

} // namespace window_shell
