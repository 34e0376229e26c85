#include "pluginhost/lib/protocol/RemotePluginHostProxy.h"

#include "base/core/Exception.h"
#include "pluginhost/lib/protocol/HostLog.h"
#include "pluginhost/lib/PluginManager.h"

#include <chrono>
#include <string>
#include <thread>

#include <sys/wait.h>

namespace engine::protocol {

using base::core::IOException;
using base::core::SmartPtr;
using base::core::String;

namespace {

std::atomic<int32> gPipeCounter{0};

} // namespace

String RemotePluginHostProxy::nextPipeBaseName() {
    return String(std::to_string(base::core::getCurrentProcessId()) + "-" + std::to_string(gPipeCounter++));
}

String RemotePluginHostProxy::pipeName(const String& base, const char* role) {
    return String("ostrel/engine/plugin" + base.toStdString() + "/" + role);
}

std::vector<String> RemotePluginHostProxy::commandLine(const Settings& settings, const String& base) {
    std::vector<String> arguments{settings.mExecutable,
                                  String("host"),
                                  settings.mSandboxGroup,
                                  String(std::to_string(settings.mSampleRate)),
                                  String(std::to_string(settings.mBlockSize)),
                                  base,
                                  String(std::to_string(settings.mSlotCount)),
                                  String(settings.mDpiAware ? "dpi-aware" : "not-dpi-aware"),
                                  String(std::to_string(settings.mAudioDeviceKind)),
                                  settings.mAudioDeviceText1,
                                  settings.mAudioDeviceText2};
    if (settings.mTrace || settings.mDebug) {
        arguments.emplace_back(settings.mTrace && settings.mDebug ? "debug-trace" : settings.mTrace ? "trace" : "debug");
    }
    return arguments;
}

RemotePluginHostProxy::RemotePluginHostProxy(const Settings& settings, DeathReport onDeath)
    : mSettings(settings), mOnDeath(std::move(onDeath)), mPipeBase(nextPipeBaseName()) {}

SmartPtr<RemotePluginHostProxy> RemotePluginHostProxy::create(const Settings& settings, DeathReport onDeath) {
    SmartPtr<RemotePluginHostProxy> proxy(new RemotePluginHostProxy(settings, std::move(onDeath)));
    try {
        proxy->start();
    } catch (...) {
        proxy->mOnDeath = nullptr; // a proxy that never started has nobody to tell
        proxy->shutdown();
        throw;
    }
    return proxy;
}

RemotePluginHostProxy::~RemotePluginHostProxy() {
    if (mReader) {
        mReader->join();
    }
}

bool RemotePluginHostProxy::canDestroyNow() {
    if (mStarted) {
        shutdown();
    }
    return true;
}

void RemotePluginHostProxy::start() {
    mMainPipe = base::core::NamedServerPipe::create(pipeName(mPipeBase, "main"), true);
    mAsyncPipe = base::core::NamedServerPipe::create(pipeName(mPipeBase, "async-replies"), false);
    {
        std::lock_guard lock(mChildLock);
        mChild = SmartPtr<base::core::ChildProcess>(new base::core::ChildProcess(commandLine(mSettings, mPipeBase)));
    }
    const auto running = [this] { return hostRunning(); };
    SmartPtr<base::core::NamedPipe> main = mMainPipe->waitForClient(mSettings.mConnectTimeoutMillis, running);
    mMainOutput = main->getOutputStream();
    mMainInput = main->getInputStream();
    mAsyncInput = mAsyncPipe->waitForClient(mSettings.mConnectTimeoutMillis, running)->getInputStream();
    mReader = SmartPtr<base::core::Thread>(
        new base::core::LambdaThread([this] { runReader(); }, String("Plugin async reply"), 4));
    mReader->start();
    mStarted = true;
}

int32 RemotePluginHostProxy::hostProcessId() {
    std::lock_guard lock(mChildLock);
    return mChild ? mChild->getProcessId() : 0;
}

bool RemotePluginHostProxy::hostRunning() {
    return isRunning(hostProcessId());
}

bool RemotePluginHostProxy::isRunning(int32 pid) {
    if (pid <= 0) {
        return false;
    }
    // WNOWAIT leaves the exit to be collected by the ChildProcess.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return false;
    }
    return info.si_pid == 0;
}

