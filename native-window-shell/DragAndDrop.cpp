/*
 * Receives XDND drags over the shell's windows and passes them to Java. An enter message records
 * the source, the target window and the offered types, and the data is fetched and given to Java
 * at that point, before any drop. Each position message then asks Java for an action and answers
 * the source with a status; a drop does the same with a finished message. Leave, drop or the loss
 * of the window ends the drag by resetting source and target. For drag-outs it converts Java's
 * strings into selection content and reports the end to Java.
 */
#include "native-window-shell/DragAndDrop.h"

#include "native-window-shell/Clipboard.h"
#include "native-window-shell/DropTransfer.h"
#include "native-window-shell/KeyTranslation.h"
#include "native-window-shell/ShellDisplay.h"
#include "native-window-shell/ShellWindow.h"

#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/String.h"

#include <X11/Xatom.h>

#include <algorithm>

namespace window_shell {

DragAndDrop::DragAndDrop(ShellDisplay& display) : mDisplay(display) {}

// Resetting the pair makes later messages of this drag fail the check in handleClientMessage.
// Neither Java nor the source is told.
void DragAndDrop::forgetWindow(Window window) {
    if (window == mTarget) {
        mTarget = 0;
        mSource = 0;
    }
}

// Shared by the two replies, which carry the action in different slots: XdndFinished in l[2],
// XdndStatus in l[4]. In a status, l[2] and l[3] describe a rectangle in which the source may stay
// silent; left at zero it is empty.
void DragAndDrop::sendToSource(Atom type, long accepted, Atom action) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = mSource;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(mTarget);
    event.xclient.data.l[1] = accepted;
    event.xclient.data.l[2] = type == mDisplay.atoms().xdndFinished ? static_cast<long>(action) : 0;
    event.xclient.data.l[4] = type == mDisplay.atoms().xdndStatus ? static_cast<long>(action) : 0;
    XSendEvent(mDisplay.x(), mSource, False, NoEventMask, &event);
    XFlush(mDisplay.x());
}

void DragAndDrop::offerDataToJava(WindowRecord& record) {
    const ShellAtoms& a = mDisplay.atoms();
    JNIEnv* env = mDisplay.env();
    auto has = [&](Atom t) { return std::find(mTypes.begin(), mTypes.end(), t) != mTypes.end(); };
    std::string data;
    // Text is preferred, and files are tried when text is not offered or cannot be fetched. With
    // neither, Java gets no data, but enter still reports the drag.
    if (has(a.utf8String) && mDisplay.clipboard().fetch(a.xdndSelection, a.utf8String, data)) {
        if (jstring text = newJavaString(env, data)) {
            env->CallVoidMethod(record.java, javaCache().externalDragText, text);
            describeAndClear(env);
            env->DeleteLocalRef(text);
        }
    } else if (has(a.uriList) && mDisplay.clipboard().fetch(a.xdndSelection, a.uriList, data)) {
        // One string: every name followed by one NUL, as the application reads a file drop.
        std::u16string names;
        for (const std::string& path : filePathsFromUriList(data)) {
            try {
                // The conversion comes before anything is appended, so a name that throws is left
                // out whole and the others stay intact. Two names "/a" and "/b" give "/a", NUL,
                // "/b", NUL.
                names += base::core::String(path).toStdU16String();
                names.push_back(u'\0');
            } catch (const base::core::Exception&) {
                base::core::standardErrorStream().writeLine("native-window-shell: dropped file name is not UTF-8");
            }
        }
        if (!names.empty()) {
            jstring list = env->NewString(reinterpret_cast<const jchar*>(names.data()),
                                          static_cast<jsize>(names.size()));
            env->CallVoidMethod(record.java, javaCache().externalDragFile, list);
            describeAndClear(env);
            env->DeleteLocalRef(list);
        }
    }
}

void DragAndDrop::enter(WindowRecord& record, const XClientMessageEvent& m) {
    const ShellAtoms& a = mDisplay.atoms();
    mSource = static_cast<Window>(m.data.l[0]);
    mTarget = record.window;
    mTypes.clear();
    // Bit 0 says that the source offers more than three types and lists them in a property on its
    // own window. Otherwise up to three are in l[2] to l[4], with zero for an unused slot.
    if (m.data.l[1] & 1) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // Reads at most 256 types and does not delete the property, which belongs to the source.
        if (XGetWindowProperty(mDisplay.x(), mSource, a.xdndTypeList, 0, 256, False, XA_ATOM, &type, &format, &count,
                               &after, &data) == Success &&
            data != nullptr && format == 32) {
            // Format 32 items come back as longs, the size of Atom, so the buffer can be read as
            // atoms directly.
            const auto* atoms = reinterpret_cast<const Atom*>(data);
            mTypes.assign(atoms, atoms + count);
        }
        if (data != nullptr)
            XFree(data);
    } else {
        for (int i = 2; i <= 4; ++i) {
            if (m.data.l[i] != 0)
                mTypes.push_back(static_cast<Atom>(m.data.l[i]));
        }
    }
    // While a drag-out of our own is running, its content is not handed back to Java as external
    // data.
    if (mDragState == 0)
        offerDataToJava(record);
    mDisplay.env()->CallVoidMethod(record.java, javaCache().dragEnter);
    describeAndClear(mDisplay.env());
}

