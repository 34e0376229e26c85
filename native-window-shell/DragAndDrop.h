#pragma once

// Drag and drop of the window shell on the XDND protocol: every window accepts drops (text and files offered to
// Java when a drag enters, then enter / over / exit / drop with the application's action codes), and the drag-out
// entry checks and copies what Java hands over.

#include "native-window-shell/ShellJava.h"

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace window_shell {

class ShellDisplay;
struct WindowRecord;

class DragAndDrop {
public:
    explicit DragAndDrop(ShellDisplay& display);

    /// 0 no drag-out, 1 a drag-out with the mouse runs, 2 one started by touch runs.
    int dragState() const { return mDragState; }

    /// Handles an Xdnd client message for one of our windows.
    void handleClientMessage(WindowRecord& record, const XClientMessageEvent& message);

    /// A window went away: a drag over it ends.
    void forgetWindow(Window window);

    /// Runs a drag-out of text and / or a file list (names each followed by a NUL, then a final NUL; read only up
    /// to the string's length) and reports finishedDrop with the resulting action.
    void startDrag(JNIEnv* env, const std::u16string* text, const std::u16string* fileList, bool touch);

private:
    void enter(WindowRecord& record, const XClientMessageEvent& message);
    void offerDataToJava(WindowRecord& record);
    void sendToSource(Atom type, long accepted, Atom action);

    ShellDisplay& mDisplay;
    int mDragState = 0;
    Window mSource = 0;
    Window mTarget = 0;
    std::vector<Atom> mTypes;
    unsigned mAllowed = 0;
    int mLastProposed = 0;
};

} // namespace window_shell