bool RemotePluginHostProxy::waitForHostExit(int32 millis) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    while (hostRunning()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::size_t RemotePluginHostProxy::pendingCount() {
    std::lock_guard lock(mPendingLock);
    return mPending.size();
}

// ---- Sending ---------------------------------------------------------------------------------------------------

void RemotePluginHostProxy::writeRequest(ProtocolRequest& request) {
    std::lock_guard lock(mSendLock);
    if (isDead() && request.getType() != kShutdown) {
        throw IOException(String("Communication lost with plugin host process"));
    }
    if (!mMainOutput) {
        throw IOException(String("Attempting to send requst to plug-in host process with no output stream"));
    }
    request.writeFrame(*mMainOutput);
    mMainOutput->flush();
}

SmartPtr<PluginHostReply> RemotePluginHostProxy::sendRequest(const SmartPtr<PluginHostRequest>& request,
                                                             const SmartPtr<PluginHostReplyHandler>& replyHandler) {
    SmartPtr<ProtocolRequest> protocolRequest(dynamic_cast<ProtocolRequest*>(request.get()));
    if (!protocolRequest) {
        throw PluginException(String("A plug-in host process takes only protocol requests"));
    }
    if (protocolRequest->hasReply()) {
        std::lock_guard lock(mPendingLock);
        protocolRequest->mRequestId = mNextRequestId++;
        protocolRequest->mReplyHandler = replyHandler;
        mPending[protocolRequest->mRequestId] = protocolRequest;
    }
    try {
        writeRequest(*protocolRequest);
    } catch (const IOException& failure) {
        hostDied(String("Error sending request to plug-in host: " + failure.getMessage().toStdString()), true);
    }
    return nullptr;
}

// ---- Receiving -------------------------------------------------------------------------------------------------

bool RemotePluginHostProxy::readAsyncMessage() {
    if (isDead()) {
        return false;
    }
    base::core::InputStream& in = *mAsyncInput;
    const int32 id = in.readInt32();
    if (id == 0) {
        SmartPtr<PluginNotifications> batch = readNotificationBatch(in);
        SmartPtr<PluginNotificationsHandler> handler;
        if (!isDead()) {
            std::lock_guard lock(mHandlerLock);
            const auto found = mHandlers.find(batch->mInstanceId);
            if (found != mHandlers.end()) {
                handler = found->second;
            }
        }
        if (handler && !isDead()) {
            handler->onNotifications(batch);
        }
        return !isDead();
    }
    SmartPtr<ProtocolRequest> request;
    SmartPtr<PluginHostReplyHandler> handler;
    {
        std::lock_guard lock(mPendingLock);
        const auto found = mPending.find(id);
        if (found == mPending.end()) {
            throw IOException(String("Invalid async request id " + std::to_string(id)));
        }
        request = found->second;
        handler = std::exchange(request->mReplyHandler, nullptr);
        mPending.erase(found);
    }
    if (in.readBool()) {
        SmartPtr<PluginHostReply> reply = request->readReply(in);
        if (reply && !isDead() && reply->getType() == kCreatePluginInstanceReply && request->mNotificationsHandler) {
            std::lock_guard lock(mHandlerLock);
            mHandlers[reply->instanceId()] = request->mNotificationsHandler;
        }
        if (handler && !isDead()) {
            handler->onReply(reply);
        }
    } else {
        const String text = in.readString();
        if (handler && !isDead()) {
            handler->onError(text);
        }
    }
    return !isDead();
}

void RemotePluginHostProxy::runReader() {
    try {
        while (readAsyncMessage()) {
        }
    } catch (const base::core::Exception& failure) {
        if (!isDead()) {
            const std::string message = failure.getMessage().toStdString();
            logError("Plugin host async reply reader thread crashed" + message);
            // The stream cannot be read in step any more and no answer will come: nobody may keep waiting.
            hostDied(String("Async reply stream failed: " + message), false);
        }
    } catch (...) {
        if (!isDead()) {
            logError("Plugin host async reply reader thread crashed with unknown exception");
            hostDied(String("Async reply stream failed"), false);
        }
    }
    closeQuietly(mAsyncInput);
}

// ---- Death and shutdown ----------------------------------------------------------------------------------------

void RemotePluginHostProxy::failPendingRequests(const String& reason) {
    std::vector<SmartPtr<PluginHostReplyHandler>> handlers;
    {
        std::lock_guard lock(mPendingLock);
        for (auto& [id, request] : mPending) {
            if (request->mReplyHandler) {
                handlers.push_back(std::exchange(request->mReplyHandler, nullptr));
            }
        }
        mPending.clear();
    }
    const String text("Plugin host died: " + reason.toStdString());
    for (const SmartPtr<PluginHostReplyHandler>& handler : handlers) {
        handler->onError(text);
    }
}

void RemotePluginHostProxy::closeMainOutput() {
    std::lock_guard lock(mSendLock);
    closeQuietly(mMainOutput);
}

void RemotePluginHostProxy::hostDied(const String& reason, bool onModelThread) {
    logError(reason.toStdString());
    failPendingRequests(reason);
    int32 live = 0;
    if (!mDead.compare_exchange_strong(live, 1)) {
        return;
    }
    closeMainOutput();
    if (mOnDeath) {
        mOnDeath(*this, reason, onModelThread);
    }
    logLine("Killing pluginhost process");
    std::lock_guard lock(mChildLock);
    if (mChild) {
        mChild->terminate();
    }
}

void RemotePluginHostProxy::shutdown() {
    int32 live = 0;
    if (mDead.compare_exchange_strong(live, 1)) {
        logLine("Sending a shutdown request to the plugin host");
        try {
            writeRequest(*ProtocolRequest::make(kShutdown));
        } catch (const IOException&) {
            // the host is gone already; waiting for it below is all there is to do
        }
        {
            std::lock_guard lock(mPendingLock);
            mPending.clear();
        }
        {
            std::lock_guard lock(mHandlerLock);
            mHandlers.clear();
        }
        closeMainOutput();
        closeQuietly(mMainInput);
    }
    logLine("Waiting for plugin host process to exit");
    if (!waitForHostExit(mSettings.mExitTimeoutMillis)) {
        logError("Plugin host process did not exit in time - killing it");
    }
    {
        std::lock_guard lock(mChildLock);
        if (mChild) {
            if (isRunning(mChild->getProcessId())) {
                mChild->terminate();
            }
            mExitCode = mChild->waitFor();
        }
    }
    logLine("Plugin host process exited with code: " + std::to_string(mExitCode));
    // The host's end is closed now, so the reader sees the end of its stream and stops.
    if (mReader && !mReader->isCurrentThread()) {
        mReader->join();
    }
}

void RemotePluginHostProxy::detachInstance(int32 id) {
    std::vector<SmartPtr<PluginHostReplyHandler>> cancelled;
    {
        std::lock_guard lock(mPendingLock);
        for (auto& [requestId, request] : mPending) {
            if (request->isForInstance(id) && request->mReplyHandler) {
                cancelled.push_back(std::exchange(request->mReplyHandler, nullptr));
            }
        }
    }
    for (const SmartPtr<PluginHostReplyHandler>& handler : cancelled) {
        handler->cancel();
    }
    if (id >= 0) {
        std::lock_guard lock(mHandlerLock);
        mHandlers.erase(id);
    }
}

void installRemoteProxyFactory(PluginManager& manager,
                               std::function<RemotePluginHostProxy::Settings()> engineSettings) {
    manager.setRemoteProxyFactory(
        [engineSettings = std::move(engineSettings)](RemotePluginHostProxyProvider& provider,
                                                     const RemoteHostSpec& spec) -> SmartPtr<PluginHostProxy> {
            RemotePluginHostProxy::Settings settings = engineSettings();
            settings.mExecutable = spec.mExecutable;
            settings.mSandboxGroup = spec.mSandboxGroup;
            settings.mDpiAware = spec.mDpiAware;
            // The provider owns the proxy, so it outlives every report the proxy makes.
            RemotePluginHostProxyProvider* owner = &provider;
            return RemotePluginHostProxy::create(
                settings, [owner](RemotePluginHostProxy& proxy, const String& reason, bool onModelThread) {
                    owner->proxyDied(proxy, reason, onModelThread);
                });
        });
}

} // namespace engine::protocol
