#pragma once

// The engine's end of one plug-in host process: starts the program, owns the "main" and "async-replies" pipes,
// numbers the requests that wait for an answer, reads answers and notification batches on the thread
// "Plugin async reply" and hands them to the reply and notification handlers of the plug-in devices.
//
// Aims
// - A dead host never leaves anyone waiting: every pending request gets "Plugin host died: <reason>" once the
//   host is found dead, later requests fail the same way at once, and the owner hears of the death once.
// - Every wait is bounded: the host's pipe connections (and the wait ends early when the host exits first), the
//   host's exit after a shutdown request (then it is killed).
//
// Notes
// - The host is found dead by a failed write of a request, by the end or a failure of the async-replies stream
//   while the proxy is live (the host closed it, exited or was killed), by an async frame for an id that is not
//   pending and by a notification type outside the table: after any of these the stream cannot be read in step.
// - The pending lock and the handler lock are never held together; reply and notification handlers are called
//   outside both. Requests go out under the send lock, so a death found on the reader thread cannot close the
//   output under a writer.
// - Only the reader thread touches the async-replies input; it closes it when it ends.
// - Worker pipes ("worker" + n) are made as instances are created, while fewer workers than both the slot count
//   and the instance count exist; the host counts instances the same way and starts an audio thread for each.
//   Workers live until shutdown; audio contexts take and give them back through the busy flags, without locks.

#include "base/core/NamedPipe.h"
#include "base/core/Process.h"
#include "base/core/Thread.h"
#include "pluginhost/lib/PluginHostProxy.h"
#include "pluginhost/lib/protocol/PluginAudioWorker.h"
#include "pluginhost/lib/protocol/ProtocolMessages.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace engine {
class PluginManager;
}

namespace engine::protocol {

/// The engine's end of one plug-in host process.
class RemotePluginHostProxy : public PluginHostProxy {
public:
    /// What a host process is started with.
    struct Settings {
        base::core::String mExecutable;    ///< absolute path of the host program
        base::core::String mSandboxGroup;  ///< the group the host serves
        int32 mSampleRate = 44100;         ///< whole hertz
        int32 mBlockSize = 256;            ///< frames
        int32 mSlotCount = 0;              ///< slots of the plug-in audio memory; 0: the process's section
        bool mDpiAware = false;            ///< "dpi-aware" or "not-dpi-aware"
        int32 mAudioDeviceKind = 0;        ///< the engine's current audio device
        base::core::String mAudioDeviceText1;
        base::core::String mAudioDeviceText2;
        bool mTrace = false;               ///< host traces requests and replies
        bool mDebug = false;               ///< host starts in debug mode
        int32 mConnectTimeoutMillis = 10000; ///< most time the host may take to connect its pipes
        int32 mExitTimeoutMillis = 5000;     ///< most time the host may take to exit after a shutdown request
    };
    /// Told once that the host died: the proxy, the reason and whether the call runs on the model thread.
    /// Most time taking a worker spins while every worker is taken.
    static constexpr int32 kWorkerWaitMicros = 10000;

    using DeathReport = std::function<void(RemotePluginHostProxy& proxy, const base::core::String& reason,
                                           bool onModelThread)>;

    /// Starts a host process and connects it; IOException (the proxy released) when that fails.
    static base::core::SmartPtr<RemotePluginHostProxy> create(const Settings& settings, DeathReport onDeath);
    ~RemotePluginHostProxy() override;
    /// A started proxy shuts its host down before it goes.
    bool canDestroyNow() override;

    /// Sends `request` (a ProtocolRequest). A request with a reply is pending under a new id until its answer;
    /// a failed write, or a dead host, declares the host dead, which fails the request's handler. Returns null.
    base::core::SmartPtr<PluginHostReply> sendRequest(
        const base::core::SmartPtr<PluginHostRequest>& request,
        const base::core::SmartPtr<PluginHostReplyHandler>& replyHandler) override;
    /// Cancels the handlers of the pending requests of `id` (they stay pending) and forgets its listener.
    void detachInstance(int32 id) override;
    /// Asks the host to exit (when it is still live), waits a bounded time for its exit, then kills it.
    void shutdown() override;
    /// A RemotePluginAudioContextProxy for instance `instanceId`.
    base::core::SmartPtr<PluginAudioContext> createAudioContext(int32 instanceId, PluginIOState& state) override;

