#pragma once

// The top-level window that shows a plug-in's editor. The instance owns it; the window layer (X11 here) turns its
// events into the instance's window entry points.

#include "base/core/String.h"
#include "base/core/Types.h"

#include <cstdint>
#include <memory>

namespace engine {

using base::core::int32;

/// A native window handle (an X11 window id here).
using WindowHandle = std::uintptr_t;

class PluginHost;
class PluginInstance;

/// True for an editor edge length the engine accepts: 10 to 16,000 pixels.
constexpr bool isValidEditorSize(int32 n) {
    return n >= 10 && n <= 16000;
}

/// An editor window: not copyable, owned by its instance.
class PluginWindow {
public:
    /// A window of `instance` over the application window `parent`, client size and screen position.
    PluginWindow(PluginHost& host, PluginInstance& instance, WindowHandle parent, int32 width, int32 height, int32 x,
                 int32 y)
        : mHost(&host), mInstance(&instance), mParent(parent), mWidth(width), mHeight(height), mX(x), mY(y) {}
    virtual ~PluginWindow() = default;
    PluginWindow(const PluginWindow&) = delete;
    PluginWindow& operator=(const PluginWindow&) = delete;

    /// Hides the window.
    virtual void hide() = 0;
    /// Shows it without taking the focus.
    virtual void show() = 0;
    /// Sets the title.
    virtual void setTitle(const base::core::String& title) = 0;
    /// Moves the client area to (x, y), kept on its monitor.
    virtual void setPosition(int32 x, int32 y) = 0;
    /// The display scale of the window (1.0 here).
    virtual float getDpiScale() const { return 1.0f; }
    /// True when `window` is this window.
    virtual bool hasHandle(WindowHandle window) const { return window != 0 && window == mWindow; }
    /// The native handle (0 until created).
    virtual WindowHandle getHandle() const { return mWindow; }
    /// True once the native window exists.
    virtual bool isValid() const { return mWindow != 0; }
    /// The window's screen position (0, 0 when it cannot be read).
    virtual void getPosition(int32& x, int32& y) const = 0;
    /// Resizes the client area at its current position, kept on its monitor.
    virtual void setSize(int32 width, int32 height) = 0;
    /// True while hidden or never shown.
    virtual bool isHidden() const = 0;

    /// Stores the size and applies it.
    void resize(int32 width, int32 height) {
        mWidth = width;
        mHeight = height;
        setSize(width, height);
    }

    PluginHost& host() const noexcept { return *mHost; }           ///< the host
    PluginInstance& instance() const noexcept { return *mInstance; } ///< the instance
    WindowHandle parent() const noexcept { return mParent; }       ///< the application's window
    int32 width() const noexcept { return mWidth; }                ///< client width
    int32 height() const noexcept { return mHeight; }              ///< client height
    int32 x() const noexcept { return mX; }                        ///< requested client x
    int32 y() const noexcept { return mY; }                        ///< requested client y

protected:
    PluginHost* mHost;
    PluginInstance* mInstance;
    WindowHandle mParent;
    WindowHandle mWindow = 0;
    int32 mWidth;
    int32 mHeight;
    int32 mX;
    int32 mY;
};

/// Makes the native editor windows of a host.
class PluginWindowFactory {
public:
    virtual ~PluginWindowFactory() = default;
    /// A new native window for `instance`; `unowned` drops the transient-for link to the parent. Throws
    /// PluginException when no window can be made.
    virtual std::unique_ptr<PluginWindow> createWindow(PluginHost& host, PluginInstance& instance, WindowHandle parent,
                                                       int32 width, int32 height, int32 x, int32 y, bool unowned,
                                                       bool resizable) = 0;
};

} // namespace engine
