#pragma once

// The engine's side of one host: in process (LocalPluginHostProxy) or a host process (the remote proxy, which
// arrives with the host program). Plug-in devices only talk to a proxy.

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "pluginhost/lib/PluginAudioContext.h"
#include "pluginhost/lib/PluginHostRequest.h"

#include <atomic>

namespace engine {

class PluginIOState;

/// A host as the engine reaches it.
class PluginHostProxy : public base::core::Object {
public:
    /// Sends `request`; a synchronous request returns its reply (null for a void one) or throws PluginException
    /// with the error text; an asynchronous one returns null and answers `replyHandler`.
    virtual base::core::SmartPtr<PluginHostReply> sendRequest(
        const base::core::SmartPtr<PluginHostRequest>& request,
        const base::core::SmartPtr<PluginHostReplyHandler>& replyHandler) = 0;
    /// Cancels the pending requests of instance `id` and forgets its notification listener.
    virtual void detachInstance(int32 id) = 0;
    /// Ends the host.
    virtual void shutdown() = 0;
    /// The context through which the engine processes instance `instanceId`, whose layout the create reply gave
    /// as `state`; null when the proxy has none for it.
    virtual base::core::SmartPtr<PluginAudioContext> createAudioContext(int32 instanceId, PluginIOState& state) {
        (void)instanceId;
        (void)state;
        return nullptr;
    }
    /// The application's window became active.
    virtual void activateAppGUI() {}
    /// The application's window became inactive.
    virtual void deactivateAppGUI() {}
    /// A new instance id for this host: 1, 2, 3, ...
    int32 allocateInstanceId() { return mNextInstanceId.fetch_add(1); }

private:
    std::atomic<int32> mNextInstanceId{1};
};

} // namespace engine