void DragAndDrop::handleClientMessage(WindowRecord& record, const XClientMessageEvent& m) {
    const ShellAtoms& a = mDisplay.atoms();
    JNIEnv* env = mDisplay.env();
    const JavaCache& c = javaCache();
    // Enter comes before the source check because it is the message that sets mSource and mTarget.
    if (m.message_type == a.xdndEnter) {
        enter(record, m);
        return;
    }
    if (static_cast<Window>(m.data.l[0]) != mSource || mTarget != record.window)
        return; // a message of a drag we do not follow
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned mask = 0;
    // The XDND messages carry no key state, so the modifiers are asked from the server at the time
    // of handling.
    XQueryPointer(mDisplay.x(), record.window, &root, &child, &rootX, &rootY, &winX, &winY, &mask);
    const int modifiers = modifierFlags(mask);
    const bool caps = (mask & LockMask) != 0;
    // Expects a single effect; kEffectNone maps to None, the value for no action.
    auto atomForEffect = [&](unsigned effect) {
        return effect == kEffectCopy ? a.xdndActionCopy
             : effect == kEffectMove ? a.xdndActionMove
             : effect == kEffectLink ? a.xdndActionLink
                                     : None;
    };
    if (m.message_type == a.xdndPosition) {
        const auto action = static_cast<Atom>(m.data.l[4]);
        // The source suggests one action, and that one becomes the allowed set. An action not
        // known here counts as copy, while XdndActionAsk opens all three.
        mAllowed = action == a.xdndActionMove ? kEffectMove : action == a.xdndActionLink ? kEffectLink : kEffectCopy;
        if (action == a.xdndActionAsk)
            mAllowed = kEffectCopy | kEffectMove | kEffectLink;
        mLastProposed = proposedAction(mAllowed, modifiers & kControl, modifiers & kShift);
        // Both root coordinates are packed into one value, x in the upper 16 bits: 0x00640032 is x
        // = 100, y = 50.
        const int x = static_cast<int>((m.data.l[2] >> 16) & 0xFFFF);
        const int y = static_cast<int>(m.data.l[2] & 0xFFFF);
        const jint answer = env->CallIntMethod(record.java, c.dragOver, x, y, mLastProposed, modifiers, caps);
        describeAndClear(env);
        const unsigned effect = effectForAction(answer, mAllowed);
        // Bit 0 accepts the drop and bit 1 asks for further position messages. So 2 refuses at
        // this spot yet keeps the source reporting as the pointer moves on.
        sendToSource(a.xdndStatus, effect != kEffectNone ? 3 : 2, atomForEffect(effect));
    } else if (m.message_type == a.xdndLeave) {
        env->CallVoidMethod(record.java, c.dragExit);
        describeAndClear(env);
        mSource = mTarget = 0;
    } else if (m.message_type == a.xdndDrop) {
        // The proposal is the one from the last position message, whereas the modifiers are read
        // afresh. The data already went to Java on enter, so nothing is fetched here.
        const jint answer = env->CallIntMethod(record.java, c.drop, mLastProposed, modifiers, caps);
        describeAndClear(env);
        const unsigned effect = effectForAction(answer, mAllowed);
        sendToSource(a.xdndFinished, effect != kEffectNone ? 1 : 0, atomForEffect(effect));
        // Must follow sendToSource, which takes both windows from these fields.
        mSource = mTarget = 0;
    }
}

// Either pointer may be null when there is nothing of that kind. Both strings are converted
// through c_str(), so text ends at its first NUL.
void DragAndDrop::startDrag(JNIEnv* env, const std::u16string* text, const std::u16string* fileList, bool touch) {
    // The file list is split within its own length, whatever terminators Java supplied.
    std::vector<std::string> paths;
    if (fileList != nullptr) {
        for (const std::u16string& name : splitFileList(fileList->data(), fileList->size()))
            paths.push_back(base::core::String(name.c_str()).toStdString());
    }
    SelectionContent content;
    content.internal = true;
    if (text != nullptr) {
        content.hasText = true;
        content.text = base::core::String(text->c_str()).toStdString();
    }
    // With no paths this is an empty string, and handleRequest then does not list the file target.
    content.uriList = uriListForFilePaths(paths);
    // The content is offered on XdndSelection; leading the pointer through other clients' windows is not done
    // yet, so the drag ends at once without a drop.
    mDragState = touch ? 2 : 1;
    mDisplay.clipboard().offer(mDisplay.atoms().xdndSelection, content);
    mDisplay.clipboard().withdraw(mDisplay.atoms().xdndSelection);
    mDragState = 0;
    // Java is called with the drag state already back at 0 and the content withdrawn.
    env->CallVoidMethod(mDisplay.javaDisplay(), javaCache().finishedDrop, kActionNone);
    describeAndClear(env);
}

} // namespace window_shell
