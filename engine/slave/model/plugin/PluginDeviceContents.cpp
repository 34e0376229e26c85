/*
 * Runs the model side of a hosted plug-in: it loads, restarts, unloads and destroys the instance
 * through a host proxy and mirrors its parameters, buses and programs into the document. Host
 * replies and notifications reach the model thread through postToObjectManager, and
 * receiveNodeMessage takes the node's answers. The node may still be processing the instance, so
 * unload, replacement and restart go in two steps: a message to the node, then the host call once
 * the node has answered. mInstanceId addresses requests, while mInstanceToDestroy says what still
 * has to be destroyed; -1 stands for none in both.
 */
#include "engine/slave/model/plugin/PluginDeviceContents.h"

#include "base/core/Exception.h"
#include "base/core/MemoryStreams.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/NodeManager.h"
#include "engine/slave/model/plugin/PluginDeviceContentsNode.h"
#include "engine/core/core/Engine.h"
#include "pluginhost/lib/PluginException.h"
#include "pluginhost/lib/PluginHost.h"
#include "pluginhost/lib/PluginManager.h"
#include "pluginhost/lib/protocol/PluginHostSenders.h"
#include "pluginhost/lib/protocol/ProtocolMessages.h"
#include "pluginhost/lib/protocol/RemotePluginHostProxy.h"
#include "engine/slave/model/routing/NoteDestinations.h"
#include "engine/slave/model/routing/PluginAudioSidechainRoutingComponent.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/plugin/PluginDeviceParameterAtom.h"
#include "engine/slave/model/transport/Transport.h"
#include "solvane/lib/core/ObjectManager.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <string>

