// JNI entry points of NativeWindowShell, Win32Display and Win32: initialisation, the event thread, Runnables,
// clipboard, drag-out, touch mode and the pass-through natives.

#include "native-window-shell/Clipboard.h"
#include "native-window-shell/DragAndDrop.h"
#include "native-window-shell/ShellDisplay.h"
#include "native-window-shell/ShellWindow.h"
#include "native-window-shell/WindowSurfaces.h"
#include "native-window-shell/jni/NativeNames.h"

#include <X11/Xlib.h>

#include <mutex>

using namespace window_shell;

namespace {

bool gUsePenAsMouse = false; // kept for the application; X delivers pens as pointer input already

/// The display for natives that need the event thread's connection; null before processEvents.
ShellDisplay* eventDisplay() { return ShellDisplay::current(); }

} // namespace

SHELL_NATIVE(void, NativeWindowShell, init)(JNIEnv* env, jclass) {
    XInitThreads();
    initJavaCache(env);
}

SHELL_NATIVE(jlong, Win32Display, create)(JNIEnv* env, jobject self) {
    return toHandle(ShellDisplay::create(env, self));
}

SHELL_NATIVE(void, Win32Display, processEvents)(JNIEnv* env, jobject self, jlong record) {
    if (auto* display = fromHandle<ShellDisplay>(record))
        display->processEvents(env, self);
    else
        throwError(env, "No display");
}

SHELL_NATIVE(void, Win32Display, waitForNativeThreadToBeInitialized)(JNIEnv* env, jclass, jlong record) {
    if (auto* display = fromHandle<ShellDisplay>(record))
        display->waitUntilInitialised();
    else
        throwError(env, "No display");
}

SHELL_NATIVE(void, Win32Display, asyncExecOnNativeEventThreadImpl)(JNIEnv* env, jclass, jobject runnable) {
    ShellDisplay* display = eventDisplay();
    if (runnable == nullptr || display == nullptr || !display->post(env, runnable))
        throwError(env, "Could not post async message to event loop thread");
}

SHELL_NATIVE(jint, Win32Display, GetSystemMetrics)(JNIEnv*, jclass, jint index) {
    ShellDisplay* display = eventDisplay();
    if (display == nullptr)
        return 0;
    std::lock_guard<std::mutex> lock(display->queryLock());
    Display* x = display->queryConnection();
    const int screen = DefaultScreen(x);
    switch (index) {
    case 0: case 78: return DisplayWidth(x, screen);   // screen and virtual screen width
    case 1: case 79: return DisplayHeight(x, screen);  // heights
    case 13: case 14: return 32;                       // cursor size
    case 36: case 37: case 68: case 69: return 4;      // double-click and drag distances
    case 43: return 5;                                 // mouse buttons
    case 75: return 1;                                 // wheel present
    case 80: return ScreenCount(x);                    // monitors (at least one per screen)
    default: return 0;                                 // touch, pen and the rest: none here
    }
}

SHELL_NATIVE(void, Win32Display, setCursorPos)(JNIEnv*, jclass, jint x, jint y) {
    if (ShellDisplay* display = eventDisplay()) {
        std::lock_guard<std::mutex> lock(display->queryLock());
        Display* q = display->queryConnection();
        XWarpPointer(q, None, DefaultRootWindow(q), 0, 0, 0, 0, x, y);
        XFlush(q);
    }
}

SHELL_NATIVE(void, Win32Display, callDwmFlush)(JNIEnv*, jclass) {
    if (ShellDisplay* display = eventDisplay()) {
        std::lock_guard<std::mutex> lock(display->queryLock());
        XSync(display->queryConnection(), False);
    }
}

SHELL_NATIVE(void, Win32Display, setUsePenAsMouseImpl)(JNIEnv*, jclass, jboolean use) { gUsePenAsMouse = use; }

