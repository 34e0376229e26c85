/*
 * Starts one plug-in host process and talks to it over named pipes: requests go out on the main
 * pipe, replies and notifications come back on the async pipe, and audio commands use separate
 * worker pipes. A request that expects an answer waits in mPending under its id until the reader
 * thread matches the reply and calls its handler. The first instances each add a worker, which
 * audio threads then borrow through atomic flags. Both hostDied and shutdown try to flip mDead
 * from 0 to 1, and only the one that succeeds does its one-time teardown.
 */
#include "pluginhost/lib/protocol/RemotePluginHostProxy.h"

#include "base/core/Exception.h"
#include "pluginhost/lib/protocol/HostLog.h"
#include "pluginhost/lib/PluginAudioMemory.h"
#include "pluginhost/lib/PluginManager.h"
#include "pluginhost/lib/protocol/RemotePluginAudioContextProxy.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <sys/wait.h>

namespace engine::protocol {

using base::core::IOException;
using base::core::SmartPtr;
using base::core::String;

namespace {

// Shared by all proxies of this process, so no two get the same pipe names: process 4711 yields
// "4711-0", then "4711-1".
std::atomic<int32> gPipeCounter{0};

} // namespace

String RemotePluginHostProxy::nextPipeBaseName() {
    return String(std::to_string(base::core::getCurrentProcessId()) + "-" + std::to_string(gPipeCounter++));
}

String RemotePluginHostProxy::pipeName(const String& base, const char* role) {
    return String("ostrel/engine/plugin" + base.toStdString() + "/" + role);
}

// The arguments carry no switch names, so their order is the contract with the host. Only the last
// is optional: trace and debug together give "debug-trace", one alone gives its own word, neither
// adds nothing.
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

namespace {

// A count of 0 or less means the size of the engine's own slot table. The lower limit of 1 keeps
// the worker arrays from being empty.
int32 slotCountOf(const RemotePluginHostProxy::Settings& settings) {
    const int32 slots = settings.mSlotCount > 0 ? settings.mSlotCount : pluginAudioSlots().count;
    return std::clamp(slots, 1, kMaxPluginAudioSlots);
}

} // namespace

RemotePluginHostProxy::RemotePluginHostProxy(const Settings& settings, DeathReport onDeath)
    : mSettings(settings), mOnDeath(std::move(onDeath)), mPipeBase(nextPipeBaseName()),
      mSlotCount(slotCountOf(settings)), mWorkers(static_cast<std::size_t>(mSlotCount)),
      mWorkerBusy(new std::atomic<int32>[static_cast<std::size_t>(mSlotCount)]) {
    // Stored back so that the command line tells the host the count really used here, not the raw
    // setting.
    mSettings.mSlotCount = mSlotCount;
    for (int32 i = 0; i < mSlotCount; ++i) {
        // 0 marks a free worker, 1 a taken one.
        mWorkerBusy[static_cast<std::size_t>(i)].store(0);
    }
}

// Starting is separate from construction, so when a step of start() throws there is a complete
// object for shutdown() to clean up, including a child that runs but never connected. The
// exception then goes on to the caller.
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
    // The reader's lambda holds a bare this, so the members must not go away before that thread
    // has ended.
    if (mReader) {
        mReader->join();
    }
}

bool RemotePluginHostProxy::canDestroyNow() {
    // After a failed start mStarted is still false, and create() has already run shutdown()
    // itself. For a started proxy this blocks until the host has exited.
    if (mStarted) {
        shutdown();
    }
    return true;
}

void RemotePluginHostProxy::start() {
    // Both pipes must exist before the child is launched, because it gets only their base name on
    // the command line and connects by name.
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
    // The reader comes last because it uses mAsyncInput from its first step.
    mReader = SmartPtr<base::core::Thread>(
        new base::core::LambdaThread([this] { runReader(); }, String("Plugin async reply"), 4));
    mReader->start();
    mStarted = true;
}

int32 RemotePluginHostProxy::hostProcessId() {
    std::lock_guard lock(mChildLock);
    // 0 stands for no child, and isRunning() answers false for it.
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
    // An error, such as the pid no longer being a child of this process, counts as not running.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return false;
    }
    // With WNOHANG the call also succeeds when nothing has exited, and then si_pid stays 0; after
    // an exit it holds the pid.
    return info.si_pid == 0;
}

// Polls every 10 ms and looks at the process before the clock, so even 0 millis gives one real
// check. The wait can overrun by about one sleep: with 25 ms the checks fall near 0, 10, 20 and
// 30.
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
    // The lock spans the check, the write and the flush, so frames of two threads cannot mix and
    // closeMainOutput(), which takes the same lock, cannot close the stream halfway through a
    // frame.
    std::lock_guard lock(mSendLock);
    // The shutdown request is let through because shutdown() sets mDead before it sends it.
    if (isDead() && request.getType() != kShutdown) {
        throw IOException(String("Communication lost with plugin host process"));
    }
    if (!mMainOutput) {
        throw IOException(String("Attempting to send requst to plug-in host process with no output stream"));
    }
    request.writeFrame(*mMainOutput);
    mMainOutput->flush();
}

