#pragma once

// The process's plug-in host: the modules it has loaded, the instances it runs by id, and its main thread, which
// runs every non-audio call into a plug-in.
//
// Aims
// - Other threads reach the main thread only through asyncExec; actions run one at a time in the order in which
//   they were enqueued, each inside a call bracket.
// - Work deferred during a call into a plug-in (runLater) runs when the bracket closes, before a nested bracket
//   opens and on every tick, never inside the call that deferred it.
// - Any thread may look an instance up by id while the main thread adds and removes instances.
//
// Notes
// - The main-thread loop waits on an event file descriptor (queued actions), a 40 ms timer file descriptor (the
//   tick: flushDeferredMessages of every ready instance), an editor-idle timer while an editor wants idle calls,
//   and the file descriptors of the registered event sources (the X11 connection of the editor windows).
// - The id table is an array that is replaced, never resized, when it grows. Readers announce themselves in a
//   counter before they read; replaced arrays and released instances are retired and freed only once no reader
//   is inside, so a reader never sees freed memory.
// - An instance inside a call (PluginCallScope) is only marked when it is destroyed; the destruction finishes when
//   the call's outermost scope closes, on every way out of it.
// - Waits on the main thread or for it are bounded: the context-menu rendezvous and quit from another thread
//   give up after a time limit and log it.

#include "base/core/Semaphore.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "pluginhost/lib/ContextMenuInfo.h"
#include "pluginhost/lib/Plugin.h"
#include "pluginhost/lib/PluginHostAction.h"
#include "pluginhost/lib/PluginInstance.h"
#include "pluginhost/lib/PluginWindow.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace engine {

class PluginHostProxyHandler;
class PluginHostRequest;

/// A source of main-thread events with a file descriptor (the X11 connection).
class MainThreadEventSource {
public:
    virtual ~MainThreadEventSource() = default;
    /// The descriptor that becomes readable when events wait.
    virtual int fileDescriptor() const = 0;
    /// Handles every waiting event; called on the main thread inside a call bracket.
    virtual void dispatchEvents() = 0;
};

/// The process's plug-in host.
class PluginHost : public base::core::Object {
public:
    /// How long quit from another thread and the context-menu rendezvous wait at most, in seconds.
    static constexpr double kMaxWaitSeconds = 10.0;
    /// Period of the main-thread tick in milliseconds.
    static constexpr int32 kTickMillis = 40;
    /// Period of the editor idle timer in milliseconds.
    static constexpr int32 kEditorIdleMillis = 16;

    /// The host of this process, constructed on the thread that will run the loop; it becomes the current host
    /// and the loop's host. Loads through `formats` (borrowed; the standard table by default).
    explicit PluginHost(bool dpiAware, PluginFormatTable& formats = PluginFormatTable::standard());
    ~PluginHost() override;

    /// The current host or null.
    static PluginHost* getInstance();

    void setSampleRateAndBlockSize(int32 sampleRate, int32 blockSize);
    int32 sampleRate() const { return mSampleRate; }
    int32 blockSize() const { return mBlockSize; }
    /// Audio device kind and names recorded by a host program.
    void setAudioDevice(int32 kind, const base::core::String& input, const base::core::String& output);
    int32 audioDeviceKind() const noexcept { return mAudioDeviceKind; }
    const base::core::String& audioDeviceInput() const noexcept { return mInputDeviceName; }
    const base::core::String& audioDeviceOutput() const noexcept { return mOutputDeviceName; }
    bool isMainThread() const noexcept;
    bool isDpiAware() const noexcept { return mDpiAware; }
    bool isTracing() const noexcept { return mTrace.load(); }
    void setTrace(bool trace) noexcept { mTrace.store(trace); }
    bool isQuitting() const noexcept { return mQuitting.load(); }

    /// Queues `action` for the main thread; any thread, never blocks.
    void asyncExec(const base::core::SmartPtr<PluginHostAction>& action);
    /// Wraps `callable` into a LambdaPluginHostAction and queues it.
    void asyncExec(std::function<void()> callable);
    /// Appends work that runs at the next bracket boundary (main thread only).
    void runLater(std::function<void()> call);

    /// Runs the main-thread loop on the calling thread until quit; returns at once when quit came first.
    static void runMessageLoop();
    /// Ends the loop; returns at once on the main thread, else when the loop has ended (or the wait timed out).
    void quit();
    /// Ends the loop of the main thread without a host.
    static void postQuit();
    /// Makes the calling thread the one actions and quit go to.
    static void setMainThreadToCurrent();
    /// Repeats the thread part of construction on the calling thread.
    void attachToCurrentThread();

    /// Executes `request` on this host (main thread), logging it when tracing.
    void run(PluginHostRequest& request);
    /// The request handler, which the host holds: the instances it answers for and the queued requests reach
    /// it until the host ends, whoever else lets go of it.
    PluginHostProxyHandler* requestHandler() const { return mRequestHandler.get(); }
    void setRequestHandler(const base::core::SmartPtr<PluginHostProxyHandler>& handler);