    /// Takes a free worker and returns its index; -1 when the host is dead, has no worker or every worker stays
    /// taken for kWorkerWaitMicros. Lock-free, never sleeps (audio threads).
    int32 takeWorker() noexcept;
    /// Gives worker `index` back.
    void releaseWorker(int32 index) noexcept;
    /// Worker `index`, or null.
    PluginAudioThreadProxy* worker(int32 index) const noexcept;
    int32 workerCount() const noexcept { return mWorkerCount.load(std::memory_order_acquire); }
    int32 slotCount() const noexcept { return mSlotCount; }
    int32 blockSize() const noexcept { return mSettings.mBlockSize; }
    int32 sampleRate() const noexcept { return mSettings.mSampleRate; }
    /// Counts a process round trip the host did not answer in time (audio threads).
    void countLateAnswer() noexcept { mLateAnswers.fetch_add(1, std::memory_order_relaxed); }
    /// Process round trips the host did not answer in time so far.
    base::core::int64 lateAnswers() const noexcept { return mLateAnswers.load(std::memory_order_relaxed); }
    /// Instances created and not yet destroyed or unloaded, as the host counts them.
    int32 instanceCount() const noexcept { return mInstanceCount; }

    /// Reads and delivers one async frame; false when the reader must stop.
    bool readAsyncMessage();
    /// Declares the host dead: fails the pending requests, reports once, kills the host.
    void hostDied(const base::core::String& reason, bool onModelThread);
    /// Gives every pending request that has a handler "Plugin host died: " + reason, then forgets them all.
    void failPendingRequests(const base::core::String& reason);

    bool isDead() const noexcept { return mDead.load() != 0; }
    /// The host's process id while it runs, else 0.
    int32 hostProcessId();
    /// The host's exit code once shutdown has collected it, else -1.
    int32 exitCode() const noexcept { return mExitCode; }
    const base::core::String& pipeBaseName() const noexcept { return mPipeBase; }
    /// The number of requests waiting for an answer.
    std::size_t pendingCount();

    /// The next pipe base name of this process: its id, "-" and a counter from 0.
    static base::core::String nextPipeBaseName();
    /// "ostrel/engine/plugin" + base + "/" + role.
    static base::core::String pipeName(const base::core::String& base, const char* role);
    /// The host program's argument vector for `settings` and the pipe base name.
    static std::vector<base::core::String> commandLine(const Settings& settings, const base::core::String& base);

private:
    RemotePluginHostProxy(const Settings& settings, DeathReport onDeath);
    void start();
    /// True while the host process has not exited (it is not collected by asking).
    bool hostRunning();
    /// True while process `pid` has not exited.
    static bool isRunning(int32 pid);
    /// Waits up to `millis` for the host's exit; true when it exited.
    bool waitForHostExit(int32 millis);
    void writeRequest(ProtocolRequest& request);
    /// Counts the instance a create request makes and, when a worker is due, makes its pipe; false when that
    /// failed (the host is dead then and `handler` has its error).
    bool prepareWorker(base::core::SmartPtr<base::core::NamedServerPipe>& pipe,
                       const base::core::SmartPtr<PluginHostReplyHandler>& handler);
    /// Accepts the host's audio thread on `pipe` as the next worker.
    void acceptWorker(const base::core::SmartPtr<base::core::NamedServerPipe>& pipe);
    void closeWorkers();
    void runReader();
    void closeMainOutput();

    Settings mSettings;
    DeathReport mOnDeath;
    base::core::String mPipeBase;
    std::atomic<int32> mDead{0};
    bool mStarted = false;
    int32 mExitCode = -1;
    std::mutex mChildLock;
    base::core::SmartPtr<base::core::ChildProcess> mChild;
    base::core::SmartPtr<base::core::NamedServerPipe> mMainPipe;
    base::core::SmartPtr<base::core::NamedServerPipe> mAsyncPipe;
    std::mutex mSendLock;
    base::core::SmartPtr<base::core::OutputStream> mMainOutput;
    base::core::SmartPtr<base::core::InputStream> mMainInput;
    base::core::SmartPtr<base::core::InputStream> mAsyncInput;
    base::core::SmartPtr<base::core::Thread> mReader;
    std::mutex mPendingLock;
    int32 mNextRequestId = 1;
    std::unordered_map<int32, base::core::SmartPtr<ProtocolRequest>> mPending;
    std::mutex mHandlerLock;
    std::unordered_map<int32, base::core::SmartPtr<PluginNotificationsHandler>> mHandlers;
    int32 mSlotCount;
    int32 mInstanceCount = 0;
    std::vector<base::core::SmartPtr<PluginAudioThreadProxy>> mWorkers; // slot-count places, filled in order
    std::unique_ptr<std::atomic<int32>[]> mWorkerBusy;                  // 0 free, 1 taken
    std::atomic<int32> mWorkerCount{0};
    std::atomic<base::core::int64> mLateAnswers{0};
};

/// Makes `manager` start host processes as RemotePluginHostProxy objects: `engineSettings` gives the audio
/// settings at the moment a host starts; the executable, group and DPI mode come from the provider's key, and a
/// death is reported to the provider.
void installRemoteProxyFactory(PluginManager& manager,
                               std::function<RemotePluginHostProxy::Settings()> engineSettings);

} // namespace engine::protocol
