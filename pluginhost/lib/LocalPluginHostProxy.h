#pragma once

// The proxy of the engine's own host: requests are not serialised but queued as actions on the engine's
// PluginHost; replies, errors and notification batches come back as objects through LocalPluginHostProxyHandler.
//
// Notes
// - The host holds the handler and the handler holds the proxy: work queued on the host (a destroy sent just
//   before the engine lets go of the proxy) and the notifications of the instances are still answered through a
//   live proxy, up to the host's end.
// - A synchronous request waits at most the reply time-out; an answer that arrives after its sender gave up is
//   dropped and never taken for the answer of a later request.
// - The reply, pending and listener locks are each taken alone and never while a handler is called.

#include "base/core/String.h"
#include "pluginhost/lib/PluginHost.h"
#include "pluginhost/lib/PluginHostProxy.h"
#include "pluginhost/lib/PluginHostProxyHandler.h"

#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace engine {

class LocalPluginHostProxy;

/// Answers the engine host's requests to its local proxy.
class LocalPluginHostProxyHandler : public PluginHostProxyHandler {
public:
    /// A handler for `host` (borrowed) that answers into `proxy` (held).
    LocalPluginHostProxyHandler(PluginHost& host, LocalPluginHostProxy& proxy);
    void sendReply(PluginHostRequest& request, const base::core::SmartPtr<PluginHostReply>& reply) override;
    void sendVoidReply(PluginHostRequest& request) override;
    void sendError(PluginHostRequest& request, const base::core::String& text) override;
    void sendNotifications(const base::core::SmartPtr<PluginNotifications>& batch) override;
    void shutdown() override;
    base::core::SmartPtr<PluginAudioContext> createAudioContext(PluginInstance& instance,
                                                                 PluginIOState& state) override;

private:
    PluginHost* mHost;
    base::core::SmartPtr<LocalPluginHostProxy> mProxy;
};

/// The in-process proxy.
class LocalPluginHostProxy : public PluginHostProxy {
public:
    /// Seconds a synchronous request waits for its answer by default.
    static constexpr double kDefaultReplyTimeoutSeconds = 30.0;

    /// A proxy on `host`, made with new: its handler becomes the host's request handler and holds it.
    explicit LocalPluginHostProxy(PluginHost& host);
    ~LocalPluginHostProxy() override;

    base::core::SmartPtr<PluginHostReply> sendRequest(
        const base::core::SmartPtr<PluginHostRequest>& request,
        const base::core::SmartPtr<PluginHostReplyHandler>& replyHandler) override;
    void detachInstance(int32 id) override;
    /// Quits the host's main-thread loop (through its queue, so what was sent before runs first).
    void shutdown() override;
    /// The audio context the handler stored in the IO state of instance `instanceId` (the reply's `state` is a
    /// copy of it); null when the host holds no such instance.
    base::core::SmartPtr<PluginAudioContext> createAudioContext(int32 instanceId, PluginIOState& state) override;
    /// Changes the synchronous reply time-out.
    void setReplyTimeout(double seconds) { mReplyTimeoutSeconds = seconds; }

    /// The answering side (main thread).
    void answer(PluginHostRequest& request, const base::core::SmartPtr<PluginHostReply>& reply);
    void answerError(PluginHostRequest& request, const base::core::String& text);
    void deliver(const base::core::SmartPtr<PluginNotifications>& batch);
    PluginHost& host() const { return *mHost; }

private:
    /// Removes `request` from the pending list; false when it was not there.
    bool takePending(PluginHostRequest& request);

    PluginHost* mHost;
    std::mutex mReplyLock;
    std::condition_variable mReplySignal;
    PluginHostRequest* mAwaited = nullptr;
    base::core::SmartPtr<PluginHostReply> mSynchronousReply;
    bool mReplyReady = false;
    bool mReplyFailed = false;
    base::core::String mErrorText;
    std::mutex mPendingLock;
    std::vector<base::core::SmartPtr<PluginHostRequest>> mPending;
    std::mutex mListenersLock;
    std::unordered_map<int32, base::core::SmartPtr<PluginNotificationsHandler>> mListeners;
    double mReplyTimeoutSeconds = kDefaultReplyTimeoutSeconds;
};

} // namespace engine
