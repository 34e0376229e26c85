#pragma once

// A running plug-in instance as the host's bookkeeping sees it: its id, its state, the marks the host sets around
// calls and destruction, its editor window, and the operations the host calls to stop, close and flush it. The
// plug-in families implement the operations.

#include "base/core/Object.h"
#include "base/core/Types.h"

#include <cstdint>

namespace engine {

using base::core::int32;
using base::core::uint32;

/// A native window handle.
using WindowHandle = std::uintptr_t;

/// A plug-in's editor window.
class PluginEditorWindow {
public:
    virtual ~PluginEditorWindow() = default;
    /// True when `window` is this editor's window or one of its children.
    virtual bool ownsWindow(WindowHandle window) const = 0;
};

/// A plug-in instance; counted, the host holds one reference while it is live.
class PluginInstance : public base::core::Object {
public:
    /// States of an instance.
    enum State : int32 {
        kStopped = 1,    ///< loaded, not processing
        kProcessing = 2, ///< processing audio
        kClosed = 3,     ///< closed
    };

    /// Instance `id`, stopped.
    explicit PluginInstance(int32 id) noexcept : mId(id) {}

    /// Stops processing (VST 2.4: the dispatcher's stop-process call).
    virtual void stopProcessing() = 0;
    /// Closes the instance (VST 2.4: suspend, then close).
    virtual void close() = 0;
    /// True while messages deferred by the plug-in wait to be flushed.
    virtual bool hasPendingDeferredMessages() const { return false; }
    /// Flushes the deferred messages.
    virtual void flushDeferredMessages() {}
    /// The editor window, or null when none is open.
    virtual const PluginEditorWindow* editorWindow() const { return nullptr; }

    /// The instance id.
    int32 id() const noexcept { return mId; }
    /// The state.
    State state() const noexcept { return mState; }
    /// Sets the state.
    void setState(State state) noexcept { mState = state; }
    /// True once destruction has begun.
    bool isBeingDestroyed() const noexcept { return mBeingDestroyed; }
    /// Marks destruction as begun.
    void markBeingDestroyed() noexcept { mBeingDestroyed = true; }
    /// True while a call into the plug-in is running.
    bool isInsideCall() const noexcept { return mInsideCall; }
    /// Sets or clears the inside-a-call mark.
    void setInsideCall(bool inside) noexcept { mInsideCall = inside; }
    /// True while the audio side treats the instance as processing.
    bool isProcessingMarked() const noexcept { return mProcessingMark; }
    /// Sets or clears the processing mark.
    void setProcessingMark(bool processing) noexcept { mProcessingMark = processing; }
    /// The id of the thread that is stopping the instance, 0 when none.
    uint32 stoppingThreadId() const noexcept { return mStoppingThreadId; }
    /// Sets the id of the thread that stops the instance.
    void setStoppingThreadId(uint32 id) noexcept { mStoppingThreadId = id; }

private:
    int32 mId;
    State mState = kStopped;
    bool mBeingDestroyed = false;
    bool mInsideCall = false;
    bool mProcessingMark = false;
    uint32 mStoppingThreadId = 0;
};

} // namespace engine
