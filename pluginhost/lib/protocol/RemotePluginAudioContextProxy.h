#pragma once

// The engine's audio context of an instance in a host process: the engine fills the bound slot, and start,
// process and stop go as commands over a worker pipe that the context takes while it is bound.
//
// Aims
// - Taking a worker is lock-free and never sleeps, and it is bounded: it gives up when the host is dead, has no
//   worker, or every worker stays taken for RemotePluginHostProxy::kWorkerWaitMicros.
// - A failed command declares the host dead (not on the model thread) and reaches the caller as false from the
//   try forms, which a real-time thread can run under the allocation trap: only the failure's report uses the
//   heap, with the trap suspended for it. The PluginAudioContext forms throw IOException instead.
// - A process round trip waits a block's time when it runs in real time, else up to
//   PluginAudioThreadProxy::kDeadAfterNanos; a late answer makes process return kNoAnswer (the block has no
//   output) and is counted on the proxy.

#include "pluginhost/lib/PluginAudioContext.h"
#include "pluginhost/lib/protocol/RemotePluginHostProxy.h"

namespace engine::protocol {

/// The engine's context of an instance hosted by `proxy`'s process.
class RemotePluginAudioContextProxy : public PluginAudioContext {
public:
    /// A context for instance `instanceId` with `state`'s channels and the proxy's block size.
    RemotePluginAudioContextProxy(RemotePluginHostProxy& proxy, int32 instanceId, const PluginIOState& state);
    ~RemotePluginAudioContextProxy() override;

    /// Binds the slot and takes a worker; false (unbound, no worker) when either is not to be had.
    bool bindToSlot(int32 slot) override;
    /// Gives the worker back and unbinds.
    void unbind() override;
    /// PluginException when the context is not bound; IOException when the command fails.
    void start() override;
    /// What process returns for a block the host did not answer in time.
    static constexpr int32 kNoAnswer = PluginAudioThreadProxy::kNoAnswer;

    /// The host's result (0 to 2; anything else counts as 1), or kNoAnswer; errors as start, also when the host
    /// has not answered for PluginAudioThreadProxy::kDeadAfterNanos.
    int32 process(int32 frames, bool inputActive, bool realTime) override;
    void stop() override;

    /// start without exceptions: false when the context is not bound or the command failed (see lastFailure).
    bool tryStart() noexcept;
    /// process without exceptions: `result` as process returns it; false as tryStart.
    bool tryProcess(int32 frames, bool inputActive, bool realTime, int32& result) noexcept;
    /// stop without exceptions; false as tryStart.
    bool tryStop() noexcept;
    /// The log text of the last failure of a try form.
    const base::core::String& lastFailure() const noexcept { return mLastFailure; }

    int32 instanceId() const noexcept { return mInstanceId; }
    /// True once the host is known to be dead.
    bool hostDead() const noexcept { return mProxy->isDead(); }
    RemotePluginHostProxy& hostProxy() const noexcept { return *mProxy; }
    /// The worker taken, -1 none.
    int32 workerIndex() const noexcept { return mWorker; }

private:
    /// The taken worker, or null (then lastFailure says so) when there is none.
    PluginAudioThreadProxy* worker(const char* action) noexcept;
    /// lastFailure "<prefix><slot> using remote audio thread <worker>: <failure>" and the host declared dead.
    void failed(const char* prefix, const PluginAudioThreadProxy& worker) noexcept;
    /// lastFailure as PluginException (unbound) or IOException.
    [[noreturn]] void throwLastFailure() const;

    base::core::SmartPtr<RemotePluginHostProxy> mProxy;
    int32 mInstanceId;
    int32 mWorker = -1;
    /// Written on failure paths only, where the heap is allowed.
    base::core::String mLastFailure;
    /// True when mLastFailure is an unbound context's, not a failed command's.
    bool mUnbound = false;
};

} // namespace engine::protocol
