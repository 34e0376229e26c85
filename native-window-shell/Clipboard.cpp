/*
 * Serves and reads X selections for the shell. Text and markers set between open and close land in
 * a map keyed by selection, and the message window takes ownership so that other clients ask it
 * for the data. Their requests are answered from that map, and losing a selection drops its entry.
 * Reading runs the other way: the owner is asked to convert into a property on the message window,
 * the property is read back, and the result goes to Java as text or as file names. Content
 * carrying the internal marker is not reported to Java.
 */
#include "native-window-shell/Clipboard.h"

#include "native-window-shell/DropTransfer.h"
#include "native-window-shell/ShellDisplay.h"

#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/String.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <cstring>

namespace window_shell {
namespace {

constexpr int kTransferTimeoutMs = 2000;
// XGetWindowProperty counts its length in 32-bit units whatever the size of long, so 16 * 1024 *
// 1024 units make 64 MiB.
constexpr long kMaximumTransferLongs = 16L * 1024 * 1024; // 64 MiB

/// ISO 8859-1 for the old STRING target; characters outside it become '?'.
std::string latin1(const std::string& utf8) {
    std::string out;
    try {
        const base::core::String text(utf8);
        for (int i = 0; i < text.length(); ++i) {
            const auto c = text.charAt(i);
            out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
        }
    } catch (const base::core::Exception&) {
    }
    return out;
}

// Each byte is its own code point, so those from 0x80 up become two UTF-8 bytes: 0xE9 gives 0xC0 |
// 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
std::string utf8FromLatin1(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

} // namespace

Clipboard::Clipboard(ShellDisplay& display) : mDisplay(display) {}

// Opening does not nest: a second open fails until close is called.
bool Clipboard::open() {
    if (mOpen)
        return false;
    mOpen = true;
    return true;
}

bool Clipboard::close() {
    if (!mOpen)
        return false;
    mOpen = false;
    return true;
}

bool Clipboard::own(Atom selection) {
    Display* x = mDisplay.x();
    if (XGetSelectionOwner(x, selection) != mDisplay.messageWindow())
        XSetSelectionOwner(x, selection, mDisplay.messageWindow(), CurrentTime);
    // XSetSelectionOwner returns no usable result, so success is judged by asking the server again
    // who the owner is.
    return XGetSelectionOwner(x, selection) == mDisplay.messageWindow();
}

bool Clipboard::clear() {
    if (!mOpen)
        return false;
    // The entry is emptied, not erased, so a later TARGETS request still succeeds and lists just
    // TARGETS itself.
    mContent[mDisplay.atoms().clipboard] = {};
    return own(mDisplay.atoms().clipboard);
}

bool Clipboard::copyText(const std::string& utf8) {
    if (!mOpen)
        return false;
    // Only the text is replaced; an internal mark or file list already in the entry stays. Call
    // clear first to start from nothing.
    SelectionContent& content = mContent[mDisplay.atoms().clipboard];
    content.hasText = true;
    content.text = utf8;
    return own(mDisplay.atoms().clipboard);
}

void Clipboard::setInternal() {
    if (!mOpen)
        return;
    mContent[mDisplay.atoms().clipboard].internal = true;
    own(mDisplay.atoms().clipboard);
}

// Replaces the whole entry for the selection and does not depend on open, unlike the clipboard
// setters.
void Clipboard::offer(Atom selection, const SelectionContent& content) {
    mContent[selection] = content;
    own(selection);
}

void Clipboard::withdraw(Atom selection) {
    mContent.erase(selection);
    // Ownership is given up only if it is still ours; otherwise setting None would take the
    // selection away from another client.
    if (XGetSelectionOwner(mDisplay.x(), selection) == mDisplay.messageWindow())
        XSetSelectionOwner(mDisplay.x(), selection, None, CurrentTime);
}

void Clipboard::handleRequest(const XSelectionRequestEvent& request) {
    const ShellAtoms& a = mDisplay.atoms();
    Display* x = mDisplay.x();
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // A reply whose property is None tells the requestor that the conversion was refused. Only a
    // branch that has written data changes it.
    reply.xselection.property = None;
    // Older clients may send no property; the target atom then serves as the property name.
    const Atom property = request.property != None ? request.property : request.target;
    const auto found = mContent.find(request.selection);
    if (found != mContent.end()) {
        const SelectionContent& content = found->second;
        const Atom t = request.target;
        if (t == a.targets) {
            std::vector<Atom> targets{a.targets};
            if (content.internal)
                targets.push_back(a.internalFormat);
            if (content.hasText) {
                for (const Atom t : {a.utf8String, a.textPlainUtf8, static_cast<Atom>(XA_STRING), a.text})
                    targets.push_back(t);
            }
            if (!content.uriList.empty())
                targets.push_back(a.uriList);
            // Xlib takes format 32 data as an array of long, and Atom is an unsigned long, so the
            // vector can be passed as it is.
            XChangeProperty(x, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(targets.data()), static_cast<int>(targets.size()));
            reply.xselection.property = property;
        } else if (t == a.internalFormat && content.internal) {
            // The marker is an empty property: its presence is the whole message.
            XChangeProperty(x, request.requestor, property, t, 8, PropModeReplace, nullptr, 0);
            reply.xselection.property = property;
        } else if (content.hasText && (t == a.utf8String || t == a.textPlainUtf8 || t == a.text || t == XA_STRING)) {
            const std::string bytes = t == XA_STRING ? latin1(content.text) : content.text;
            // TEXT leaves the encoding to the owner, so the property type has to name the one
            // used, here UTF8_STRING. The other targets are answered with their own type.
            const Atom type = t == XA_STRING ? XA_STRING : (t == a.text ? a.utf8String : t);
            XChangeProperty(x, request.requestor, property, type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
            reply.xselection.property = property;
        } else if (t == a.uriList && !content.uriList.empty()) {
            XChangeProperty(x, request.requestor, property, t, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(content.uriList.data()),
                            static_cast<int>(content.uriList.size()));
            reply.xselection.property = property;
        }
    }
    // The notification goes out even for an unknown selection or target, since the requestor waits
    // for it. It follows the property change so that the data is there when it arrives.
    XSendEvent(x, request.requestor, False, NoEventMask, &reply);
    XFlush(x);
}

void Clipboard::handleClear(const XSelectionClearEvent& event) { mContent.erase(event.selection); }

// Reading resets the flag, so several owner changes between two calls count as one.
bool Clipboard::takeChanged() {
    const bool changed = mChanged;
    mChanged = false;
    return changed;
}

bool Clipboard::fetch(Atom selection, Atom target, std::string& data) {
    Display* x = mDisplay.x();
    const Window window = mDisplay.messageWindow();
    const Atom property = mDisplay.atoms().transfer;
    // Removes what an earlier transfer may have left, so that the data read below belongs to this
    // request.
    XDeleteProperty(x, window, property);
    XConvertSelection(x, selection, target, property, window, CurrentTime);
    XSelectionEvent answer{};
    if (!mDisplay.waitForSelection(window, answer, kTransferTimeoutMs) || answer.property == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* bytes = nullptr;
    const int status = XGetWindowProperty(x, window, property, 0, kMaximumTransferLongs, True, AnyPropertyType, &type,
                                          &format, &count, &after, &bytes);
    // A missing property leaves bytes null and fails. An empty one still yields a buffer, so empty
    // content counts as success with count 0.
    bool ok = status == Success && bytes != nullptr;
    if (ok && type == mDisplay.atoms().incr) {
        base::core::standardErrorStream().writeLine("native-window-shell: incremental selection transfers are not read");
        ok = false;
    } else if (ok && after > 0) {
        base::core::standardErrorStream().writeLine("native-window-shell: selection content too large, ignored");
        ok = false;
    }
    if (ok) {
        // Format 32 items arrive as longs, 8 bytes each where long has 64 bits, so three atoms
        // fill 24 bytes there. Formats 8 and 16 use 1 and 2 bytes per item.
        const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
        data.assign(reinterpret_cast<const char*>(bytes), count * unit);
    }
    if (bytes != nullptr)
        XFree(bytes);
    return ok;
}

bool Clipboard::fetchTargets(Atom selection, std::vector<Atom>& targets) {
    std::string data;
    if (!fetch(selection, mDisplay.atoms().targets, data))
        return false;
    // Relies on fetch keeping format 32 items at the size of long, which is also the size of Atom:
    // 24 bytes give three atoms on a 64-bit system.
    targets.resize(data.size() / sizeof(Atom));
    if (!targets.empty())
        std::memcpy(targets.data(), data.data(), targets.size() * sizeof(Atom));
    return true;
}

void Clipboard::readIntoJava() {
    const ShellAtoms& a = mDisplay.atoms();
    JNIEnv* env = mDisplay.env();
    const JavaCache& c = javaCache();
    const Window owner = XGetSelectionOwner(mDisplay.x(), a.clipboard);
    if (owner == None)
        return;
    std::string text;
    std::vector<std::string> files;
    bool haveText = false;
    // Our own content is taken straight from the map, without a round trip through the X server.
    // Only text that is not marked internal is reported.
    if (owner == mDisplay.messageWindow()) {
        const SelectionContent& content = mContent[a.clipboard];
        if (content.internal || !content.hasText)
            return;
        text = content.text;
        haveText = true;
    } else {
        std::vector<Atom> targets;
        if (!fetchTargets(a.clipboard, targets))
            return;
        auto has = [&](Atom t) { return std::find(targets.begin(), targets.end(), t) != targets.end(); };
        // The marker counts from a foreign owner too, so content that another client flags this
        // way is left alone.
        if (has(a.internalFormat))
            return;
        // UTF-8 text wins over files, and files over Latin-1. If the UTF-8 fetch fails the next
        // kinds are tried, but a failed file fetch ends the search.
        if (has(a.utf8String) && fetch(a.clipboard, a.utf8String, text)) {
            haveText = true;
        } else if (has(a.uriList)) {
            std::string list;
            if (fetch(a.clipboard, a.uriList, list))
                files = filePathsFromUriList(list);
        } else if (has(XA_STRING) && fetch(a.clipboard, XA_STRING, text)) {
            text = utf8FromLatin1(text);
            haveText = true;
        }
    }
    if (haveText) {
        if (jstring s = newJavaString(env, text)) {
            env->CallVoidMethod(mDisplay.javaDisplay(), c.updateClipboardText, s);
            describeAndClear(env);
            env->DeleteLocalRef(s);
        }
    } else if (!files.empty()) {
        jobjectArray names = newJavaStringArray(env, files);
        if (names != nullptr) {
            env->CallVoidMethod(mDisplay.javaDisplay(), c.updateClipboardFiles, names);
            describeAndClear(env);
            env->DeleteLocalRef(names);
        }
    }
}

} // namespace window_shell
