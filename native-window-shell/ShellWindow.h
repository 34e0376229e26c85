#pragma once

// Titled and popup windows of the window shell: the record that ties an X window to its Java object, creation,
// the window-management calls, and the translation of X events into the Java window's callbacks.
//
// Notes: titled windows carry no decoration (the application draws its own frame) and ask a window manager, when
// one runs, to move or resize them from the caption areas and borders; popups are override-redirect windows with
// a 32-bit visual when the server has one, so their pictures keep per-pixel alpha. Everything here runs on the
// event thread.

#include "native-window-shell/ShellJava.h"
#include "native-window-shell/WindowFrame.h"

#include <X11/Xlib.h>

#include <bitset>
#include <vector>

namespace window_shell {

class ShellDisplay;

enum WindowKind : int { kTitledWindow = 1, kPopupWindow = 2 };

struct WindowRecord {
    Window window = 0;
    int kind = 0;
    jobject java = nullptr; ///< global reference to the Win32TopLevelWindowHandle
    bool tracking = false;  ///< the pointer is inside (enter reported)
    int pointerX = -1, pointerY = -1; ///< last reported pointer position in the window
    bool active = false;
    bool mapped = false;
    bool activateOnMap = false;
    SizeHints hints;
    int state = kNormal;
    std::vector<CaptionArea> captionAreas;
    int x = 0, y = 0, width = 0, height = 0; ///< last reported client origin (screen) and size
    int saved[4] = {0, 0, 0, 0};             ///< geometry before maximising or full screen without a window manager
    bool hasSaved = false;
    int depth = 0;
    Visual* visual = nullptr;
    Colormap colormap = 0; ///< owned for 32-bit popups
    GC gc = nullptr;
    XRectangle exposed{};
    bool exposePending = false;
    Time lastPressTime = 0;
    int lastPressButton = 0;
    int lastPressX = 0, lastPressY = 0;
    bool lastPressWasDouble = false;
};

/// Creates a window for `javaObject`; 0 when X refuses. `owner` is the owner's X window or 0.
jlong createShellWindow(ShellDisplay& display, JNIEnv* env, jobject javaObject, int kind, Window owner, int x, int y,
                        int width, int height, bool maximise);

/// Destroys the window and frees its record and Java reference.
void disposeShellWindow(ShellDisplay& display, Window window);

void showShellWindow(ShellDisplay& display, Window window, bool activate);
void hideShellWindow(ShellDisplay& display, Window window);
void setShellWindowPos(ShellDisplay& display, Window window, int x, int y, int width, int height, bool move,
                       bool resize);
void raiseShellWindow(ShellDisplay& display, Window window, bool focus);
void setShellWindowTitle(ShellDisplay& display, Window window, const std::string& utf8);
void setShellWindowState(ShellDisplay& display, Window window, int state);
void setShellWindowSizeHints(ShellDisplay& display, Window window, int minWidth, int minHeight, int maxWidth,
                             int maxHeight);

/// Handles one X event of a window of ours.
void handleWindowEvent(ShellDisplay& display, WindowRecord& record, XEvent& event);

} // namespace window_shell