// The return value is null in every case; an answer reaches replyHandler later, normally on the
// reader thread. A failed write is not thrown to the caller either, but goes through hostDied().
SmartPtr<PluginHostReply> RemotePluginHostProxy::sendRequest(const SmartPtr<PluginHostRequest>& request,
                                                             const SmartPtr<PluginHostReplyHandler>& replyHandler) {
    SmartPtr<ProtocolRequest> protocolRequest(dynamic_cast<ProtocolRequest*>(request.get()));
    if (!protocolRequest) {
        throw PluginException(String("A plug-in host process takes only protocol requests"));
    }
    const int32 type = protocolRequest->getType();
    SmartPtr<base::core::NamedServerPipe> workerPipe;
    // The worker pipe is created before the request goes out, so it is there when the host looks
    // for it; waiting for the host to connect comes after the write.
    if (type == kCreatePluginInstance && !prepareWorker(workerPipe, replyHandler)) {
        return nullptr;
    }
    if (type == kDestroyPluginInstance || type == kUnloadPlugin) {
        // Workers are not removed with their instance. After create, destroy and create again, one
        // worker exists for one instance, so prepareWorker() makes no second one.
        --mInstanceCount;
    }
    if (protocolRequest->hasReply()) {
        // Registered before the write, because the reply may arrive before this thread continues
        // and the reader treats an unknown id as a broken stream.
        std::lock_guard lock(mPendingLock);
        protocolRequest->mRequestId = mNextRequestId++;
        protocolRequest->mReplyHandler = replyHandler;
        mPending[protocolRequest->mRequestId] = protocolRequest;
    }
    try {
        writeRequest(*protocolRequest);
    } catch (const IOException& failure) {
        // hostDied() fails everything in mPending, so the handler registered above gets its
        // onError from there.
        hostDied(String("Error sending request to plug-in host: " + failure.getMessage().toStdString()), true);
    }
    if (workerPipe && !isDead()) {
        acceptWorker(workerPipe);
    }
    return nullptr;
}

// ---- Workers ---------------------------------------------------------------------------------------------------

bool RemotePluginHostProxy::prepareWorker(SmartPtr<base::core::NamedServerPipe>& pipe,
                                          const SmartPtr<PluginHostReplyHandler>& handler) {
    ++mInstanceCount;
    const int32 count = workerCount();
    // There are never more workers than instances or slots. With 4 slots, the third instance finds
    // 2 workers and gets a pipe for index 2; a fifth finds 4 and shares them. A dead host also
    // returns true, and the write that follows then reports the failure.
    if (count >= mSlotCount || count >= mInstanceCount || isDead()) {
        return true;
    }
    try {
        pipe = base::core::NamedServerPipe::create(pipeName(mPipeBase, workerPipeRole(count).toStdString().c_str()),
                                                   true);
    } catch (const IOException& failure) {
        const String text("Could not create named pipe for new audio thread communication: " +
                          failure.getMessage().toStdString());
        logError(text.toStdString());
        if (handler) {
            // The request is not in mPending yet, so hostDied() would not reach this handler.
            handler->onError(text);
        }
        hostDied(text, true);
        return false;
    }
    return true;
}

void RemotePluginHostProxy::acceptWorker(const SmartPtr<base::core::NamedServerPipe>& pipe) {
    const int32 index = workerCount();
    logLine("Creating plugin audio thread proxy " + std::to_string(index));
    try {
        SmartPtr<PluginAudioThreadProxy> worker(new PluginAudioThreadProxy(
            pipe, index, mSettings.mConnectTimeoutMillis, [this] { return hostRunning() && !isDead(); }));
        mWorkers[static_cast<std::size_t>(index)] = worker;
        // The count is raised only after the entry is stored, since audio threads use each index
        // below the count without a lock.
        mWorkerCount.store(index + 1, std::memory_order_release);
    } catch (const IOException& failure) {
        const String text("Could not create audio thread to communicate with plug-ins host: " +
                          failure.getMessage().toStdString());
        logError(text.toStdString());
        hostDied(text, true);
    }
}

