#pragma once

// The host process's end of the conversation with the engine: connects the "main" and "async-replies" pipes the
// engine created, reads requests on the thread "request-reader" and hands them to the host's main thread, writes
// replies, errors and notification batches back on "async-replies", and ends the process on shutdown or when the
// engine goes away.
//
// Aims
// - Every end of the process goes through exitPluginHostProcess, which logs the code and ends at once: nothing
//   is torn down behind a plug-in that may still hold the main thread.
// - A frame is built in memory and written with one flush, so a failure while building one never leaves half a
//   frame on the pipe.
//
// Notes
// - Replies and batches are written on the host main thread only (requests run there and instances flush there),
//   so the writes need no lock.
// - Instances are counted as the request reader reads their create, destroy and unload requests, exactly as the
//   engine counts them when it sends those requests; while there are fewer audio threads than both the worker
//   count and the instance count, the next one starts ("audio-" + n), to connect the worker pipe the engine made
//   for it. The audio threads live until the process ends.
// - The plug-in audio memory is the engine's, named by the engine's process id in the pipe base name; it is
//   opened, never created. Without it every audio command is refused.

#include "base/core/NamedPipe.h"
#include "base/core/Semaphore.h"
#include "base/core/Thread.h"
#include "plugin-host/RemotePluginAudioThread.h"
#include "pluginhost/lib/PluginHost.h"
#include "pluginhost/lib/PluginHostProxyHandler.h"
#include "pluginhost/lib/protocol/ProtocolMessages.h"

#include <atomic>
#include <functional>
#include <vector>

namespace engine {

class RemotePluginHostProxyHandler;

/// The thread "request-reader": reads request frames from "main" and dispatches them to the host.
class RemotePluginHostProxyHandlerThread : public base::core::Thread {
public:
    /// Most time the main thread may take to finish a shutdown once the request was read.
    static constexpr double kShutdownSeconds = 2.0;

    RemotePluginHostProxyHandlerThread(RemotePluginHostProxyHandler& handler, PluginHost& host,
                                       const base::core::SmartPtr<base::core::InputStream>& input);
    void run() override;
    /// Sets the stop flag, wakes the shutdown wait, closes the input and joins.
    void stop();

private:
    RemotePluginHostProxyHandler& mHandler;
    PluginHost& mHost;
    base::core::SmartPtr<base::core::InputStream> mInput;
    std::atomic<bool> mStop{false};
    base::core::Semaphore mShutdownDone;
};

/// The host process's request handler.
class RemotePluginHostProxyHandler : public PluginHostProxyHandler {
public:
    /// Becomes `host`'s request handler, connects the pipes of `pipeBase` and starts the request reader; the
    /// pipe's failure (IOException) leaves the construction.
    RemotePluginHostProxyHandler(PluginHost& host, const base::core::String& pipeBase, int32 workerCount);
    ~RemotePluginHostProxyHandler() override;

    void sendReply(PluginHostRequest& request, const base::core::SmartPtr<PluginHostReply>& reply) override;
    void sendVoidReply(PluginHostRequest& request) override;
    void sendError(PluginHostRequest& request, const base::core::String& text) override;
    void sendNotifications(const base::core::SmartPtr<PluginNotifications>& batch) override;
    /// The orderly end: quits the host, stops the reader, closes the outputs, exits with 0. Never returns.
    void shutdown() override;
    /// Counts a create request (and starts an audio thread when one is due) or a destroy or unload request.
    void countInstanceRequest(int32 requestType);
    base::core::SmartPtr<PluginAudioContext> createAudioContext(PluginInstance& instance,
                                                                 PluginIOState& state) override;

    /// Reads one request frame.
    static base::core::SmartPtr<protocol::ProtocolRequest> readRequest(base::core::InputStream& in);
    /// Logs "PluginHost: Client died: " + text and exits with 1.
    [[noreturn]] void reportClientDied(const base::core::String& text);
    /// Logs "PluginHost: exiting with code " + code and ends the process at once.
    [[noreturn]] static void exitPluginHostProcess(int32 code);

    /// Called by the reader when it has read the shutdown request, before the request is dispatched.
    void shutdownRequestRead() noexcept { mShutdownRequestRead.store(true, std::memory_order_release); }

    int32 instanceCount() const noexcept { return mInstanceCount; }
    int32 audioThreadCount() const noexcept { return static_cast<int32>(mAudioThreads.size()); }

private:
    /// Builds a frame with `build`, then writes and flushes it on `out`; a failure ends the process with
    /// "Client died: " + `prefix` + the reason, unless the engine has closed its end for a shutdown (see
    /// `closedForShutdown`).
    void sendFrame(base::core::OutputStream* out, const char* prefix,
                   const std::function<void(base::core::OutputStream&)>& build);

    base::core::SmartPtr<PluginHost> mHost;
    base::core::String mPipeBase;
    base::core::SmartPtr<base::core::NamedPipe> mMainPipe;
    base::core::SmartPtr<base::core::NamedPipe> mAsyncPipe;
    base::core::SmartPtr<base::core::OutputStream> mMainOutput;
    base::core::SmartPtr<base::core::OutputStream> mAsyncOutput;
    base::core::SmartPtr<RemotePluginHostProxyHandlerThread> mReader;
    int32 mWorkerCount;
    /// The engine closes its ends right after it sends the shutdown request: a write that meets the closed pipe
    /// then waits (bounded, off the reader thread) for the reader to come to that request instead of calling the
    /// orderly end a death.
    bool closedForShutdown() const;
    /// Joins the audio threads that end within a second (a stuck one is named on the error log).
    void joinAudioThreads();

    int32 mInstanceCount = 0;
    std::atomic<bool> mShutdownRequestRead{false};
    std::vector<base::core::SmartPtr<RemotePluginAudioThread>> mAudioThreads;
};

} // namespace engine
