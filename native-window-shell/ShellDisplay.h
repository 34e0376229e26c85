#pragma once

// The display record of the window shell and its native event thread.
//
// Aims: the Java application sees the same display it sees on Windows: one record per process, a Java thread that
// enters processEvents and stays in the event loop for the life of the display, Runnables handed to that thread
// in posting order, and every callback into Java made on it.
//
// Notes: the event thread owns one X connection (opened by create, where the screens are first reported); natives
// that any thread may call use a second connection under a lock, so they never read events away from the loop.
// Other threads wake the loop through a self-pipe. The loop ends when the X connection goes away.

#include "native-window-shell/ShellJava.h"

#include <X11/Xlib.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace window_shell {

class Clipboard;
class CursorSet;
class DragAndDrop;
struct WindowRecord;

/// Atoms the shell uses, interned once per connection.
struct ShellAtoms {
    Atom wmProtocols, wmDeleteWindow, netWmName, utf8String, motifWmHints, netWmState, netWmStateMaxVert,
        netWmStateMaxHorz, netWmStateFullscreen, netWmStateHidden, netWmMoveResize, netSupportingWmCheck,
        netActiveWindow, netWmPid, clipboard, targets, text, textPlainUtf8, uriList, internalFormat, transfer,
        incr, xdndAware, xdndEnter, xdndPosition, xdndStatus, xdndLeave, xdndDrop, xdndFinished, xdndSelection,
        xdndTypeList, xdndActionCopy, xdndActionMove, xdndActionLink, xdndActionAsk, xdndActionPrivate,
        xdndActionList;
};

class ShellDisplay {
public:
    /// Opens the X connection and reports the screens on `javaDisplay`; null (with a Java Error) without X.
    static ShellDisplay* create(JNIEnv* env, jobject javaDisplay);

    /// The display whose event thread runs, or null before processEvents.
    static ShellDisplay* current();

    ~ShellDisplay();

    /// The event thread's body: returns when the X connection is lost.
    void processEvents(JNIEnv* env, jobject javaDisplay);

    /// Blocks until processEvents is ready to take Runnables and window calls.
    void waitUntilInitialised();

    /// Queues a global reference to `runnable` for the event thread; false before the loop exists.
    bool post(JNIEnv* env, jobject runnable);

    /// Handles pending events and Runnables, then waits for more (or for `extraFd` to become readable, then
    /// answers true). Nested loops (modal dialogs, transfers) call this on the event thread.
    bool pumpAndWait(int extraFd, int timeoutMs = -1);

    /// Handles everything already pending without waiting.
    void pump();

    /// Waits on the event thread for the selection transfer to `requestor` to arrive, handling other events
    /// meanwhile; false after the timeout.
    bool waitForSelection(Window requestor, XSelectionEvent& result, int timeoutMs);

    /// Reports every monitor (RandR) on `javaObject`: beginScreenEditing, addScreen per monitor, endScreenEditing.
    void reportScreens(JNIEnv* env, jobject javaObject);

    /// The X connection is gone; every loop ends.
    bool lost() const { return mLost; }

    Display* x() const { return mX; }
    Window root() const { return mRoot; }
    Window messageWindow() const { return mMessageWindow; }
    const ShellAtoms& atoms() const { return mAtoms; }
    JNIEnv* env() const { return mEnv; }
    jobject javaDisplay() const { return mJavaDisplay; }
    Clipboard& clipboard() { return *mClipboard; }
    CursorSet& cursors() { return *mCursors; }
    DragAndDrop& dragAndDrop() { return *mDragAndDrop; }

    /// A window manager that follows the extended hints is running (it then maximises and moves windows).
    bool hasWindowManager();

    /// Window records by X window; event thread only.
    WindowRecord* record(Window window) const;
    void addRecord(WindowRecord* record);
    void removeRecord(Window window);
    template <typename F>
    void forEachRecord(F f) const {
        for (const auto& [window, record] : mRecords)
            f(*record);
    }

    /// The connection for natives that any thread may call, with its lock.
    Display* queryConnection() const { return mQuery; }
    std::mutex& queryLock() { return mQueryLock; }

    /// The bounds of the monitor that holds most of the rectangle (the first monitor when none does).
    void monitorBounds(int x, int y, int width, int height, int bounds[4]);
    /// The effective DPI (Xft.dpi, else 96).
    int effectiveDpi() const { return mEffectiveDpi; }

private:
    ShellDisplay() = default;
    void dispatch(XEvent& event);
    void runQueuedRunnables();

    Display* mX = nullptr;
    Display* mQuery = nullptr;
    std::mutex mQueryLock;
    Window mRoot = 0;
    Window mMessageWindow = 0;
    ShellAtoms mAtoms{};
    JNIEnv* mEnv = nullptr;
    jobject mJavaDisplay = nullptr;
    int mWake[2] = {-1, -1};
    bool mLost = false;
    int mRandrEventBase = -1;
    int mFixesEventBase = -1;
    int mEffectiveDpi = 96;

    std::mutex mQueueLock;
    std::deque<jobject> mQueue;
    bool mAccepting = false;

    std::mutex mInitLock;
    std::condition_variable mInitialised;
    bool mReady = false;

    std::unordered_map<Window, WindowRecord*> mRecords;
    std::unique_ptr<Clipboard> mClipboard;
    std::unique_ptr<CursorSet> mCursors;
    std::unique_ptr<DragAndDrop> mDragAndDrop;
};

/// Modifier bits from an X state mask (before the event) with the button or key of the event itself applied.
int modifierFlags(unsigned state);

/// Records that a key changed the modifiers X does not tell apart (left and right Alt) or an extra button.
void noteModifierKey(unsigned long keysym, bool down);
void noteExtraButton(int button, bool down);

} // namespace window_shell