    /// The cached module of (format, path), loading it on first request; null when there is none.
    base::core::SmartPtr<Plugin> loadPlugin(int32 formatNumber, const base::core::String& path);
    /// Loads or reuses the module, creates and opens instance `instanceId` and registers it.
    base::core::SmartPtr<PluginInstance> createPluginInstance(int32 instanceId, int32 formatNumber,
                                                              const base::core::String& path,
                                                              const base::core::String& subPluginId);
    /// Registers an opened instance; PluginException for a negative id or one in use.
    void registerInstance(const base::core::SmartPtr<PluginInstance>& instance);
    /// The instance of `id` or null; any thread.
    base::core::SmartPtr<PluginInstance> getPluginInstance(int32 id) const;
    /// The first instance whose editor window is `window`, or null.
    PluginInstance* findInstanceByWindow(WindowHandle window) const;
    /// Stops, closes and unregisters `instance`; one inside a call finishes when the call ends. False for an
    /// instance this host does not hold.
    bool destroyPluginInstance(PluginInstance* instance);
    /// Finishes the destruction of `instance` if it was postponed and it has left its calls.
    void finishPostponedDestruction(PluginInstance& instance);

    /// Context-menu rendezvous: stores the menu and wakes the waiting main thread (request reader thread).
    void setCreatedContextMenu(const base::core::SmartPtr<ContextMenuInfo>& menu);
    /// Waits (bounded) for the menu and takes it; null when none arrived in time.
    base::core::SmartPtr<ContextMenuInfo> takeCreatedContextMenu();

    /// Opens a call bracket; a nested one first runs the deferred work.
    void beginCall();
    /// Runs the deferred work and closes the bracket.
    void endCall();
    /// The tick: in one bracket, flushDeferredMessages of every ready instance in creation order.
    void runIdle();
    /// Runs the deferred work in order, including work appended meanwhile, then empties the list.
    void runDeferred();
    /// Runs every queued action, each in its own bracket; returns how many ran.
    int32 drainActions();
    /// Lets every event source handle its waiting events, each in a bracket.
    void dispatchEventSources();
    /// editorIdle of every open editor that wants it.
    void runEditorIdle();

    /// Registers a main-thread event source (borrowed until removed).
    void addEventSource(MainThreadEventSource* source);
    void removeEventSource(MainThreadEventSource* source);
    /// The editor window factory; X11 by default.
    PluginWindowFactory& windowFactory();
    void setWindowFactory(std::unique_ptr<PluginWindowFactory> factory);

    int32 callDepth() const noexcept { return mCallDepth; }
    std::size_t deferredCount() const noexcept { return mDeferredCalls.size(); }
    const std::vector<base::core::SmartPtr<PluginInstance>>& instances() const noexcept { return mInstances; }
    const std::vector<base::core::SmartPtr<Plugin>>& plugins() const noexcept { return mPlugins; }
    /// The id table's slot count (tests).
    int32 idTableSize() const noexcept;

private:
    struct ObjectArray;
    struct ActionNode;
    class ReaderScope;
    void finishDestruction(PluginInstance* instance);
    void retire(ObjectArray* array, base::core::SmartPtr<PluginInstance> instance);
    void freeRetiredIfUnread();
    void initialiseThread();
    PluginHostAction* popAction();
    static bool anyEditorNeedsIdle(PluginHost* host);

    std::atomic<bool> mQuitting{false};
    base::core::SmartPtr<PluginHostProxyHandler> mRequestHandler;
    std::vector<base::core::SmartPtr<Plugin>> mPlugins;
    std::vector<base::core::SmartPtr<PluginInstance>> mInstances;
    std::atomic<ObjectArray*> mIdTable;
    mutable std::atomic<int32> mReaders{0};
    std::vector<ObjectArray*> mRetiredArrays;
    std::vector<base::core::SmartPtr<PluginInstance>> mRetiredInstances;
    int32 mSampleRate = 0;
    int32 mBlockSize = 0;
    int32 mAudioDeviceKind = 9;
    base::core::String mInputDeviceName;
    base::core::String mOutputDeviceName;
    std::atomic<ActionNode*> mQueueTail;
    ActionNode* mQueueHead;
    uint32 mMainThreadId;
    bool mDpiAware;
    std::atomic<bool> mTrace{false};
    int32 mCallDepth = 0;
    std::deque<std::function<void()>> mDeferredCalls;
    bool mRunningDeferred = false;
    base::core::Semaphore mContextMenuSemaphore;
    base::core::Mutex mContextMenuLock;
    base::core::SmartPtr<ContextMenuInfo> mCreatedContextMenu;
    std::vector<PluginInstance*> mPostponedDestructions;
    PluginFormatTable& mFormats;
    std::vector<MainThreadEventSource*> mEventSources;
    std::unique_ptr<PluginWindowFactory> mWindowFactory;
};

} // namespace engine
