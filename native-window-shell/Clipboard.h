#pragma once

// The clipboard of the window shell on X selections: the application's own content is served from the event
// thread's message window (CLIPBOARD, and XdndSelection while a drag-out runs); foreign content is read when one
// of the application's windows is activated after the clipboard changed.
//
// Notes: the open / clear / set / close sequence of the application is kept: content is set only while the
// clipboard is open, and clearing takes the selection. The "internalClipboardFormat" target marks content that is
// the application's own, which is then never reported back.

#include <X11/Xlib.h>

#include <map>
#include <string>
#include <vector>

namespace window_shell {

class ShellDisplay;

/// What the application offers on one selection.
struct SelectionContent {
    bool internal = false;
    bool hasText = false;
    std::string text;    ///< UTF-8
    std::string uriList; ///< text/uri-list, empty when no files
};

class Clipboard {
public:
    explicit Clipboard(ShellDisplay& display);

    bool open();
    bool close();
    bool clear();
    bool copyText(const std::string& utf8);
    void setInternal();

    /// Serves a request for one of our selections.
    void handleRequest(const XSelectionRequestEvent& request);
    /// Another client took a selection of ours.
    void handleClear(const XSelectionClearEvent& event);

    /// The clipboard owner changed (XFixes); answers and clears that flag.
    void ownerChanged() { mChanged = true; }
    bool takeChanged();

    /// Reports foreign clipboard content to Java: text, or a list of files.
    void readIntoJava();

    /// Offers content on another selection (the drag-out's XdndSelection) until withdrawn.
    void offer(Atom selection, const SelectionContent& content);
    void withdraw(Atom selection);

    /// Reads a foreign selection's targets and data on the event thread; false when the owner does not answer.
    bool fetchTargets(Atom selection, std::vector<Atom>& targets);
    bool fetch(Atom selection, Atom target, std::string& data);

private:
    bool own(Atom selection);

    ShellDisplay& mDisplay;
    bool mOpen = false;
    bool mChanged = false;
    std::map<Atom, SelectionContent> mContent;
};

} // namespace window_shell
