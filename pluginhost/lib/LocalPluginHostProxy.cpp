/*
 * Carries requests to a plug-in host in the same process and brings its answers back as objects.
 * sendRequest dispatches to the host; the host answers through the handler, which calls answer,
 * answerError or deliver on the proxy. A synchronous sender sleeps until its answer is stored and
 * signalled, while other requests with a reply wait in a pending list until they are answered or
 * cancelled. Notification batches go to the listener registered for their instance when its
 * request was answered.
 */
#include "pluginhost/lib/LocalPluginHostProxy.h"

#include "base/core/Log.h"
#include "pluginhost/lib/LocalPluginAudioContext.h"
#include "pluginhost/lib/PluginException.h"
#include "pluginhost/lib/PluginHostNotification.h"
#include "pluginhost/lib/PluginIOState.h"
#include "pluginhost/lib/PluginInstance.h"

#include <chrono>

namespace engine {

using base::core::SmartPtr;
using base::core::String;

LocalPluginHostProxyHandler::LocalPluginHostProxyHandler(PluginHost& host, LocalPluginHostProxy& proxy)
    : mHost(&host), mProxy(&proxy) {}

void LocalPluginHostProxyHandler::sendReply(PluginHostRequest& request, const SmartPtr<PluginHostReply>& reply) {
    mProxy->answer(request, reply);
}

// The null reply still completes the request: a waiting sender returns null, and a reply handler
// gets onReply with null.
void LocalPluginHostProxyHandler::sendVoidReply(PluginHostRequest& request) {
    mProxy->answer(request, nullptr);
}

void LocalPluginHostProxyHandler::sendError(PluginHostRequest& request, const String& text) {
    mProxy->answerError(request, text);
}

void LocalPluginHostProxyHandler::sendNotifications(const SmartPtr<PluginNotifications>& batch) {
    mProxy->deliver(batch);
}

void LocalPluginHostProxyHandler::shutdown() {
    mHost->quit();
}

SmartPtr<PluginAudioContext> LocalPluginHostProxyHandler::createAudioContext(PluginInstance& instance,
                                                                             PluginIOState& state) {
    return SmartPtr<PluginAudioContext>(new LocalPluginAudioContext(instance, state, mHost->blockSize()));
}

LocalPluginHostProxy::LocalPluginHostProxy(PluginHost& host) : mHost(&host) {
    host.setRequestHandler(SmartPtr<PluginHostProxyHandler>(new LocalPluginHostProxyHandler(host, *this)));
}

LocalPluginHostProxy::~LocalPluginHostProxy() = default;

SmartPtr<PluginHostReply> LocalPluginHostProxy::sendRequest(const SmartPtr<PluginHostRequest>& request,
                                                            const SmartPtr<PluginHostReplyHandler>& replyHandler) {
    // Only the pointers are compared, so the check holds even when mHost has already been
    // destroyed.
    if (PluginHost::getInstance() != mHost) {
        throw PluginException(String("The plug-in host has ended"));
    }
    if (mHost->isTracing()) {
        base::core::standardOutputStream().writeLine(
            String("PluginHost: >>>> " + request->toString().toStdString()));
    }
    const bool synchronous = request->hasReply() && request->isSynchronous();
    // The host's main thread is the one that answers, so waiting on it would block the answer
    // until the time-out.
    if (synchronous && mHost->isMainThread()) {
        throw PluginException(String("A synchronous plug-in host request cannot be sent from the host's thread"));
    }
    // Listed before the dispatch, because the answer may come on the host's thread before dispatch
    // returns, and answer drops a request it does not find here.
    if (request->hasReply() && !synchronous) {
        request->mReplyHandler = replyHandler;
        std::lock_guard lock(mPendingLock);
        mPending.push_back(request);
    }
    // The awaited request is set before the dispatch for the same reason, and whatever an earlier
    // request left behind is cleared.
    if (synchronous) {
        std::lock_guard lock(mReplyLock);
        mAwaited = request.get();
        mReplyReady = false;
        mReplyFailed = false;
        mSynchronousReply = nullptr;
    }
    request->dispatch(*mHost);
    if (!synchronous) {
        return nullptr;
    }
    std::unique_lock lock(mReplyLock);
    // The predicate is tested before sleeping, so an answer that came between dispatch and this
    // wait is not missed, and a spurious wake-up does not end the wait.
    const bool answered = mReplySignal.wait_for(lock, std::chrono::duration<double>(mReplyTimeoutSeconds),
                                                [&] { return mReplyReady; });
    // Cleared while the lock is held: from here on a late answer fails the comparison in answer or
    // answerError and is dropped.
    mAwaited = nullptr;
    mReplyReady = false;
    if (!answered) {
        throw PluginException(String("The plug-in host did not answer " + request->toString().toStdString() +
                                     " in time"));
    }
    if (mReplyFailed) {
        mReplyFailed = false;
        throw PluginException(std::exchange(mErrorText, String()));
    }
    // Moved out so that the proxy does not keep the reply alive. The result is null when the
    // request was answered without a reply object.
    return std::exchange(mSynchronousReply, nullptr);
}

// Matches by address. Whoever removes the request owns its completion, so an answer and a cancel
// from detachInstance cannot both reach the same handler.
bool LocalPluginHostProxy::takePending(PluginHostRequest& request) {
    std::lock_guard lock(mPendingLock);
    for (auto it = mPending.begin(); it != mPending.end(); ++it) {
        if (it->get() == &request) {
            mPending.erase(it);
            return true;
        }
    }
    return false;
}

void LocalPluginHostProxy::answer(PluginHostRequest& request, const SmartPtr<PluginHostReply>& reply) {
    if (request.isSynchronous()) {
        {
            std::lock_guard lock(mReplyLock);
            if (mAwaited != &request) {
                return; // its sender gave up
            }
            mSynchronousReply = reply;
            mReplyReady = true;
            mReplyFailed = false;
        }
        mReplySignal.notify_all();
        return;
    }
    // The pending list may hold the last reference, and takePending erases it; this one keeps the
    // request alive for the lines below.
    SmartPtr<PluginHostRequest> keep(&request);
    if (!takePending(request)) {
        return;
    }
    // The listener is registered before onReply runs, so it is already in place when the sender
    // learns of its instance.
    if (reply && reply->getType() == 0 && request.mNotificationsHandler) {
        std::lock_guard lock(mListenersLock);
        mListeners[reply->instanceId()] = request.mNotificationsHandler;
    }
    if (request.mReplyHandler) {
        request.mReplyHandler->onReply(reply);
    }
}

void LocalPluginHostProxy::answerError(PluginHostRequest& request, const String& text) {
    base::core::standardOutputStream().writeLine(String("PluginHost: Sending error message: " + text.toStdString()));
    if (request.isSynchronous()) {
        {
            std::lock_guard lock(mReplyLock);
            if (mAwaited != &request) {
                return;
            }
            mErrorText = text;
            mReplyReady = true;
            mReplyFailed = true;
        }
        mReplySignal.notify_all();
        return;
    }
    SmartPtr<PluginHostRequest> keep(&request);
    if (takePending(request) && request.mReplyHandler) {
        request.mReplyHandler->onError(text);
    }
}

void LocalPluginHostProxy::deliver(const SmartPtr<PluginNotifications>& batch) {
    if (mHost->isTracing()) {
        base::core::standardOutputStream().writeLine(String("PluginHost: <<<< " + batch->toString().toStdString()));
    }
    // The reference is copied under the lock and used after it. The listener may then call back
    // into the proxy, and it stays alive if detachInstance erases it meanwhile. A batch for an
    // instance without a listener is dropped.
    SmartPtr<PluginNotificationsHandler> listener;
    {
        std::lock_guard lock(mListenersLock);
        const auto found = mListeners.find(batch->mInstanceId);
        if (found != mListeners.end()) {
            listener = found->second;
        }
    }
    if (listener) {
        listener->onNotifications(batch);
    }
}

// Takes the instance's requests off the pending list under the lock and cancels them after it, so
// a handler may send or detach again without a deadlock. Synchronous requests are not in that list
// and keep waiting for their answer or time-out.
void LocalPluginHostProxy::detachInstance(int32 id) {
    std::vector<SmartPtr<PluginHostRequest>> cancelled;
    {
        std::lock_guard lock(mPendingLock);
        std::erase_if(mPending, [&](const SmartPtr<PluginHostRequest>& request) {
            if (request->isForInstance(id)) {
                cancelled.push_back(request);
                return true;
            }
            return false;
        });
    }
    for (const SmartPtr<PluginHostRequest>& request : cancelled) {
        if (request->mReplyHandler) {
            request->mReplyHandler->cancel();
        }
    }
    // Negative ids have no listener to remove; for them only the pending requests are cancelled.
    if (id >= 0) {
        std::lock_guard lock(mListenersLock);
        mListeners.erase(id);
    }
}

void LocalPluginHostProxy::shutdown() {
    if (PluginHost::getInstance() != mHost) {
        return; // already gone
    }
    // The action captures the host pointer and not the proxy, which may be gone by the time the
    // queue reaches it.
    PluginHost* host = mHost;
    mHost->asyncExec([host] { host->quit(); });
}

SmartPtr<PluginAudioContext> LocalPluginHostProxy::createAudioContext(int32 instanceId, PluginIOState&) {
    SmartPtr<PluginInstance> instance = mHost->getPluginInstance(instanceId);
    // The result is also null for an instance that has no IO state yet.
    return instance && instance->ioState() ? instance->ioState()->mAudioContext : nullptr;
}

} // namespace engine
