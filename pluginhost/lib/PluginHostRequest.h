#pragma once

// The seam between proxies and hosts: a request the engine sends, the reply it gets, the handler that answers
// requests inside a host and the receiver of notification batches.
//
// Notes
// - The concrete requests (create instance, open editor, presets, ...) and their wire forms belong to the host
//   protocol; here is only what the host core and the in-process proxy need to run and answer them.

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "pluginhost/lib/PluginHostAction.h"

namespace engine {

using base::core::int32;

class PluginHost;
class PluginNotifications;
class PluginHostProxyHandler;

/// A reply to a request.
class PluginHostReply : public base::core::Object {
public:
    /// The reply type of the protocol (0 is the create-instance reply).
    virtual int32 getType() const = 0;
    /// The instance a create-instance reply is for; -1 for others.
    virtual int32 instanceId() const { return -1; }
};

/// Receives the notification batches of one instance.
class PluginNotificationsHandler : public base::core::Object {
public:
    /// One batch, in order.
    virtual void onNotifications(const base::core::SmartPtr<PluginNotifications>& batch) = 0;
};

/// Receives the answer of an asynchronous request.
class PluginHostReplyHandler : public base::core::Object {
public:
    /// The reply (null for a void reply).
    virtual void onReply(const base::core::SmartPtr<PluginHostReply>& reply) = 0;
    /// The error text.
    virtual void onError(const base::core::String& text) = 0;
    /// The request was dropped before its answer (its instance was detached).
    virtual void cancel() {}
};

/// A request: main-thread work on a host, answered through the host's request handler.
class PluginHostRequest : public PluginHostAction {
public:
    /// True when the request is answered.
    virtual bool hasReply() const = 0;
    /// True when the sender waits for the answer.
    virtual bool isSynchronous() const = 0;
    /// True when the request concerns instance `id`.
    virtual bool isForInstance(int32 id) const {
        (void)id;
        return false;
    }
    /// Executes the request on `host`'s main thread, answering through `handler`.
    virtual void execute(PluginHost& host, PluginHostProxyHandler& handler) = 0;
    /// Hands the request to `host`: as a rule queued for its main thread.
    virtual void dispatch(PluginHost& host);
    /// Runs execute on the host the request was dispatched to (the queued action).
    void run() override;

    /// The handler of an asynchronous answer.
    base::core::SmartPtr<PluginHostReplyHandler> mReplyHandler;
    /// Where the notification batches of the instance a create request makes go.
    base::core::SmartPtr<PluginNotificationsHandler> mNotificationsHandler;

private:
    PluginHost* mHost = nullptr;
};

} // namespace engine
