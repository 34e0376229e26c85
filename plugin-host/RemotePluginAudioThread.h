#pragma once

// A host process's audio thread "audio-<n>": connects worker pipe n - 1 of the engine and runs the commands it
// reads there (start, stop, process) on the instance's audio context, bound to the slot the command names.
//
// Aims
// - Nothing read from the pipe is trusted: a command for a slot outside the plug-in audio memory or for an
//   instance this host does not hold is logged and skipped (a process command is answered "output silent", so
//   the engine never waits for an answer that does not come); an unknown command byte is ignored.
// - A lost pipe ends only this thread.

#include "base/core/NamedPipe.h"
#include "base/core/String.h"
#include "base/core/Thread.h"
#include "pluginhost/lib/PluginHost.h"
#include "pluginhost/lib/protocol/PluginAudioWorker.h"

#include <atomic>

namespace engine {

/// One audio thread of a host process.
class RemotePluginAudioThread : public base::core::Thread {
public:
    /// Thread `index` (0 for the first) of `host` for the pipes of `pipeBase`.
    RemotePluginAudioThread(PluginHost& host, const base::core::String& pipeBase, int32 index);
    void run() override;
    /// Makes the thread end after its current command.
    void requestStop() noexcept { mStop.store(true); }
    /// True once run() has returned (the thread is ready to be joined).
    bool hasFinished() const noexcept { return mFinished.load(std::memory_order_acquire); }

    /// Runs one command on `host`; returns the answer of a process command (0 for one that is refused).
    static int32 execute(PluginHost& host, const protocol::WorkerCommand& command);

private:
    PluginHost& mHost;
    base::core::String mPipeBase;
    int32 mIndex;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mFinished{false};
};

} // namespace engine