namespace vnl::core {

using base::core::String;
using engine::PluginHostReply;
using engine::protocol::ProtocolReply;

namespace {

// Flushed line by line, so the text is out even when stdout is a buffered pipe and the process
// ends abruptly.
void logLine(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

void logError(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
}

/// The reply's fields, or null for a reply of another kind (a void reply, a foreign proxy's).
const ProtocolReply* protocolReply(const SmartPtr<PluginHostReply>& reply) {
    return dynamic_cast<const ProtocolReply*>(reply.get());
}

/// The first two channels of bus `index` of `buses`; -1 where missing.
std::pair<int32, int32> firstTwoChannels(const std::vector<SmartPtr<engine::PluginAudioBus>>& buses,
                                         std::size_t index) {
    if (index >= buses.size() || buses[index] == nullptr) {
        return {-1, -1};
    }
    // A bus {4, 5} gives (4, 5), a mono bus {3} gives (3, -1), and a bus without channels gives
    // (-1, -1), the same as an index past the end.
    const std::vector<int32>& channels = buses[index]->mChannels;
    return {channels.empty() ? -1 : channels[0], channels.size() < 2 ? -1 : channels[1]};
}

/// The first two channels of the sidechain: of input bus 1, or, where that bus shares a channel with the main bus
/// 0, of the first later bus that shares none. A VST 2 plug-in's channels past its described pins are offered both
/// as pairs and singly, so with three inputs bus 1 is the main bus's left channel: fed from a silent sidechain, it
/// would silence the main input's left side.
std::pair<int32, int32> sidechainChannels(const std::vector<SmartPtr<engine::PluginAudioBus>>& buses) {
    const auto main = firstTwoChannels(buses, 0);
    // The test for a negative channel is needed because a mono main bus is (0, -1): without it,
    // the empty second place of a mono side bus would count as a shared channel.
    const auto inMain = [&main](int32 channel) {
        return channel >= 0 && (channel == main.first || channel == main.second);
    };
    // With buses {0, 1}, {0}, {1}, {2}, indexes 1 and 2 share a channel with the main bus and are
    // passed over, and index 3 gives (2, -1). A plain stereo sidechain {2, 3} at index 1 is taken
    // at once.
    for (std::size_t index = 1; index < buses.size(); ++index) {
        const auto side = firstTwoChannels(buses, index);
        if (!inMain(side.first) && !inMain(side.second)) {
            return side;
        }
    }
    return {-1, -1};
}

/// How long an offline render waits for a host's answer to "ready to restart" before it renders on without it.
constexpr std::chrono::seconds kRestartAnswerWait{5};

/// The hosts' answers to "ready to restart" on their way to the model thread: the action each answer posts takes
/// them from here, and so does a render, which holds that thread while it runs. One model thread serves every
/// document of the process.
class RestartAnswers {
public:
    // One answered request. A request that ends without an answer is passed to arrived() with a
    // null pointer in it and is counted down without being listed.
    struct Answer {
        SmartPtr<PluginDeviceContents> mContents;
        SmartPtr<PluginHostReply> mReply;
    };

    static RestartAnswers& instance() {
        // Allocated once and never deleted, so a handler destroyed late in the process's shutdown
        // still finds a valid object.
        static RestartAnswers* const answers = new RestartAnswers();
        return *answers;
    }

    /// A request goes out: its answer is awaited from now on.
    void awaitOne() {
        std::lock_guard<std::mutex> guard(mLock);
        // The count and the time limit change under one lock, so take() never sees one without the
        // other. The newest request sets the limit for all: with requests at 0 s and 2 s, a wait
        // that begins afterwards lasts until 7 s at most.
        ++mAwaited;
        mWaitUntil = std::chrono::steady_clock::now() + kRestartAnswerWait;
    }

    /// A request was answered, or never will be (an error, a cancel: `answer` is then empty).
    void arrived(Answer answer) {
        {
            std::lock_guard<std::mutex> guard(mLock);
            // Counted down whether answered or not; otherwise a failed request could hold a render
            // until the time limit for an answer that will not come.
            --mAwaited;
            if (answer.mContents != nullptr && answer.mReply != nullptr)
                mAnswers.push_back(std::move(answer));
        }
        // Notified after the lock is released, so a woken render can take the lock at once.
        mArrived.notify_all();
    }

    /// The answers that arrived; with `wait`, first waits while answers are awaited and none came, up to the bound
    /// of the latest request.
    std::vector<Answer> take(bool wait) {
        std::unique_lock<std::mutex> lock(mLock);
        // The wait ends with the first answer, not the last: with two requests out and one
        // answered, that one is returned and the other is left for a later call. When the limit
        // passes, the result is empty and the request stays counted; a further waiting call then
        // returns at once, as its limit is already past, unless a new request has moved it.
        if (wait)
            mArrived.wait_until(lock, mWaitUntil, [this] { return mAwaited <= 0 || !mAnswers.empty(); });
        // The list is swapped for an empty one under the lock, so each answer is handed out once,
        // whether the posted action or a render comes first.
        return std::exchange(mAnswers, {});
    }

private:
    std::mutex mLock;
    std::condition_variable mArrived;
    std::vector<Answer> mAnswers;
    // Requests whose handler has not finished yet; an answer still lying in mAnswers no longer
    // counts.
    int mAwaited = 0;
    std::chrono::steady_clock::time_point mWaitUntil;
};

/// The handler of one "ready to restart" request: whatever becomes of the request, RestartAnswers hears of it once.
class RestartAnswerHandler : public engine::PluginHostReplyHandler {
public:
    explicit RestartAnswerHandler(PluginDeviceContents* contents) : mContents(contents) {
        // Counted at construction, before the request is sent, so an answer that comes back
        // immediately cannot be counted down first.
        RestartAnswers::instance().awaitOne();
    }
    // Covers a request that was dropped without any call, for example when sending it threw. After
    // another outcome, mFinished makes this do nothing.
    ~RestartAnswerHandler() override { finish(nullptr); }
    void onReply(const SmartPtr<PluginHostReply>& reply) override { finish(reply); }
    void onError(const String&) override { finish(nullptr); }
    void cancel() override { finish(nullptr); }

private:
    // Of onReply, onError, cancel and the destructor, the first to take the lock wins and the
    // others return. The contents are moved out under the lock but used after it, so neither the
    // posting nor the release of a last reference happens with mLock held.
    void finish(const SmartPtr<PluginHostReply>& reply) {
        SmartPtr<PluginDeviceContents> contents;
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (mFinished)
                return;
            mFinished = true;
            contents = std::move(mContents);
        }
        const bool answered = reply != nullptr && contents != nullptr;
        // The answer must be in the list before the action is posted: an action that ran first
        // would take nothing, and the answer would lie there until the next one. One action takes
        // every answer present, so with two answers listed the first action may serve both and the
        // second finds an empty list.
        RestartAnswers::instance().arrived({answered ? contents : nullptr, reply});
        if (answered)
            contents->postToObjectManager([](PluginDeviceContents&) { PluginDeviceContents::serveRestartAnswers(); });
    }

    std::mutex mLock;
    SmartPtr<PluginDeviceContents> mContents;
    bool mFinished = false;
};

/// Contents whose restart waits for the application's redefinition of the parameters (model thread).
std::vector<PluginDeviceContents*>& awaitingApplication() {
    // Holds raw pointers without owning them: applyPendingIoState and the destructor remove their
    // own object, and applyRestartAnswer adds one only if it is not yet listed.
    static std::vector<PluginDeviceContents*>* const waiting = new std::vector<PluginDeviceContents*>();
    return *waiting;
}

} // namespace

// ---- handlers ----

PluginDeviceContentsNotificationsHandler::PluginDeviceContentsNotificationsHandler(PluginDeviceContents* contents)
    : mContents(contents) {}

// Copies the reference under the lock and then posts the batch, so the work itself is done on the
// model thread. The copy keeps the contents alive during the posting even if clear() runs
// meanwhile.
void PluginDeviceContentsNotificationsHandler::onNotifications(const SmartPtr<engine::PluginNotifications>& batch) {
    SmartPtr<PluginDeviceContents> contents;
    {
        std::lock_guard<std::mutex> guard(mLock);
        contents = mContents;
    }
    if (contents == nullptr || batch == nullptr) {
        return;
    }
    // Held by the posted function, since the contents may drop their handler before that function
    // runs.
    SmartPtr<PluginDeviceContentsNotificationsHandler> self(this);
    contents->postToObjectManager([self, batch](PluginDeviceContents& target) {
        // Asked again at the moment of handling, because clear() may have run since the posting.
        // When a new load has retired this instance, for example, its late batch would otherwise
        // change the parameters of the new one.
        bool cleared = false;
        {
            std::lock_guard<std::mutex> guard(self->mLock);
            cleared = self->mContents == nullptr;
        }
        if (!cleared) {
            target.handleNotifications(*batch);
        }
    });
}

// From here on new batches are ignored, and so are those already posted. It also gives up the
// handler's reference, which would otherwise keep the contents alive as long as the host side
// holds the handler.
void PluginDeviceContentsNotificationsHandler::clear() {
    std::lock_guard<std::mutex> guard(mLock);
    mContents = nullptr;
}

PluginDeviceContentsAsyncReplyHandler::PluginDeviceContentsAsyncReplyHandler(PluginDeviceContents* contents,
                                                                             int32 requestId, ReplyFunction onReply,
                                                                             ErrorFunction onError)
    : mContents(contents), mRequestId(requestId), mOnReply(onReply), mOnError(onError) {}

// Hands the contents out once: the first of onReply, onError and cancel gets them and later calls
// get null, so a request is passed on at most once. The explicit null makes this hold whatever
// state the move leaves behind.
SmartPtr<PluginDeviceContents> PluginDeviceContentsAsyncReplyHandler::takeContents() {
    std::lock_guard<std::mutex> guard(mLock);
    SmartPtr<PluginDeviceContents> contents = std::move(mContents);
    mContents = nullptr;
    return contents;
}

void PluginDeviceContentsAsyncReplyHandler::onReply(const SmartPtr<PluginHostReply>& reply) {
    if (SmartPtr<PluginDeviceContents> contents = takeContents()) {
        // Copied into locals so that the posted function needs nothing from this handler, which
        // may be gone when it runs.
        const int32 requestId = mRequestId;
        const ReplyFunction function = mOnReply;
        contents->postToObjectManager(
            [contents, requestId, function, reply](PluginDeviceContents& target) { (target.*function)(requestId, reply); });
    }
}

void PluginDeviceContentsAsyncReplyHandler::onError(const String& text) {
    if (SmartPtr<PluginDeviceContents> contents = takeContents()) {
        const int32 requestId = mRequestId;
        const ErrorFunction function = mOnError;
        contents->postToObjectManager(
            [contents, requestId, function, text](PluginDeviceContents& target) { (target.*function)(requestId, text); });
    }
}

void PluginDeviceContentsAsyncReplyHandler::cancel() {
    // The returned reference is dropped right away: nothing is reported, and a reply that arrives
    // later finds null.
    takeContents();
}

// ---- contents ----

PluginDeviceContents::PluginDeviceContents() = default;

bool PluginDeviceContents::canReachNode() const {
    // An exchange with the node needs both the node and a current node manager. Where this is
    // false, the callers that wait for a node's answer take the following step themselves, since
    // no answer would come.
    return getNode() != nullptr && engine::currentNodeManager() != nullptr;
}

PluginDeviceContents::~PluginDeviceContents() {
    // The waiting list holds raw pointers, so this object's entry must go before the object does.
    std::erase(awaitingApplication(), this);
    if (mNotificationsHandler != nullptr) {
        mNotificationsHandler->clear();
    }
    if (auto* node = static_cast<PluginDeviceContentsNode*>(getNode())) {
        node->ownerDeleted();
    }
}

EngineObjectNode* PluginDeviceContents::createNode() {
    // The node makes its note-expression tables itself when the flag is already set.
    mNodeHasExpressionTables = getSupportsVst3NoteExpressions();
    return new PluginDeviceContentsNode(this);
}

void PluginDeviceContents::postToObjectManager(std::function<void(PluginDeviceContents&)> work) {
    // Without a manager there is no queue to post to, and the work is dropped rather than run on
    // the caller's thread.
    solvane::core::ObjectManager* manager = solvane::core::ObjectManager::forObject(this);
    if (manager == nullptr) {
        logError("Plugin device is in no document: a plugin host answer is dropped");
        return;
    }
    SmartPtr<PluginDeviceContents> self(this);
    // The captured reference keeps the contents alive until the work has run. takesAnswers is
    // asked at that time and not at the posting, because a detach or a shutdown may come in
    // between.
    manager->postFunction([self, work = std::move(work)](solvane::core::ObjectManager*) {
        if (self->takesAnswers()) {
            work(*self);
        }
    });
}

bool PluginDeviceContents::takesAnswers() const {
    const solvane::core::ObjectManager* manager =
        solvane::core::ObjectManager::forObject(const_cast<PluginDeviceContents*>(this));
    // Contents outside a document have no manager and still take answers unless detached; with a
    // manager, a requested shutdown ends that too.
    return !mDetached && (manager == nullptr || !manager->isShutdownRequested());
}

SmartPtr<engine::PluginHostReplyHandler> PluginDeviceContents::replyHandler(
    int32 requestId, PluginDeviceContentsAsyncReplyHandler::ReplyFunction reply,
    PluginDeviceContentsAsyncReplyHandler::ErrorFunction error) {
    return SmartPtr<engine::PluginHostReplyHandler>(
        new PluginDeviceContentsAsyncReplyHandler(this, requestId, reply, error));
}

// Destroys before it releases, since the destroy request travels over the proxy. A failure to
// destroy is only logged, so the proxy is still released and the members are cleared. A second
// call finds null pointers and has nothing left to do.
void PluginDeviceContents::releaseInstanceAndProxy() {
    if (mProxyProvider != nullptr) {
        if (mHostProxy != nullptr) {
            if (mInstanceToDestroy != -1) {
                try {
                    engine::protocol::destroyPluginInstance(*mHostProxy, mInstanceToDestroy);
                } catch (const base::core::Exception& failure) {
                    logError("Could not destroy plugin instance: " + failure.getMessage().toStdString());
                }
            }
            mProxyProvider->releaseProxy(*this);
        }
    }
    mInstanceToDestroy = -1;
    mInstanceId = -1;
    mHostProxy = nullptr;
    mProxyProvider = nullptr;
    mAudioContext = nullptr;
    mIoState = nullptr;
    mPendingIoState = nullptr;
    if (mNotificationsHandler != nullptr) {
        mNotificationsHandler->clear();
        mNotificationsHandler = nullptr;
    }
}

// First half of replacing an instance: provider, proxy and id are set aside and the node is told
// to let go. The node's kInstanceRetiredMessage later takes the oldest entry of mRetiring to
// finishRetiring, which destroys the instance. Without a reachable node that happens here at once.
void PluginDeviceContents::retireInstance() {
    RetiringInstance retired{mProxyProvider, mHostProxy, mInstanceToDestroy};
    // Forgotten here without destroying anything: the node may run the instance's context for one more block.
    mInstanceToDestroy = -1;
    mProxyProvider = nullptr;
    mHostProxy = nullptr;
    // With provider and proxy already null, this skips destroying and releasing. It clears the
    // remaining members and the notifications handler, so late batches of the old instance are
    // ignored.
    releaseInstanceAndProxy();
    if (retired.mProxy != nullptr && canReachNode()) {
        sendArgumentsToNode(kRetireInstanceKey, engine::Arguments::ofObject(retired.mProxy.get()));
        // Appended in the order in which the messages are sent, because the answers are matched to
        // the entries by order alone.
        mRetiring.push_back(std::move(retired));
    } else {
        finishRetiring(std::move(retired));
    }
}

// The entry must already be out of mRetiring: left in, it would match itself in the loop below and
// the proxy would not be released. With loads A and B from one provider, finishing A while B is
// current destroys A's instance and leaves the proxy held for B.
void PluginDeviceContents::finishRetiring(RetiringInstance retired) {
    if (retired.mProxy != nullptr && retired.mInstance != -1) {
        try {
            engine::protocol::destroyPluginInstance(*retired.mProxy, retired.mInstance);
        } catch (const base::core::Exception& failure) {
            logError("Could not destroy plugin instance: " + failure.getMessage().toStdString());
        }
    }
    if (retired.mProvider == nullptr || retired.mProxy == nullptr) {
        return;
    }
    // The provider counts devices, not loads: while a later load (or another retiring one) of this contents uses
    // it, releasing would take that load's proxy away.
    bool stillUsed = retired.mProvider == mProxyProvider || retired.mProvider == mUnloadingProvider;
    for (const RetiringInstance& other : mRetiring) {
        stillUsed = stillUsed || other.mProvider == retired.mProvider;
    }
    if (!stillUsed) {
        retired.mProvider->releaseProxy(*this);
    }
}

void PluginDeviceContents::askEngineToLoadPlugin(int32 requestId, const String& pluginLocation, bool is64Bit,
                                                 bool isDpiAware, const String& initialPluginState,
                                                 const String& sandboxGroupName, bool canHostInEngineProcess) {
    // A second load replaces the first: its instance and proxy must not stay behind.
    if (mProxyProvider != nullptr || mHostProxy != nullptr) {
        retireInstance();
    }
    // Lets the answers of this load pass takesAnswers again after an earlier detach.
    mDetached = false;
    // Set before any request goes out, because instanceCreated and instanceFailed compare against
    // it to tell the current load from a replaced one.
    mLoadRequestId = requestId;
    engine::PluginManager& manager = engine::PluginManager::getInstance();
    SmartPtr<engine::PluginHostProxyProvider> provider;
    try {
        provider = manager.getProxyProvider(is64Bit ? 1 : 0, isDpiAware, sandboxGroupName, canHostInEngineProcess);
    } catch (const base::core::Exception& failure) {
        const String reason(std::string("Error obtaining plugin host proxy: ") + failure.getMessage().toStdString());
        logError(reason.toStdString());
        engineFailedToLoadPlugin(requestId, reason);
        return;
    }
    mProxyProvider = provider;
    engine::PluginHost* localHost = engine::PluginHost::getInstance();
    if (provider.get() == manager.localProvider().get() && localHost != nullptr && engine::currentSampleRate() > 0) {
        // In-process instances run at the engine's rate and are opened with the block size the device processes,
        // so the audio thread does not change it (plug-ins reallocate when it changes).
        const int32 block = engine::currentInternalBlockSize();
        // An engine block size of 0 or less is not passed on; the host then keeps the size it has.
        localHost->setSampleRateAndBlockSize(engine::currentSampleRate(), block > 0 ? block : localHost->blockSize());
    }
    SmartPtr<engine::PluginHostProxy> proxy;
    try {
        proxy = provider != nullptr ? provider->getProxy(*this) : nullptr;
    } catch (const base::core::Exception& failure) {
        const String reason(std::string("Error obtaining plugin host proxy: ") + failure.getMessage().toStdString());
        logError(reason.toStdString());
        mProxyProvider = nullptr;
        engineFailedToLoadPlugin(requestId, reason);
        return;
    }
    if (proxy == nullptr) {
        if (provider != nullptr) {
            // The provider was asked on behalf of this device, so the claim is handed back even
            // though no proxy came of it.
            provider->releaseProxy(*this);
        }
        mProxyProvider = nullptr;
        engineFailedToLoadPlugin(requestId, String("Host provider did not create a plugin host proxy"));
        return;
    }
    mHostProxy = proxy;
    // Made before the instance, because the create call takes it along and the plug-in may send
    // notifications as soon as it exists.
    mNotificationsHandler = new PluginDeviceContentsNotificationsHandler(this);
    SmartPtr<engine::PluginHostReplyHandler> handler =
        replyHandler(requestId, &PluginDeviceContents::instanceCreated, &PluginDeviceContents::instanceFailed);
    try {
        // Both ids start out equal and part later: detach() resets mInstanceId and leaves
        // mInstanceToDestroy for the final destruction. The returned id does not yet mean success;
        // the outcome comes through the handler, to instanceCreated or instanceFailed.
        mInstanceId = mInstanceToDestroy = engine::protocol::createPluginInstance(
            *mHostProxy, pluginApi(), pluginLocation, pluginIdentifier(), initialPluginState, handler,
            SmartPtr<engine::PluginNotificationsHandler>(mNotificationsHandler.get()));
    } catch (const base::core::Exception& failure) {
        // The handler must not answer a second time when the proxy also reported the failure to it.
        handler->cancel();
        mInstanceId = mInstanceToDestroy = -1;
        instanceFailed(requestId, failure.getMessage());
    }
}

void PluginDeviceContents::instanceCreated(int32 requestId, const SmartPtr<PluginHostReply>& reply) {
    // When load 7 was replaced by load 8, the reply to 7 ends here as a failure. Applying it would
    // put the old plug-in's parameters and buses over those of 8.
    if (requestId != mLoadRequestId) {
        // A later load replaced this one and destroyed its instance.
        engineFailedToLoadPlugin(requestId, String(kReplacedReason));
        return;
    }
    const ProtocolReply* created = protocolReply(reply);
    using namespace engine::protocol;
    if (created == nullptr || created->getType() != kCreatePluginInstanceReply) {
        instanceFailed(requestId, String("Invalid reply to plugin instance creation"));
        return;
    }
    // Field 1 is the latency, 2 tells whether there is an editor, 3 is the instance state and 4
    // the bus layout. An absent layout becomes an empty one, because applyPluginIoState
    // dereferences it; an absent instance state is just skipped.
    const FrameFields& f = created->mFields;
    SmartPtr<engine::PluginInstanceState> state = f.recordAt<engine::PluginInstanceState>(3);
    SmartPtr<engine::PluginIOState> ioState = f.recordAt<engine::PluginIOState>(4);
    if (ioState == nullptr) {
        ioState = new engine::PluginIOState();
    }
    setHasEditor(f.boolAt(2));
    setPluginLatency(f.intAt(1));
    // The buses come first, then the parameters, and engineLoadedPlugin last, so the application
    // hears of the load when everything is defined.
    applyPluginIoState(ioState);
    if (state != nullptr) {
        applyPluginInstanceState(requestId, *state, false);
    }
    engineLoadedPlugin(requestId);
}

void PluginDeviceContents::instanceFailed(int32 requestId, const String& message) {
    // Reported for a replaced load too, so that its request id does not go unanswered. The cleanup
    // below is for the current load alone, since the members otherwise belong to the newer one.
    engineFailedToLoadPlugin(requestId, message);
    if (requestId != mLoadRequestId) {
        return;
    }
    if (mProxyProvider != nullptr) {
        // The host never made the instance: nothing to destroy there.
        mInstanceToDestroy = -1;
        releaseInstanceAndProxy();
    }
}

void PluginDeviceContents::applyPluginIoState(const SmartPtr<engine::PluginIOState>& ioState) {
    logLine("Applying plugin IO state");
    // The object itself is kept, not a copy: kBusNamesChanged later renames buses in it and
    // defines the layout again from it.
    mIoState = ioState;
    defineIo(*ioState);
    // Input bus 1 exists from two inputs on. It is switched on or off by whether the sidechain has
    // a source, before the audio context is created for the same layout.
    if (ioState->mInputs.size() >= 2 && isConnected()) {
        const PluginAudioSidechainRoutingComponent* sidechain = getAudioSidechainRoutingComponent();
        engine::protocol::setAudioInputBusActiveState(*mHostProxy, mInstanceId, 1, sidechain != nullptr && sidechain->getHasSource());
    }
    // Without a connection the context is null; a reachable node still gets the message and so
    // learns that there is nothing to process.
    mAudioContext = isConnected() ? mHostProxy->createAudioContext(mInstanceId, *ioState) : nullptr;
    auto* record = new engine::Arguments();
    record->pushObject(mHostProxy.get());
    record->pushObject(mAudioContext.get());
    record->pushBool(ioState->mHasNoteOutput);
    // The node adopts one reference of each for the trip.
    if (mHostProxy != nullptr) {
        mHostProxy->incrementRefCount();
    }
    if (mAudioContext != nullptr) {
        mAudioContext->incrementRefCount();
    }
    // Once the record is sent, the two references added above are the node's. If it cannot be
    // sent, they are given back and the record is deleted here, or proxy and context would never
    // be freed.
    if (canReachNode()) {
        sendArgumentsToNode(kInstanceKey, record);
    } else {
        if (mHostProxy != nullptr) {
            mHostProxy->decrementRefCount();
        }
        if (mAudioContext != nullptr) {
            mAudioContext->decrementRefCount();
        }
        delete record;
    }
    // Input buses {0, 1} and {2} are sent as (0, 1) and (2, -1); -1 stands for a channel that does
    // not exist.
    const auto main = firstTwoChannels(ioState->mInputs, 0);
    const auto side = sidechainChannels(ioState->mInputs);
    sendArgumentsToNode(kMainInputChannelsKey, engine::Arguments::ofTwoInts(main.first, main.second));
    sendArgumentsToNode(kSidechainChannelsKey, engine::Arguments::ofTwoInts(side.first, side.second));
    setPluginLatency(ioState->mLatency);
}

void PluginDeviceContents::defineIo(const engine::PluginIOState& ioState) {
    // The counts go first and the definitions follow in bus order, so a bus's place in the
    // sequence is its index. Note inputs and outputs are counted as 0 or 1.
    beginDefineIo(static_cast<int32>(ioState.mInputs.size()), static_cast<int32>(ioState.mOutputs.size()),
                  ioState.mHasNoteInput ? 1 : 0, ioState.mHasNoteOutput ? 1 : 0);
    for (const auto& bus : ioState.mInputs) {
        defineAudioInputBus(bus->mName, bus->mChannels);
    }
    for (const auto& bus : ioState.mOutputs) {
        defineAudioOutputBus(bus->mName, bus->mChannels);
    }
    endDefineIo();
}

// Builds one text per channel, with a tab after each key's name. Unnamed keys keep their tab, so a
// key's number is the number of tabs before its name: with only key 2 named C, the text is two
// tabs, C, and then the remaining tabs. If all channels are alike, the text of one stands for all
// of them; the two forms differ in their number of tabs, kKeys against kChannels times kKeys.
String PluginDeviceContents::keyNamesText(const engine::PluginInstanceState& state) {
    using engine::PluginInstanceState;
    std::vector<std::string> channels(PluginInstanceState::kChannels);
    for (int32 channel = 0; channel < PluginInstanceState::kChannels; ++channel) {
        for (int32 key = 0; key < PluginInstanceState::kKeys; ++key) {
            // Names lie channel by channel: key 5 of channel 2 is at 2 * kKeys + 5. A shorter
            // table leaves the remaining keys unnamed instead of being read past its end.
            const std::size_t index = static_cast<std::size_t>(channel * PluginInstanceState::kKeys + key);
            if (index < state.mNoteNames.size()) {
                channels[static_cast<std::size_t>(channel)] += state.mNoteNames[index].toStdString();
            }
            channels[static_cast<std::size_t>(channel)] += '\t';
        }
    }
    // Compared by text: two different tables must never pass for one because their hashes collide.
    bool allSame = true;
    for (const std::string& text : channels) {
        allSame = allSame && text == channels[0];
    }
    if (allSame) {
        return String(channels[0]);
    }
    std::string all;
    for (const std::string& text : channels) {
        all += text;
    }
    return String(all);
}

// Defines parameters, programs and key names anew from a snapshot of the plug-in. It serves a
// fresh load, kUpdateAllParameters and a restart; in the last case isRestarting is set, and
// applyRestartAnswer then holds the bus layout back until the application has followed.
void PluginDeviceContents::applyPluginInstanceState(int32 requestId, const engine::PluginInstanceState& state,
                                                    bool isRestarting) {
    logLine("Applying plugin instance state");
    beginDefineParameters(requestId, static_cast<int32>(state.mParameters.size()));
    for (const auto& parameter : state.mParameters) {
        const engine::PluginParameterInfo* info = parameter->mInfo.get();
        if (info == nullptr) {
            continue;
        }
        defineParameter(info->mId, info->mNativeIndex, info->mName, parameter->mValue, parameter->mText, info->mUnits,
                        info->mAutomatable, info->mGroup, info->mShortName, info->mToggle, info->mStepped,
                        info->mMinimum, info->mMaximum, info->mDefaultValue);
    }
    endDefineParameters(requestId, isRestarting);
    if (state.mNotAutomatable != nullptr) {
        // Joined with the values already waiting in mNotAutomatableValues, which
        // handleNotifications sends to the node at the end of a batch.
        mergeNotAutomatableValues(*state.mNotAutomatable);
    }
    beginDefinePrograms(static_cast<int32>(state.mPrograms.size()));
    for (std::size_t i = 0; i < state.mPrograms.size(); ++i) {
        setProgramName(static_cast<int32>(i), state.mPrograms[i]);
    }
    endDefinePrograms();
    if (state.mHasNoteNames) {
        setKeyNames(true, keyNamesText(state));
    } else {
        setKeyNames(false, String(""));
    }
    setSupportsMpeAndPublish(state.mSupportsMpe);
    setSupportsVst3NoteExpressionsAndPublish(state.mSupportsNoteExpressions);
}

// Keeps one value per parameter index, the latest: with (3, 0.2) waiting, (3, 0.7) overwrites it
// and (5, 0.1) is appended. The search is linear, over the values that wait at the moment.
void PluginDeviceContents::mergeNotAutomatableValues(const engine::NotAutomatableParameterValues& values) {
    for (const auto& entry : values.mEntries) {
        bool replaced = false;
        for (auto& pending : mNotAutomatableValues) {
            if (pending.first == entry.mParameterIndex) {
                pending.second = entry.mValue;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            mNotAutomatableValues.emplace_back(entry.mParameterIndex, entry.mValue);
        }
    }
}

// ---- the other requests ----

void PluginDeviceContents::askEngineToUnloadPlugin(int32 requestId) {
    // mUnloadingProvider doubles as the mark of a running unload, so a second request is refused
    // until it is cleared. The reason given depends on which of the two conditions failed.
    if (!isConnected() || mUnloadingProvider != nullptr) {
        engineFailedToUnloadPlugin(requestId, String(isConnected() ? "An unload is already in progress"
                                                                   : kNotConnectedReason));
        return;
    }
    mAudioContext = nullptr;
    mUnloadingProvider = mProxyProvider;
    if (canReachNode()) {
        // The request id travels to the node and comes back with kReadyToUnloadMessage, which
        // calls unloadFromNode. The host must not unload while the node may still process a block.
        sendArgumentsToNode(kUnloadKey, engine::Arguments::ofInt(requestId));
    } else {
        unloadFromNode(requestId);
    }
}

void PluginDeviceContents::unloadFromNode(int32 requestId) {
    // The host may have died while the node was finishing. Nothing is left to unload then, but the
    // request still has to be answered.
    if (!isConnected()) {
        mUnloadingProvider = nullptr;
        engineFailedToUnloadPlugin(requestId, String(kNotConnectedReason));
        return;
    }
    // The members are emptied before the call, so no later cleanup destroys the same instance
    // again, and the local reference keeps the proxy alive meanwhile. The provider is still held
    // in mUnloadingProvider, for finishUnload to release.
    SmartPtr<engine::PluginHostProxy> proxy = mHostProxy;
    const int32 instance = mInstanceId;
    mHostProxy = nullptr;
    mInstanceId = -1;
    mInstanceToDestroy = -1;
    mProxyProvider = nullptr;
    try {
        engine::protocol::unloadPlugin(*proxy, instance,
                                       replyHandler(requestId, &PluginDeviceContents::unloaded,
                                                    &PluginDeviceContents::unloadFailed));
    } catch (const base::core::Exception& failure) {
        unloadFailed(requestId, failure.getMessage());
    }
}

void PluginDeviceContents::finishUnload() {
    // Reached after success and after failure. The provider is null here when the host died in the
    // meantime, and then nothing is released.
    if (mUnloadingProvider != nullptr) {
        mUnloadingProvider->releaseProxy(*this);
        mUnloadingProvider = nullptr;
    }
    if (mNotificationsHandler != nullptr) {
        mNotificationsHandler->clear();
        mNotificationsHandler = nullptr;
    }
}

void PluginDeviceContents::unloaded(int32 requestId, const SmartPtr<PluginHostReply>&) {
    finishUnload();
    engineUnloadedPlugin(requestId);
}

void PluginDeviceContents::unloadFailed(int32 requestId, const String& message) {
    finishUnload();
    engineFailedToUnloadPlugin(requestId, message);
}

void PluginDeviceContents::askEngineToOpenPluginWindow(int64 parentWindowHandle, const String& windowTitle,
                                                       bool isPositionKnown, int32 x, int32 y, bool isSizeKnown,
                                                       int32 width, int32 height, double displayScalingFactor,
                                                       int32 displayX, int32 displayY, int32 displayWidth,
                                                       int32 displayHeight) {
    if (!isConnected()) {
        return;
    }
    engine::protocol::openGUI(*mHostProxy, mInstanceId, parentWindowHandle, windowTitle, isPositionKnown, x, y,
                              isSizeKnown, width, height, displayScalingFactor, displayX, displayY, displayWidth,
                              displayHeight);
    // Taken back by the kWindowClosed notification and not by askEngineToClosePluginWindow, so the
    // node follows what the host reports about the window.
    sendArgumentsToNode(kEditorOpenKey, engine::Arguments::ofBool(true));
}

void PluginDeviceContents::askEngineToClosePluginWindow() {
    if (isConnected()) {
        engine::protocol::closeGUI(*mHostProxy, mInstanceId);
    }
}

void PluginDeviceContents::askEngineToShowPluginWindow() {
    if (isConnected()) {
        engine::protocol::showGUI(*mHostProxy, mInstanceId);
    }
}

void PluginDeviceContents::askEngineToHidePluginWindow() {
    if (isConnected()) {
        engine::protocol::hideGUI(*mHostProxy, mInstanceId);
    }
}

void PluginDeviceContents::askEngineToPingPluginHost(int32 requestId) {
    // No instance, a failed call, a reply and an error all end in enginePingedPluginHost. Its
    // arrival therefore says that the wait is over, not that the host is well.
    if (!isConnected()) {
        enginePingedPluginHost(requestId);
        return;
    }
    try {
        engine::protocol::ping(*mHostProxy,
                               replyHandler(requestId, &PluginDeviceContents::pinged, &PluginDeviceContents::pingFailed));
    } catch (const base::core::Exception&) {
        enginePingedPluginHost(requestId);
    }
}

void PluginDeviceContents::pinged(int32 requestId, const SmartPtr<PluginHostReply>&) {
    enginePingedPluginHost(requestId);
}

void PluginDeviceContents::pingFailed(int32 requestId, const String&) {
    enginePingedPluginHost(requestId);
}

void PluginDeviceContents::askEngineToLoadPluginPreset(int32 requestId, const String& presetPath) {
    if (!isConnected()) {
        engineFailedToLoadPreset(requestId, String(kNotConnectedReason));
        return;
    }
    try {
        engine::protocol::loadPreset(*mHostProxy, mInstanceId, presetPath,
                                     replyHandler(requestId, &PluginDeviceContents::presetLoaded,
                                                  &PluginDeviceContents::presetFailed));
    } catch (const base::core::Exception& failure) {
        engineFailedToLoadPreset(requestId, failure.getMessage());
    }
}

void PluginDeviceContents::presetLoaded(int32 requestId, const SmartPtr<PluginHostReply>& reply) {
    const ProtocolReply* loaded = protocolReply(reply);
    // Field 1 carries the text for the application. A reply of another kind gives an empty text
    // and still counts as a loaded preset.
    engineLoadedPreset(requestId, loaded != nullptr ? loaded->mFields.textAt(1) : String(""));
}

void PluginDeviceContents::presetFailed(int32 requestId, const String& message) {
    engineFailedToLoadPreset(requestId, message);
}

void PluginDeviceContents::askEngineToSavePluginState(int32 requestId, const String& presetFilename) {
    if (!isConnected()) {
        engineFailedToSavePluginState(requestId, String(kNotConnectedReason));
        return;
    }
    try {
        engine::protocol::savePreset(*mHostProxy, mInstanceId, presetFilename,
                                     replyHandler(requestId, &PluginDeviceContents::stateSaved,
                                                  &PluginDeviceContents::stateSaveFailed));
    } catch (const base::core::Exception& failure) {
        engineFailedToSavePluginState(requestId, failure.getMessage());
    }
}

void PluginDeviceContents::stateSaved(int32 requestId, const SmartPtr<PluginHostReply>& reply) {
    const ProtocolReply* saved = protocolReply(reply);
    engineSavedPluginState(requestId, saved != nullptr ? saved->mFields.textAt(1) : String(""));
}

void PluginDeviceContents::stateSaveFailed(int32 requestId, const String& message) {
    engineFailedToSavePluginState(requestId, message);
}

void PluginDeviceContents::askEngineToUpdateTrackInfo(const String& trackTitle, int32 trackColor, int32 trackIndex,
                                                      const String& trackUuid) {
    if (!isConnected()) {
        return;
    }
    try {
        // Only an IOException is swallowed, here and in the two methods that follow; an exception
        // of another type goes on to the caller. A lost update is not sent again.
        engine::protocol::updateTrackInfo(*mHostProxy, mInstanceId, trackTitle, trackColor, trackIndex, trackUuid);
    } catch (const base::core::IOException&) {
        // A dead host is reported by its death handling.
    }
}

void PluginDeviceContents::askEngineToUpdateHardwareChannelMapping(int32 inputLeft, int32 inputRight) {
    if (!isConnected()) {
        return;
    }
    try {
        engine::protocol::updateHardwareChannelMapping(*mHostProxy, mInstanceId, inputLeft, inputRight);
    } catch (const base::core::IOException&) {
    }
}

void PluginDeviceContents::askEngineToInvokeDebugAction(const String& name) {
    if (!isConnected()) {
        return;
    }
    try {
        engine::protocol::invokeDebugAction(*mHostProxy, mInstanceId, name);
    } catch (const base::core::IOException&) {
    }
}

// ---- restart of processing ----

void PluginDeviceContents::requestRestartProcessing() {
    logLine("Requesting restart of processing because IO buses or latency have changed");
    if (mUnloadingProvider != nullptr) {
        logLine("Plugin is being unloaded so request restart processing will be ignored");
        return;
    }
    // A layout still waiting for the application is outdated by this request. An entry in
    // awaitingApplication may stay behind, since applyPendingIoState does nothing when no layout
    // is waiting.
    mPendingIoState = nullptr;
    mAudioContext = nullptr;
    if (canReachNode()) {
        // The node answers with kReadyToRestartMessage, which goes on in readyToRestartFromNode;
        // without a reachable node that step is taken directly.
        sendArgumentsToNode(kRestartRequestKey, engine::Arguments::ofBool(true));
    } else {
        readyToRestartFromNode();
    }
}

void PluginDeviceContents::readyToRestartFromNode() {
    logLine("PluginDeviceContents ready to restart processing");
    if (!isConnected()) {
        return;
    }
    try {
        // Making the handler already counts the request as awaited. If sending throws and nobody
        // else kept the handler, its destruction takes the count back, so a render does not wait
        // for an answer that cannot come.
        const SmartPtr<engine::PluginHostReplyHandler> handler(new RestartAnswerHandler(this));
        engine::protocol::readyToRestartProcessing(*mHostProxy, mInstanceId, handler);
    } catch (const base::core::Exception& failure) {
        logError("Could not restart processing: " + failure.getMessage().toStdString());
    }
}

void PluginDeviceContents::serveRestartAnswers() {
    // The form used by the posted action: outside a render, and without waiting, since the answer
    // was listed before the action was posted.
    serveRestartAnswers(false, false);
}

void PluginDeviceContents::serveRestartsDuringRender(bool waitForHosts) {
    // The application's redefinition of the parameters could only arrive once the render has ended.
    for (PluginDeviceContents* contents : std::exchange(awaitingApplication(), {})) {
        // This call erases its object from the waiting list, so the loop runs over a list swapped
        // out beforehand; erasing from the list being walked would invalidate its iterators.
        contents->applyPendingIoState();
    }
    serveRestartAnswers(true, waitForHosts);
}

void PluginDeviceContents::serveRestartAnswers(bool rendering, bool waitForHosts) {
    // Takes the answers of all contents, not just one's own. They come straight from the list and
    // not through the check in postToObjectManager, so takesAnswers is asked here for each.
    for (RestartAnswers::Answer& answer : RestartAnswers::instance().take(waitForHosts)) {
        if (answer.mContents->takesAnswers()) {
            answer.mContents->applyRestartAnswer(answer.mReply, rendering);
        }
    }
}

void PluginDeviceContents::applyRestartAnswer(const SmartPtr<PluginHostReply>& reply, bool rendering) {
    logLine("Ready to restart processing");
    // Things may have moved on while the host was answering: once an unload has begun or the
    // connection is gone, the answer is void.
    if (mUnloadingProvider != nullptr || !isConnected()) {
        return;
    }
    const ProtocolReply* restart = protocolReply(reply);
    if (restart == nullptr) {
        return;
    }
    // Field 1 tells whether field 2 holds a new instance state; field 3 is the bus layout,
    // replaced by an empty one when absent.
    SmartPtr<engine::PluginIOState> ioState = restart->mFields.recordAt<engine::PluginIOState>(3);
    if (ioState == nullptr) {
        ioState = new engine::PluginIOState();
    }
    SmartPtr<engine::PluginInstanceState> state =
        restart->mFields.boolAt(1) ? restart->mFields.recordAt<engine::PluginInstanceState>(2) : nullptr;
    // Without new parameters the application has nothing to redefine, so the layout need not wait
    // for it.
    if (state == nullptr) {
        applyPluginIoState(ioState);
        return;
    }
    applyPluginInstanceState(mLoadRequestId, *state, true);
    // Set after the parameters are defined and applied when the application calls
    // askEngineToRestartProcessingAfterParametersUpdated. During a render that call cannot come,
    // so the layout follows directly.
    mPendingIoState = ioState;
    if (rendering) {
        applyPendingIoState();
    } else if (std::find(awaitingApplication().begin(), awaitingApplication().end(), this) ==
               awaitingApplication().end()) {
        awaitingApplication().push_back(this);
    }
}

void PluginDeviceContents::applyPendingIoState() {
    std::erase(awaitingApplication(), this);
    // Moved out, so a second call for the same restart finds null and stops. A layout that has
    // waited past the start of an unload or the loss of the connection is thrown away.
    const SmartPtr<engine::PluginIOState> pending = std::move(mPendingIoState);
    if (pending != nullptr && isConnected() && mUnloadingProvider == nullptr) {
        applyPluginIoState(pending);
    }
}

void PluginDeviceContents::askEngineToRestartProcessingAfterParametersUpdated() {
    logLine("Restarting processing after parameters updated");
    applyPendingIoState();
}

// ---- notifications ----

void PluginDeviceContents::handleNotifications(const engine::PluginNotifications& batch) {
    for (const auto& notification : batch.mNotifications) {
        if (notification != nullptr) {
            handleNotification(*notification);
        }
    }
    // Sent once, after all notifications of the batch: a hundred changes of one parameter reach
    // the node as a single entry with the last value.
    if (!mNotAutomatableValues.empty()) {
        if (canReachNode()) {
            auto* values = new ValueBatch(std::move(mNotAutomatableValues));
            sendArgumentsToNode(kNotAutomatableValuesKey, engine::Arguments::ofPointer(values));
        }
        // Gives the moved-from list a known, empty state. If no node could be reached, it also
        // drops the values, so they do not turn up with a later batch.
        mNotAutomatableValues.clear();
    }
}

void PluginDeviceContents::handleNotification(const engine::PluginHostNotification& n) {
    using N = engine::PluginHostNotification;
    const int32 index = n.mPosition;
    // mPosition is a parameter index for some kinds and a window or page value for others, so this
    // lookup may hit an unrelated parameter or give null. The cases that use the result are those
    // about parameters, and each tests it for null first.
    PluginDeviceParameterAtom* parameter =
        index >= 0 && index < getParametersCount() ? getParameter(index) : nullptr;
    PluginDeviceParameterAtomBase* parameterBase = parameter;
    switch (n.getType()) {
    case N::kUpdateAllParameters:
        if (n.mState != nullptr) {
            // Reuses the id of the load, since no request of the application stands behind this
            // redefinition.
            applyPluginInstanceState(mLoadRequestId, *n.mState, false);
        }
        markAsModified();
        break;
    case N::kUpdateParameter:
        // A value of -1 is not written to the parameter. The comparison is made after narrowing to
        // float, so a double that rounds to -1 is treated alike.
        if (static_cast<float>(n.mValue) != -1.0F && parameter != nullptr) {
            parameter->updateValueFromPlugin(n.mValue);
        }
        break;
    case N::kBeginOrEndEditParameter:
        if (parameter != nullptr) {
            parameter->setBeingEdited(n.mFlag);
        }
        // Passed on even when the index matches no parameter, so the application still hears both
        // the begin and the end of an edit.
        if (n.mFlag) {
            beginParameterEdit(index);
        } else {
            endParameterEdit(index);
        }
        break;
    case N::kWindowMoved:
        pluginWindowMoved(n.mPosition, n.mSecond);
        break;
    case N::kWindowSized:
        pluginWindowSized(n.mPosition, n.mSecond, n.mFlag);
        break;
    case N::kWindowRaisedByUser:
        pluginWindowRaisedByUser();
        break;
    case N::kWindowClosed:
        pluginWindowClosed();
        sendArgumentsToNode(kEditorOpenKey, engine::Arguments::ofBool(false));
        break;
    case N::kPluginModified:
        markAsModified();
        break;
    case N::kRequestRestartProcessing:
        requestRestartProcessing();
        break;
    case N::kPluginMisbehaving:
        pluginIsMisbehaving(n.mText);
        break;
    case N::kBusNamesChanged:
        if (mIoState != nullptr) {
            // Indexes outside the known layout are skipped: with two inputs, 0 and 1 are renamed
            // and 2 is ignored. The names are written into the kept layout, so that defining all
            // buses again below also repeats their channels unchanged.
            for (const auto& renamed : n.mRenamedInputs) {
                if (renamed.mIndex >= 0 && static_cast<std::size_t>(renamed.mIndex) < mIoState->mInputs.size()) {
                    mIoState->mInputs[static_cast<std::size_t>(renamed.mIndex)]->mName = renamed.mName;
                }
            }
            for (const auto& renamed : n.mRenamedOutputs) {
                if (renamed.mIndex >= 0 && static_cast<std::size_t>(renamed.mIndex) < mIoState->mOutputs.size()) {
                    mIoState->mOutputs[static_cast<std::size_t>(renamed.mIndex)]->mName = renamed.mName;
                }
            }
            defineIo(*mIoState);
        }
        break;
    case N::kUpdateNotAutomatableParameterValue: {
        // Wrapped as a list of one entry, so a single change goes through the same merge as the
        // values of a whole snapshot.
        engine::NotAutomatableParameterValues values;
        values.mEntries.push_back({n.mPosition, static_cast<float>(n.mValue)});
        mergeNotAutomatableValues(values);
        break;
    }
    case N::kTransportPlay:
        if (auto* document = dynamic_cast<VantelDocument*>(findAncestor(VantelDocument::getStaticClassDefinition()))) {
            // Only a stopped transport is started; a request that comes during playback is left
            // without effect.
            if (Transport* transport = document->getTransport(); transport != nullptr && !transport->getIsPlaying()) {
                transport->requestTransportStart();
            }
        }
        break;
    case N::kCreateParameterContextMenu:
        if (parameterBase != nullptr) {
            parameterBase->createContextMenu();
        } else if (isConnected()) {
            // For an unknown parameter the host is still answered, with an empty menu, rather than
            // left without a reply.
            engine::protocol::createdContextMenu(*mHostProxy, mInstanceId,
                                                 SmartPtr<engine::ContextMenuInfo>(new engine::ContextMenuInfo()));
        }
        break;
    case N::kShowParameterContextMenu:
        if (parameterBase != nullptr) {
            parameterBase->showContextMenu(n.mSecond, n.mThird);
        }
        break;
    case N::kInvokeParameterMenuItemAction:
        if (parameterBase != nullptr) {
            parameterBase->invokeContextMenuItemAction(n.mSecond);
        }
        break;
    case N::kSetRemoteControls: {
        // Without remote controls the list stays empty and is still passed on. The bytes are
        // written big-endian, which whoever reads them has to match; the 512 is a starting
        // capacity and no limit.
        std::vector<base::core::uint8> bytes;
        bytes.reserve(512);
        if (n.mRemoteControls != nullptr) {
            base::core::VectorOutputStream out(&bytes, base::core::BigEndian);
            n.mRemoteControls->write(out);
        }
        setRemoteControls(bytes);
        break;
    }
    case N::kSetSelectedRemoteControlsPageIndex:
        setSelectedRemoteControlsPageIndex(n.mPosition);
        break;
    }
}

void PluginDeviceContents::insertParameter(PluginDeviceParameterAtom* item, int32 index) {
    // Stored in the model first and published to the node second; removeParameter goes the other
    // way round. The node is thus told of a parameter only while the model holds it.
    PluginDeviceContentsBase::insertParameter(item, index);
    EngineObject::publishChild(getNode(), 0, item, index);
}

void PluginDeviceContents::removeParameter(PluginDeviceParameterAtom* item, int32 index, bool deleted) {
    EngineObject::unpublishChild(getNode(), 0, item, index);
    PluginDeviceContentsBase::removeParameter(item, index, deleted);
}

void PluginDeviceContents::clearParameters() {
    // Must come before the base clears its list, because the callback looks each parameter up by
    // its index.
    EngineObject::unpublishAllChildren(getNode(), 0, getParametersCount(), [this](int32 i) { return getParameter(i); });
    PluginDeviceContentsBase::clearParameters();
}

// ---- node messages, host death, detaching, destruction ----

void PluginDeviceContents::receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) {
    switch (id) {
    case kReadyToRestartMessage:
        readyToRestartFromNode();
        break;
    case kInstanceRetiredMessage:
        // Messages keep their order: this one answers the oldest retirement.
        if (!mRetiring.empty()) {
            // Taken off the list before it is finished, as the search for other users of the
            // provider in finishRetiring requires.
            RetiringInstance retired = std::move(mRetiring.front());
            mRetiring.pop_front();
            finishRetiring(std::move(retired));
        }
        break;
    case kReadyToUnloadMessage:
        if (auto* request = dynamic_cast<PluginDeviceContentsNode::IntPayload*>(payload)) {
            unloadFromNode(request->mValue);
        }
        break;
    case kHostDiedMessage:
        // The death the proxy reported waits in the model thread's queue, which an offline render holds up until
        // its end: node messages are served between its blocks, so every device of the host hears of it now.
        if (auto* remote = dynamic_cast<engine::protocol::RemotePluginHostProxy*>(mHostProxy.get());
            remote != nullptr && remote->isDead() && mProxyProvider != nullptr) {
            // Local references are needed: the provider's call can lead to onPluginHostDied of
            // this very object, which clears both members while the proxy is still in use by
            // reference.
            SmartPtr<engine::PluginHostProxyProvider> provider = mProxyProvider;
            SmartPtr<engine::PluginHostProxy> dead = mHostProxy;
            provider->onProxyDied(*dead);
        }
        break;
    case kLateAnswerMessage:
        if (auto* remote = dynamic_cast<engine::protocol::RemotePluginHostProxy*>(mHostProxy.get())) {
            logError("Plug-in host " + remote->pipeBaseName().toStdString() + " did not answer a block of instance " +
                     std::to_string(mInstanceId) + " in time: such blocks are silent (" +
                     std::to_string(remote->lateAnswers()) + " of the host's so far)");
        }
        break;
    default:
        // Returned value batches and released objects are freed with their payload.
        break;
    }
}

void PluginDeviceContents::onPluginHostDied(engine::PluginHostProxy& proxy) {
    // A retired instance died with its host: nothing is left to destroy or release there.
    bool retired = false;
    for (RetiringInstance& retiring : mRetiring) {
        if (retiring.mProxy.get() == &proxy) {
            // Emptied but left in its place, because each answer of the node removes the oldest
            // entry. With A and B retiring and A's host dead, erasing A would let A's answer
            // finish B while the node may still run it. An emptied entry passes through
            // finishRetiring without effect.
            retiring = RetiringInstance{};
            retired = true;
        }
    }
    if (retired && mHostProxy.get() != &proxy) {
        // Not the current instance's host: the application's plug-in still runs.
        sendArgumentsToNode(kProxyDiedKey, engine::Arguments::ofObject(&proxy));
        return;
    }
    mUnloadingProvider = nullptr;
    if (mHostProxy != nullptr) {
        // Detached contents have left their document, so no crash is reported for them; the
        // references are dropped all the same.
        if (!mDetached) {
            pluginHostCrashed(mLoadRequestId);
        }
        mHostProxy = nullptr;
        mProxyProvider = nullptr;
    }
    // With both ids at -1, no later cleanup tries to destroy an instance in the dead host.
    mInstanceId = -1;
    mInstanceToDestroy = -1;
    mAudioContext = nullptr;
    sendArgumentsToNode(kProxyDiedKey, engine::Arguments::ofObject(&proxy));
}

void PluginDeviceContents::onAttachedToAncestor(solvane::core::ModelObject* ancestor) {
    PluginDeviceContentsBase::onAttachedToAncestor(ancestor);
}

void PluginDeviceContents::onDetachedFromAncestor(solvane::core::ModelObject* ancestor, bool deleted) {
    PluginDeviceContentsBase::onDetachedFromAncestor(ancestor, deleted);
    // Detaches only when the contents are deleted along with, or out of, a document. A move, or
    // leaving a nearer ancestor, keeps the instance running.
    if (deleted && ancestor != nullptr && ancestor->getClassDefinition() != nullptr &&
        ancestor->getClassDefinition()->getName() == "vantel_document") {
        detach();
    }
}

void PluginDeviceContents::detach() {
    if (mNotificationsHandler != nullptr) {
        mNotificationsHandler->clear();
    }
    if (isConnected()) {
        // Only mInstanceId is reset. mInstanceToDestroy, the proxy and the provider stay, so that
        // releaseForDestruction can still destroy the instance and release the proxy.
        mHostProxy->detachInstance(mInstanceId);
        mInstanceId = -1;
    }
    // Makes takesAnswers false, so answers already posted are dropped when their turn comes. A new
    // load sets it back.
    mDetached = true;
}

bool PluginDeviceContents::canDestroyNow() {
    // No batch of the instance may reach the contents from here on.
    if (mNotificationsHandler != nullptr) {
        mNotificationsHandler->clear();
    }
    if (getNode() != nullptr && engine::currentNodeManager() == nullptr && !engine::isReleasingEngineObjects()) {
        // No batch can queue the node's deletion, so its owner may run it for a while yet.
        mWaitsForNode = true;
        return false;
    }
    if (!PluginDeviceContentsBase::canDestroyNow()) {
        // The node goes first; finalDelete lets go of the instance once it is back.
        return false;
    }
    // Reached when the base no longer has to wait for a node, so the instance can go at once.
    releaseForDestruction();
    return true;
}

void PluginDeviceContents::finalDelete() {
    // After a successful canDestroyNow everything is already released and this finds nothing to
    // do; after a wait for the node, the release happens here.
    releaseForDestruction();
    PluginDeviceContentsBase::finalDelete();
}

void PluginDeviceContents::nodeDeleted(EngineObjectNode* node) {
    // The news of another node than the current one leaves the members alone. The note-expression
    // tables went with the node, so the flag is reset and a later node gets its own.
    if (getNode() == node) {
        setNode(nullptr);
        mNodeHasExpressionTables = false;
    }
    if (mWaitsForNode) {
        // This may end the object's life, so nothing that touches a member may follow it.
        finalDelete();
    }
}

void PluginDeviceContents::releaseForDestruction() {
    // The retired instances are finished before the unloading provider is released: finishRetiring
    // leaves a provider alone while mUnloadingProvider names it, so that provider is released
    // once, at the end.
    releaseInstanceAndProxy();
    // The node is gone (or never ran): retired instances need not wait any longer.
    while (!mRetiring.empty()) {
        RetiringInstance retired = std::move(mRetiring.front());
        mRetiring.pop_front();
        finishRetiring(std::move(retired));
    }
    if (mUnloadingProvider != nullptr) {
        mUnloadingProvider->releaseProxy(*this);
        mUnloadingProvider = nullptr;
    }
}

// ---- setters ----

void PluginDeviceContents::setSupportsMpe(bool value) {
    // The model's value is set first and the node is then told by message; the other setters that
    // feed the node keep the same order.
    PluginDeviceContentsBase::setSupportsMpe(value);
    sendArgumentsToNode(kSupportsMpeKey, engine::Arguments::ofBool(value));
}

void PluginDeviceContents::setSupportsMpeAndPublish(bool value) {
    PluginDeviceContentsBase::setSupportsMpeAndPublish(value);
    sendArgumentsToNode(kSupportsMpeKey, engine::Arguments::ofBool(value));
}

void PluginDeviceContents::setSupportsVst3NoteExpressionsAndPublish(bool value) {
    PluginDeviceContentsBase::setSupportsVst3NoteExpressionsAndPublish(value);
    engine::Arguments* record = engine::Arguments::ofBool(value);
    if (value && !mNodeHasExpressionTables && canReachNode()) {
        // Large, and never made on the audio thread: the node takes them with the flag.
        record->pushPointer(new NoteToMidiConverter::ExpressionTables());
        // Remembered for the current node, so switching the support off and on again sends no
        // second set of tables. createNode and nodeDeleted keep the flag in step with the node.
        mNodeHasExpressionTables = true;
    }
    sendArgumentsToNode(kSupportsNoteExpressionsKey, record);
}

void PluginDeviceContents::setMidiNoteDestination(EngineDeviceMidiNoteDestination* value) {
    PluginDeviceContentsBase::setMidiNoteDestination(value);
    if (getNode() == nullptr) {
        return; // the node adopts the destination's node when its settings are attached
    }
    EngineObjectNode* node = nullptr;
    if (value != nullptr) {
        // Asked before getOrCreateNode, which would hide the difference: the settings are attached
        // only to a node made just now, and one that already existed is passed on as it is.
        const bool fresh = value->getNode() == nullptr;
        node = value->getOrCreateNode();
        if (fresh && node != nullptr) {
            node->attachSettingsNode();
        }
    }
    // Without a destination the pointer is null, which tells the node that no device MIDI input
    // feeds it any more.
    sendArgumentsToNode(kNoteDestinationKey, engine::Arguments::ofPointer(node));
}

void PluginDeviceContents::setForceMpe(bool value) {
    PluginDeviceContentsBase::setForceMpe(value);
    sendArgumentsToNode(kForceMpeKey, engine::Arguments::ofBool(value));
}

void PluginDeviceContents::setMpePitchBendRange(int32 value) {
    PluginDeviceContentsBase::setMpePitchBendRange(value);
    sendArgumentsToNode(kPitchBendRangeKey, engine::Arguments::ofInt(value));
}

void PluginDeviceContents::setTransportTimeAlignmentDelay(int32 value) {
    PluginDeviceContentsBase::setTransportTimeAlignmentDelay(value);
    sendArgumentsToNode(kTransportDelayKey, engine::Arguments::ofInt(value));
}

void PluginDeviceContents::setAutoSuspend(AutoSuspendMode* value) {
    PluginDeviceContentsBase::setAutoSuspend(value);
    // Sent as a plain number, so the node needs no access to the mode object; no mode at all
    // counts as 0.
    sendArgumentsToNode(kAutoSuspendKey, engine::Arguments::ofInt(value != nullptr ? value->getOrdinal() : 0));
}

void PluginDeviceContents::setSelectedProgramIndex(int32 value) {
    // Compared before the base stores the value. Afterwards the two would be equal each time, and
    // the host would never hear of a change.
    const bool changed = value != getSelectedProgramIndex();
    PluginDeviceContentsBase::setSelectedProgramIndex(value);
    if (changed && isConnected()) {
        engine::protocol::setCurrentProgram(*mHostProxy, mInstanceId, value);
    }
}

void PluginDeviceContents::setPluginWindowTitle(const String& value) {
    // An equal title is not stored again but is still sent below, since the instance now connected
    // may not have been given it yet.
    if (!(value == getPluginWindowTitle())) {
        PluginDeviceContentsBase::setPluginWindowTitle(value);
    }
    if (isConnected()) {
        engine::protocol::setWindowTitle(*mHostProxy, mInstanceId, value);
    }
}

} // namespace vnl::core
