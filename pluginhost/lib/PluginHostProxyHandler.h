#pragma once

// The side of a host that answers requests and sends notifications: in the engine the in-process proxy's
// handler, in a host process the program's pipe writer.

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "pluginhost/lib/PluginAudioContext.h"
#include "pluginhost/lib/PluginHostRequest.h"

namespace engine {

class PluginInstance;
class PluginIOState;

/// Answers a host's requests and carries its notifications.
class PluginHostProxyHandler : public base::core::Object {
public:
    /// Answers `request` with `reply`.
    virtual void sendReply(PluginHostRequest& request, const base::core::SmartPtr<PluginHostReply>& reply) = 0;
    /// Answers `request` without a reply object.
    virtual void sendVoidReply(PluginHostRequest& request) = 0;
    /// Answers `request` with an error text.
    virtual void sendError(PluginHostRequest& request, const base::core::String& text) = 0;
    /// Sends one notification batch.
    virtual void sendNotifications(const base::core::SmartPtr<PluginNotifications>& batch) = 0;
    /// Ends the host.
    virtual void shutdown() = 0;
    /// An instance was created.
    virtual void onInstanceCreated(PluginInstance&) {}
    /// An instance was destroyed.
    virtual void onInstanceDestroyed(PluginInstance&) {}
    /// The audio context of `instance` for the layout `state`.
    virtual base::core::SmartPtr<PluginAudioContext> createAudioContext(PluginInstance& instance,
                                                                         PluginIOState& state) = 0;
};

} // namespace engine
