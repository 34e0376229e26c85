// JNI entry points of Win32WindowHandle, Win32TitledWindowHandle and Win32PopupWindowHandle. All run on the event
// thread; a handle that is not one of our windows does nothing.

#include "native-window-shell/ShellDisplay.h"
#include "native-window-shell/ShellWindow.h"
#include "native-window-shell/WindowSurfaces.h"
#include "native-window-shell/jni/NativeNames.h"

using namespace window_shell;

namespace {

Window xWindow(jlong handle) { return static_cast<Window>(handle); }

WindowRecord* recordOf(jlong handle) {
    ShellDisplay* display = ShellDisplay::current();
    return display != nullptr ? display->record(xWindow(handle)) : nullptr;
}

} // namespace

SHELL_NATIVE(jlong, Win32TitledWindowHandle, create)(JNIEnv* env, jobject self, jlong, jobject owner, jint x, jint y,
                                                      jint width, jint height, jlong, jboolean maximise, jboolean) {
    ShellDisplay* display = ShellDisplay::current();
    if (display == nullptr)
        return 0;
    const Window ownerWindow = owner != nullptr
                                   ? static_cast<Window>(env->GetLongField(owner, javaCache().windowId))
                                   : 0;
    return createShellWindow(*display, env, self, kTitledWindow, ownerWindow, x, y, width, height, maximise);
}

SHELL_NATIVE(jlong, Win32PopupWindowHandle, create)(JNIEnv* env, jobject self, jlong, jint x, jint y, jint width,
                                                     jint height, jlong, jlong, jboolean) {
    ShellDisplay* display = ShellDisplay::current();
    if (display == nullptr)
        return 0;
    return createShellWindow(*display, env, self, kPopupWindow, 0, x, y, width, height, false);
}

SHELL_NATIVE(void, Win32WindowHandle, show)(JNIEnv*, jclass, jlong window, jboolean activate) {
    if (ShellDisplay* display = ShellDisplay::current())
        showShellWindow(*display, xWindow(window), activate);
}

SHELL_NATIVE(void, Win32WindowHandle, hide)(JNIEnv*, jclass, jlong window) {
    if (ShellDisplay* display = ShellDisplay::current())
        hideShellWindow(*display, xWindow(window));
}

SHELL_NATIVE(void, Win32WindowHandle, dispose)(JNIEnv*, jclass, jlong window) {
    if (ShellDisplay* display = ShellDisplay::current())
        disposeShellWindow(*display, xWindow(window));
}

SHELL_NATIVE(void, Win32WindowHandle, setWindowPos)(JNIEnv*, jclass, jlong window, jint x, jint y, jint width,
                                                     jint height, jboolean move, jboolean resize) {
    ShellDisplay* display = ShellDisplay::current();
    if (display != nullptr && recordOf(window) != nullptr)
        setShellWindowPos(*display, xWindow(window), x, y, width, height, move, resize);
}

SHELL_NATIVE(void, Win32WindowHandle, setCursor)(JNIEnv*, jclass, jlong, jint index) {
    if (ShellDisplay* display = ShellDisplay::current())
        display->cursors().select(index);
}

SHELL_NATIVE(void, Win32WindowHandle, showCursor)(JNIEnv*, jclass, jlong, jboolean show) {
    if (ShellDisplay* display = ShellDisplay::current())
        display->cursors().show(show);
}

SHELL_NATIVE(void, Win32TitledWindowHandle, bringToFront)(JNIEnv*, jclass, jlong window) {
    if (ShellDisplay* display = ShellDisplay::current())
        raiseShellWindow(*display, xWindow(window), false);
}

SHELL_NATIVE(void, Win32TitledWindowHandle, activate)(JNIEnv*, jclass, jlong window) {
    if (ShellDisplay* display = ShellDisplay::current())
        raiseShellWindow(*display, xWindow(window), true);
}

SHELL_NATIVE(void, Win32TitledWindowHandle, changeTitle)(JNIEnv* env, jclass, jlong window, jstring title) {
    if (ShellDisplay* display = ShellDisplay::current())
        setShellWindowTitle(*display, xWindow(window), toUtf8(env, title));
}

SHELL_NATIVE(void, Win32TitledWindowHandle, setWindowState)(JNIEnv*, jclass, jlong window, jint state) {
    if (ShellDisplay* display = ShellDisplay::current())
        setShellWindowState(*display, xWindow(window), state);
}

SHELL_NATIVE(void, Win32TitledWindowHandle, setSizeHints)(JNIEnv*, jclass, jlong window, jint minWidth,
                                                           jint minHeight, jint maxWidth, jint maxHeight) {
    if (ShellDisplay* display = ShellDisplay::current())
        setShellWindowSizeHints(*display, xWindow(window), minWidth, minHeight, maxWidth, maxHeight);
}

SHELL_NATIVE(jboolean, Win32TitledWindowHandle, IsIconic)(JNIEnv*, jclass, jlong window) {
    const WindowRecord* record = recordOf(window);
    return record != nullptr && record->state == kMinimised;
}

SHELL_NATIVE(jboolean, Win32TitledWindowHandle, IsZoomed)(JNIEnv*, jclass, jlong window) {
    const WindowRecord* record = recordOf(window);
    return record != nullptr && record->state == kMaximised;
}

SHELL_NATIVE(void, Win32TitledWindowHandle, addOrRemoveCaptionArea)(JNIEnv*, jclass, jlong window, jboolean remove,
                                                                     jint id, jint x, jint y, jint width,
                                                                     jint height) {
    if (WindowRecord* record = recordOf(window))
        addOrRemoveCaptionArea(record->captionAreas, remove, id, x, y, width, height);
}

// There is no compositor feedback for touch contacts on X11: the feedback natives report that nothing was drawn.
SHELL_NATIVE(jint, Win32TitledWindowHandle, renderPointerTether)(JNIEnv*, jclass, jlong, jint, jboolean, jint,
                                                                  jint) {
    return 0;
}

SHELL_NATIVE(jint, Win32TitledWindowHandle, renderPointerGesture)(JNIEnv*, jclass, jlong, jint, jint, jint, jint) {
    return 0;
}