// Spins without sleeping and takes the lowest free index. The clock is read only after a full
// pass, so each worker is tried at least once before giving up.
int32 RemotePluginHostProxy::takeWorker() noexcept {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(kWorkerWaitMicros);
    for (;;) {
        if (isDead()) {
            return -1;
        }
        const int32 count = workerCount();
        if (count == 0) {
            return -1; // no instance has made one yet: nothing to wait for
        }
        for (int32 i = 0; i < count; ++i) {
            int32 expected = 0;
            // Acquire pairs with the release store in releaseWorker(), so the new holder sees what
            // the previous one wrote.
            if (mWorkerBusy[static_cast<std::size_t>(i)].compare_exchange_strong(expected, 1,
                                                                                std::memory_order_acquire)) {
                return i;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return -1;
        }
    }
}

// Does not check who holds the worker, so a caller may return only an index it took, and only
// once; a second release could free it under its next holder.
void RemotePluginHostProxy::releaseWorker(int32 index) noexcept {
    if (index >= 0 && index < mSlotCount) {
        mWorkerBusy[static_cast<std::size_t>(index)].store(0, std::memory_order_release);
    }
}

PluginAudioThreadProxy* RemotePluginHostProxy::worker(int32 index) const noexcept {
    return index >= 0 && index < workerCount() ? mWorkers[static_cast<std::size_t>(index)].get() : nullptr;
}

void RemotePluginHostProxy::closeWorkers() {
    const int32 count = workerCount();
    for (int32 i = 0; i < count; ++i) {
        if (mWorkers[static_cast<std::size_t>(i)]) {
            // The entries and the count stay as they are, so a pointer an audio thread got from
            // worker() still refers to an object, though a closed one.
            mWorkers[static_cast<std::size_t>(i)]->close();
        }
    }
}

SmartPtr<PluginAudioContext> RemotePluginHostProxy::createAudioContext(int32 instanceId, PluginIOState& state) {
    // The context keeps a counted reference to this proxy and takes no worker until it is bound to
    // a slot.
    return SmartPtr<PluginAudioContext>(new RemotePluginAudioContextProxy(*this, instanceId, state));
}

// ---- Receiving -------------------------------------------------------------------------------------------------

bool RemotePluginHostProxy::readAsyncMessage() {
    if (isDead()) {
        return false;
    }
    base::core::InputStream& in = *mAsyncInput;
    // Each message starts with an id. 0 announces a notification batch; any other id belongs to a
    // pending request and is followed by a bool, then the reply body if true or an error text if
    // false.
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
            // Called after mHandlerLock is released, so the handler may call detachInstance(),
            // which takes the same lock.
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
            // Only the request knows how to read its reply, so after an unknown id the rest of the
            // stream cannot be decoded; the exception ends the reader.
            throw IOException(String("Invalid async request id " + std::to_string(id)));
        }
        request = found->second;
        // Moving the handler out under the lock keeps failPendingRequests() and detachInstance()
        // from notifying it as well.
        handler = std::exchange(request->mReplyHandler, nullptr);
        mPending.erase(found);
    }
    if (in.readBool()) {
        // Read even when the handler is gone, because leaving the body in the stream would make
        // the next id wrong.
        SmartPtr<PluginHostReply> reply = request->readReply(in);
        // The notification handler is entered before onReply and before the next message is read,
        // so the first batch after the creation reply already finds it.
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
        // Once the host is dead or shutting down, the end of the stream is expected and not
        // reported.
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
    // Closed by the reader itself, when it has stopped reading.
    closeQuietly(mAsyncInput);
}

// ---- Death and shutdown ----------------------------------------------------------------------------------------

void RemotePluginHostProxy::failPendingRequests(const String& reason) {
    // Handlers are collected under the lock and called after it, so an onError may send a new
    // request, which needs mPendingLock again.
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
    // Comes before the test of mDead on purpose: a request sent after the death is registered
    // first and then fails in writeRequest(), and this later call is what gives its handler an
    // onError.
    failPendingRequests(reason);
    int32 live = 0;
    if (!mDead.compare_exchange_strong(live, 1)) {
        return;
    }
    closeMainOutput();
    if (mOnDeath) {
        // Reported once per proxy, before the child is killed and with none of this class's locks
        // taken here.
        mOnDeath(*this, reason, onModelThread);
    }
    logLine("Killing pluginhost process");
    std::lock_guard lock(mChildLock);
    if (mChild) {
        // Does not wait for the exit; shutdown() collects it.
        mChild->terminate();
    }
}

void RemotePluginHostProxy::shutdown() {
    int32 live = 0;
    // After hostDied() this fails, and shutdown only waits for the process, collects its exit code
    // and joins the reader.
    if (mDead.compare_exchange_strong(live, 1)) {
        logLine("Sending a shutdown request to the plugin host");
        closeWorkers();
        try {
            writeRequest(*ProtocolRequest::make(kShutdown));
        } catch (const IOException&) {
            // the host is gone already; waiting for it below is all there is to do
        }
        {
            std::lock_guard lock(mPendingLock);
            // Unlike in failPendingRequests(), the handlers of open requests are not called here.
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
            // Collects the exit that isRunning() left in place, whether the process ended by
            // itself or was terminated just above.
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
                // Only the handler is taken; the request stays in mPending because its reply may
                // still come and the reader needs the request to read past it.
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
            // Fetched anew for each host, so a changed engine setting applies to the next process
            // started. The three values from spec then replace whatever the engine supplied for
            // them.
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