SHELL_NATIVE(void, Win32Display, startDragAndDrop)(JNIEnv* env, jclass, jlong, jlong, jstring text, jstring files,
                                                    jboolean touch) {
    ShellDisplay* display = eventDisplay();
    if (display == nullptr)
        return;
    const std::u16string textUnits = toUtf16(env, text);
    const std::u16string fileUnits = toUtf16(env, files);
    display->dragAndDrop().startDrag(env, text != nullptr ? &textUnits : nullptr,
                                     files != nullptr ? &fileUnits : nullptr, touch);
}

SHELL_NATIVE(jboolean, Win32Display, openClipboard)(JNIEnv*, jclass, jlong) {
    ShellDisplay* display = eventDisplay();
    return display != nullptr && display->clipboard().open();
}

SHELL_NATIVE(jboolean, Win32Display, closeClipboard)(JNIEnv*, jclass) {
    ShellDisplay* display = eventDisplay();
    return display != nullptr && display->clipboard().close();
}

SHELL_NATIVE(jboolean, Win32Display, clearClipboard)(JNIEnv*, jclass) {
    ShellDisplay* display = eventDisplay();
    return display != nullptr && display->clipboard().clear();
}

SHELL_NATIVE(jboolean, Win32Display, copyTextToClipboard)(JNIEnv* env, jclass, jstring text) {
    ShellDisplay* display = eventDisplay();
    return display != nullptr && text != nullptr && display->clipboard().copyText(toUtf8(env, text));
}

SHELL_NATIVE(void, Win32Display, setClipboardToInternalFormat)(JNIEnv*, jclass) {
    if (ShellDisplay* display = eventDisplay())
        display->clipboard().setInternal();
}

// X11 has no touch interaction mode and no system touch keyboard to show.
SHELL_NATIVE(jboolean, Win32Display, userInteractionModeIsTouch)(JNIEnv*, jclass, jlong) { return JNI_FALSE; }
SHELL_NATIVE(void, Win32Display, showOnScreenKeyboard)(JNIEnv*, jclass) {}
SHELL_NATIVE(void, Win32Display, hideOnScreenKeyboard)(JNIEnv*, jclass) {}

SHELL_NATIVE(void, Win32Display, registerMouseCursorStyle)(JNIEnv* env, jclass, jlong, jstring path) {
    if (ShellDisplay* display = eventDisplay())
        display->cursors().registerFile(toUtf8(env, path));
}

SHELL_NATIVE(jint, Win32, GetLastError)(JNIEnv*, jclass) { return 0; }

// A window is its own drawing context on X: "device contexts" are window ids and need no release.
SHELL_NATIVE(jlong, Win32, GetDC)(JNIEnv*, jclass, jlong window) { return window; }
SHELL_NATIVE(void, Win32, ReleaseDC)(JNIEnv*, jclass, jlong, jlong) {}
SHELL_NATIVE(void, Win32, SwapBuffers)(JNIEnv*, jclass, jlong) {}

SHELL_NATIVE(jintArray, Win32, GetWindowRect)(JNIEnv* env, jclass, jlong window) {
    ShellDisplay* display = eventDisplay();
    if (display == nullptr || window == 0)
        return nullptr;
    jint rect[4];
    {
        std::lock_guard<std::mutex> lock(display->queryLock());
        Display* q = display->queryConnection();
        XWindowAttributes attributes{};
        Window child = 0;
        int x = 0, y = 0;
        if (!XGetWindowAttributes(q, static_cast<Window>(window), &attributes) ||
            !XTranslateCoordinates(q, static_cast<Window>(window), DefaultRootWindow(q), 0, 0, &x, &y, &child))
            return nullptr;
        rect[0] = x;
        rect[1] = y;
        rect[2] = attributes.width;
        rect[3] = attributes.height;
    }
    jintArray result = env->NewIntArray(4);
    if (result != nullptr)
        env->SetIntArrayRegion(result, 0, 4, rect);
    return result;
}
