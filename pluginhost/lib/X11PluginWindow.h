#pragma once

// Editor windows on X11: a top-level window of the host, transient for the application's window, into which the
// plug-in embeds its view. One connection per host serves all of them from the main-thread loop.
//
// Notes
// - Moves and sizes the host makes are reported at once (as the window system would while the call runs); the
//   configure events that follow report only what differs from the last report, so nothing is reported twice.
// - Closing by the window manager (WM_DELETE_WINDOW) closes the editor; focus arriving more than 500 ms after
//   the window was shown counts as raised by the user.

#include "pluginhost/lib/PluginHost.h"
#include "pluginhost/lib/PluginWindow.h"

#include <map>

typedef struct _XDisplay Display;
union _XEvent;

namespace engine {

class X11PluginWindow;

/// Whether the display named by DISPLAY can be opened (tried once, then closed again).
bool x11DisplayAvailable();

/// The host's X11 connection: opened on the first editor, dispatched by the main-thread loop.
class X11Connection : public MainThreadEventSource {
public:
    /// Opens the display named by DISPLAY; PluginException when there is none.
    explicit X11Connection(PluginHost& host);
    ~X11Connection() override;
    int fileDescriptor() const override;
    void dispatchEvents() override;
    Display* display() const { return mDisplay; }
    void add(X11PluginWindow& window);
    void remove(X11PluginWindow& window);

private:
    void handle(_XEvent& event);
    PluginHost& mHost;
    Display* mDisplay;
    std::map<unsigned long, X11PluginWindow*> mWindows;
};

/// One editor window.
class X11PluginWindow : public PluginWindow {
public:
    X11PluginWindow(X11Connection& connection, PluginHost& host, PluginInstance& instance, WindowHandle parent,
                    int32 width, int32 height, int32 x, int32 y, bool unowned, bool resizable);
    ~X11PluginWindow() override;
    void hide() override;
    void show() override;
    void setTitle(const base::core::String& title) override;
    void setPosition(int32 x, int32 y) override;
    void getPosition(int32& x, int32& y) const override;
    void setSize(int32 width, int32 height) override;
    bool isHidden() const override { return mShownAt == 0; }
    /// The DPI hook's answer for this window over 96.
    float getDpiScale() const override;

    /// A configure event of the window: reports what changed since the last report.
    void configured();
    /// The window manager asks to close it.
    void closeRequested();
    /// The window received the focus.
    void focused();
    /// A key event; true when it went to the application instead.
    bool key(_XEvent& event);

private:
    void applySizeHints(int32 width, int32 height);
    void fitOnScreen();
    X11Connection& mConnection;
    bool mResizable;
    base::core::int64 mShownAt = 0;
    int32 mReportedX = 0;
    int32 mReportedY = 0;
    int32 mReportedWidth = 0;
    int32 mReportedHeight = 0;
};

/// Makes X11 editor windows on the host's connection (opened on first use).
class X11PluginWindowFactory : public PluginWindowFactory {
public:
    ~X11PluginWindowFactory() override;
    std::unique_ptr<PluginWindow> createWindow(PluginHost& host, PluginInstance& instance, WindowHandle parent,
                                               int32 width, int32 height, int32 x, int32 y, bool unowned,
                                               bool resizable) override;
    /// The connection, or null before the first window.
    X11Connection* connection() const { return mConnection.get(); }

private:
    std::unique_ptr<X11Connection> mConnection;
};

} // namespace engine
