/*
 * Runs the plug-in layer's main thread: a poll loop that serves queued actions, a regular tick,
 * editor idle calls and window event sources, and a registry of loaded plug-ins and their
 * instances. Other threads reach it by asyncExec, which queues an action and wakes the loop
 * through an eventfd. Work runs inside brackets, at whose edges the calls put off by runLater are
 * made. Instances are owned by mInstances and found by id through a table read without a lock;
 * what is taken out of that table is retired and freed only when no reader is announced. An
 * instance destroyed during one of its own calls is only marked, and closed later by
 * finishPostponedDestruction.
 */
#include "pluginhost/lib/PluginHost.h"

#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/ScopedLock.h"
#include "base/core/StringBuilder.h"
#include "base/core/Thread.h"
#include "dpi-hook/DpiHook.h"
#include "pluginhost/lib/PluginException.h"
#include "pluginhost/lib/PluginHostProxyHandler.h"
#include "pluginhost/lib/PluginHostRequest.h"
#include "pluginhost/lib/X11PluginWindow.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

namespace engine {

using base::core::SmartPtr;
using base::core::String;

// The id table: the index is the instance id, and null means the id is free. The pointers hold no
// reference; mInstances or the retired list keeps the objects alive. A table never changes size,
// so growing means publishing a new one.
struct PluginHost::ObjectArray {
    explicit ObjectArray(int32 count) : mCount(count), mSlots(new std::atomic<PluginInstance*>[count]) {
        for (int32 i = 0; i < count; ++i) {
            mSlots[i].store(nullptr);
        }
    }
    int32 mCount;
    std::unique_ptr<std::atomic<PluginInstance*>[]> mSlots;
};

/// A node of the action queue: an intrusive multi-producer, single-consumer list whose producers only exchange
/// the tail, so actions leave in the order in which they were enqueued, whichever thread enqueued them.
struct PluginHost::ActionNode {
    std::atomic<ActionNode*> mNext{nullptr};
    PluginHostAction* mAction = nullptr; ///< holds one reference
};

/// A reader of the id table: announced before it reads, so the main thread frees nothing under it.
class PluginHost::ReaderScope {
public:
    // The count is raised before the table pointer is loaded. Loading first would let the main
    // thread see no readers and free the table in between.
    explicit ReaderScope(const PluginHost& host) : mHost(host) { mHost.mReaders.fetch_add(1); }
    ~ReaderScope() { mHost.mReaders.fetch_sub(1); }
    ReaderScope(const ReaderScope&) = delete;
    ReaderScope& operator=(const ReaderScope&) = delete;

private:
    const PluginHost& mHost;
};

namespace {

/// The process-wide state of the main-thread loop.
struct LoopState {
    // The host that getInstance returns; the loop itself serves mLoopHost, which quit clears while
    // this one stays.
    std::atomic<PluginHost*> mCurrentHost{nullptr};
    std::atomic<PluginHost*> mLoopHost{nullptr};
    std::atomic<uint32> mMainThreadId{0xFFFFFFFFu};
    std::atomic<bool> mQuitRequested{false};
    // Non-blocking, so that drainFd stops once the counter is read instead of hanging the loop.
    int mWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Released when runMessageLoop ends; quit waits on it from other threads.
    base::core::Semaphore mLoopEnded;
};

LoopState& loop() {
    static LoopState state;
    return state;
}

void wakeLoop() {
    const uint64_t one = 1;
    // EAGAIN means the counter is full, so a wake-up is already pending and nothing is lost.
    if (::write(loop().mWakeFd, &one, sizeof one) < 0 && errno != EAGAIN) {
        base::core::StringBuilder text;
        text << "PluginHost::asyncExec - GetLastError() returned " << static_cast<int32>(errno);
        base::core::standardOutputStream().writeLine(String(text));
    }
}

// One read of an eventfd or timerfd resets its counter, so many wake-ups fold into one round. The
// descriptor must be non-blocking, as the loop ends on the failing read.
void drainFd(int fd) {
    uint64_t value = 0;
    while (::read(fd, &value, sizeof value) > 0) {
    }
}

/// An action or tick that throws must not end the loop: the failure is logged and the loop goes on.
void logFailure(const char* where) {
    // Rethrows the exception being handled to find its type, so this may only be called from
    // inside a catch block; elsewhere the bare throw would end the process.
    try {
        throw;
    } catch (const base::core::Exception& e) {
        base::core::standardErrorStream().writeLine(String(std::string("PluginHost: ") + where + " failed: " +
                                                           e.getMessage().toStdString()));
    } catch (const std::exception& e) {
        base::core::standardErrorStream().writeLine(String(std::string("PluginHost: ") + where +
                                                           " failed: " + e.what()));
    } catch (...) {
        base::core::standardErrorStream().writeLine(String(std::string("PluginHost: ") + where + " failed"));
    }
}

/// Opens a bracket on `host` for a scope, closing it on every way out.
class Bracket {
public:
    explicit Bracket(PluginHost* host) : mHost(host) {
        if (mHost != nullptr) {
            mHost->beginCall();
        }
    }
    ~Bracket() {
        if (mHost != nullptr) {
            // endCall passes on what a deferred call throws, and an exception leaving a destructor
            // would end the process.
            try {
                mHost->endCall();
            } catch (...) {
                logFailure("a deferred call");
            }
        }
    }
    Bracket(const Bracket&) = delete;
    Bracket& operator=(const Bracket&) = delete;

private:
    PluginHost* mHost;
};

// The first expiry comes after one full period: 1,500 ms becomes 1 s and 500,000,000 ns for both
// values. A period of 0 would disarm the timer.
void armTimer(int fd, int32 millis) {
    itimerspec spec{};
    spec.it_interval.tv_sec = millis / 1000;
    spec.it_interval.tv_nsec = static_cast<long>(millis % 1000) * 1000000L;
    spec.it_value = spec.it_interval;
    ::timerfd_settime(fd, 0, &spec, nullptr);
}

} // namespace

PluginHost::PluginHost(bool dpiAware, PluginFormatTable& formats)
    : mIdTable(new ObjectArray(4)), mMainThreadId(base::core::Thread::currentThreadId()), mDpiAware(dpiAware),
      mFormats(formats) {
    mInstances.reserve(4);
    // The queue always holds one node without an action, so a producer has a node to link to even
    // when the queue is empty.
    mQueueHead = new ActionNode();
    mQueueTail.store(mQueueHead);
    loop().mCurrentHost.store(this);
    initialiseThread();
}

PluginHost::~PluginHost() {
    // A failed exchange overwrites self with the host it found, hence the reset before the second
    // one. The pointers are cleared only if they still name this host, so a newer host stays in
    // place.
    PluginHost* self = this;
    loop().mCurrentHost.compare_exchange_strong(self, nullptr);
    self = this;
    loop().mLoopHost.compare_exchange_strong(self, nullptr);
    // Actions still queued are released without being run.
    while (PluginHostAction* action = popAction()) {
        action->decrementRefCount();
    }
    delete mQueueHead;
    mDeferredCalls.clear();
    // Instances still held close before they go, as on every other way out: a plug-in's objects are torn down
    // in its own order (editor, controller, component), not in the order our references happen to drop.
    while (!mInstances.empty()) {
        // Each call takes the instance out of mInstances, which is what ends this loop.
        finishDestruction(mInstances.front().get());
    }
    mInstances.clear();
    mRetiredInstances.clear();
    // After the instances, which point at it.
    mRequestHandler = nullptr;
    for (ObjectArray* array : mRetiredArrays) {
        delete array;
    }
    delete mIdTable.load();
    mWindowFactory.reset();
    mPlugins.clear();
}

PluginHost* PluginHost::getInstance() {
    return loop().mCurrentHost.load();
}

// Makes the calling thread the loop's thread and clears both quit flags, so a host that has quit
// can be served by a loop again.
void PluginHost::initialiseThread() {
    if (mDpiAware) {
        setThreadToDpiAwareAndInstallCreateThreadTrap();
    } else {
        setThreadToDpiUnawareAndUninstallCreateThreadTrap();
    }
    loop().mMainThreadId.store(base::core::Thread::currentThreadId());
    mQuitting.store(false);
    loop().mQuitRequested.store(false);
    loop().mLoopHost.store(this);
}

void PluginHost::attachToCurrentThread() {
    initialiseThread();
}

// Changes only the recorded thread id; the DPI mode, the quit flags and the loop's host stay as
// they are.
void PluginHost::setMainThreadToCurrent() {
    loop().mMainThreadId.store(base::core::Thread::currentThreadId());
}

void PluginHost::setSampleRateAndBlockSize(int32 sampleRate, int32 blockSize) {
    mSampleRate = sampleRate;
    mBlockSize = blockSize;
}

void PluginHost::setAudioDevice(int32 kind, const String& input, const String& output) {
    mAudioDeviceKind = kind;
    mInputDeviceName = input;
    mOutputDeviceName = output;
}

// Compares with the thread that constructed the host.
bool PluginHost::isMainThread() const noexcept {
    return base::core::Thread::currentThreadId() == mMainThreadId;
}

// ---- Action queue ----------------------------------------------------------------------------------------------

void PluginHost::asyncExec(const SmartPtr<PluginHostAction>& action) {
    if (!action) {
        return;
    }
    auto* node = new ActionNode();
    // The node holds a raw pointer, so the queue takes a reference by hand; drainActions or the
    // destructor drops it.
    action->incrementRefCount();
    node->mAction = action.get();
    // The exchange alone fixes the action's place in the order. Until the next line links the
    // node, the consumer sees the queue end at the previous one.
    ActionNode* previous = mQueueTail.exchange(node, std::memory_order_acq_rel);
    previous->mNext.store(node, std::memory_order_release);
    // Must follow the link: a wake-up sent earlier could be used up while the action was still out
    // of reach.
    wakeLoop();
}

void PluginHost::asyncExec(std::function<void()> callable) {
    asyncExec(SmartPtr<PluginHostAction>(new LambdaPluginHostAction(std::move(callable))));
}

PluginHostAction* PluginHost::popAction() {
    ActionNode* next = mQueueHead->mNext.load(std::memory_order_acquire);
    if (next == nullptr) {
        // Empty, or a producer is between its exchange and its link: its wake-up follows the link.
        return nullptr;
    }
    // The old head is spent, and the node after it becomes the new empty head. Its action is moved
    // out, and the reference passes to the caller.
    delete mQueueHead;
    mQueueHead = next;
    return std::exchange(next->mAction, nullptr);
}

// Takes actions until none is left, including ones queued by the actions it runs, and counts those
// that failed as well.
int32 PluginHost::drainActions() {
    int32 count = 0;
    while (PluginHostAction* action = popAction()) {
        ++count;
        {
            Bracket bracket(this);
            try {
                action->run();
            } catch (...) {
                logFailure("an action");
            }
        }
        // Dropped only after the bracket has closed, so the action outlives the deferred calls
        // made at its end.
        action->decrementRefCount();
    }
    return count;
}

// Only queues the call and wakes nothing; it runs when a bracket closes or a nested one opens.
void PluginHost::runLater(std::function<void()> call) {
    mDeferredCalls.push_back(std::move(call));
}

// ---- Brackets --------------------------------------------------------------------------------------------------

void PluginHost::runDeferred() {
    // A deferred call may open brackets of its own. They return here at once, and the outer loop
    // goes on to the calls they added, which keeps the order.
    if (mRunningDeferred) {
        return;
    }
    mRunningDeferred = true;
    std::size_t next = 0;
    try {
        // A deque keeps its elements in place while calls append to it.
        for (; next < mDeferredCalls.size(); ++next) {
            mDeferredCalls[next]();
        }
    } catch (...) {
        // Drops the calls already made and the one that threw, and keeps the rest for the next
        // bracket. If the second of three throws, next is 1, two are erased and the third stays.
        mDeferredCalls.erase(mDeferredCalls.begin(), mDeferredCalls.begin() + static_cast<std::ptrdiff_t>(next + 1));
        mRunningDeferred = false;
        throw;
    }
    mDeferredCalls.clear();
    mRunningDeferred = false;
}

// Opening a nested bracket first makes the calls put off so far, so they come before the nested
// work.
void PluginHost::beginCall() {
    if (mCallDepth > 0) {
        runDeferred();
    }
    ++mCallDepth;
}

void PluginHost::endCall() {
    try {
        // Runs before the depth drops, so a bracket opened by a deferred call counts as nested.
        // The depth is lowered on the throwing path too, or later brackets would all look nested.
        runDeferred();
    } catch (...) {
        --mCallDepth;
        throw;
    }
    --mCallDepth;
}

void PluginHost::runIdle() {
    Bracket bracket(this);
    // A flush may destroy instances: walk a copy, passing over the ones closed meanwhile.
    const std::vector<SmartPtr<PluginInstance>> instances = mInstances;
    for (const SmartPtr<PluginInstance>& instance : instances) {
        // State is tested at each step, not when the copy is made, because an earlier flush may
        // have closed this instance.
        if (instance->state() != PluginInstance::kClosed && !instance->isBeingDestroyed() &&
            instance->isReadyToNotify()) {
            try {
                instance->flushDeferredMessages();
            } catch (...) {
                logFailure("a tick");
            }
        }
    }
    // Retries what a reader kept from being freed when it was retired.
    freeRetiredIfUnread();
}

// Uses the same test as runEditorIdle, so the idle timer runs only while that function would have
// work.
bool PluginHost::anyEditorNeedsIdle(PluginHost* host) {
    if (host == nullptr) {
        return false;
    }
    for (const SmartPtr<PluginInstance>& instance : host->mInstances) {
        if (instance->editorWindow() != nullptr && instance->state() != PluginInstance::kClosed &&
            instance->needsEditorIdle()) {
            return true;
        }
    }
    return false;
}

void PluginHost::runEditorIdle() {
    const std::vector<SmartPtr<PluginInstance>> instances = mInstances;
    for (const SmartPtr<PluginInstance>& instance : instances) {
        if (instance->editorWindow() != nullptr && instance->state() != PluginInstance::kClosed &&
            instance->needsEditorIdle()) {
            // One bracket for each editor, so calls put off by one are made before the next
            // editor's turn.
            Bracket bracket(this);
            try {
                PluginCallScope call(*instance);
                instance->editorIdle();
            } catch (...) {
                logFailure("an editor idle call");
            }
        }
    }
}

void PluginHost::dispatchEventSources() {
    // The copy keeps the walk valid when a handler adds or removes sources; one added meanwhile
    // waits for the next pass.
    const std::vector<MainThreadEventSource*> sources = mEventSources;
    for (MainThreadEventSource* source : sources) {
        // An earlier source's handlers may have removed this one (a plug-in dropping its run loop).
        if (std::find(mEventSources.begin(), mEventSources.end(), source) == mEventSources.end()) {
            continue;
        }
        Bracket bracket(this);
        try {
            source->dispatchEvents();
        } catch (...) {
            logFailure("a window event");
        }
    }
}

// ---- Loop ------------------------------------------------------------------------------------------------------

void PluginHost::runMessageLoop() {
    // Each round sets the idle timer, serves the sources, waits, then handles actions, the tick,
    // editor idle and the sources again. The quit flag is read on both sides of the wait, so
    // actions still queued when a quit arrives are not run by this loop.
    LoopState& state = loop();
    const int tick = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    const int idle = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    armTimer(tick, kTickMillis);
    bool idleArmed = false;
    while (!state.mQuitRequested.load()) {
        PluginHost* host = state.mLoopHost.load();
        const bool wantIdle = anyEditorNeedsIdle(host);
        // The timer is set only when the need changes. Setting it on every round would restart its
        // period, and frequent wake-ups could keep it from ever expiring.
        if (wantIdle != idleArmed) {
            if (wantIdle) {
                armTimer(idle, kEditorIdleMillis);
            } else {
                itimerspec off{};
                ::timerfd_settime(idle, 0, &off, nullptr);
            }
            idleArmed = wantIdle;
        }
        // The first three places are fixed, as they are read by index below. The list is rebuilt
        // each round because the sources may have changed.
        std::vector<pollfd> fds{{state.mWakeFd, POLLIN, 0}, {tick, POLLIN, 0}, {idle, POLLIN, 0}};
        if (host != nullptr) {
            // Events already read into a source's own queue are not signalled on its descriptor: serve them first.
            host->dispatchEventSources();
            for (MainThreadEventSource* source : host->mEventSources) {
                fds.push_back({source->fileDescriptor(), POLLIN, 0});
            }
        }
        // An interrupted wait carries on with the round, while any other failure ends the loop.
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            break;
        }
        if (state.mQuitRequested.load()) {
            break;
        }
        // Loaded again because quit may have cleared the host during the wait.
        host = state.mLoopHost.load();
        if (fds[0].revents & POLLIN) {
            // Drained before the actions are taken: an action queued after that signals again and
            // brings another round. The other way round, its wake-up could be swallowed.
            drainFd(state.mWakeFd);
            if (host != nullptr) {
                host->drainActions();
            }
        }
        if (fds[1].revents & POLLIN) {
            drainFd(tick);
            if (host != nullptr) {
                host->runIdle();
            }
        }
        if (fds[2].revents & POLLIN) {
            drainFd(idle);
            if (host != nullptr) {
                host->runEditorIdle();
            }
        }
        if (host != nullptr) {
            // Sources are served after every wait, whichever descriptor ended it; their own poll
            // results are not looked at.
            host->dispatchEventSources();
        }
    }
    ::close(tick);
    ::close(idle);
    state.mQuitRequested.store(false);
    state.mLoopEnded.release(1);
}

void PluginHost::quit() {
    mQuitting.store(true);
    PluginHost* self = this;
    // Clears the loop's host only if it is this one, so another host being served is left alone.
    loop().mLoopHost.compare_exchange_strong(self, nullptr);
    postQuit();
    // On the main thread there is no wait, since the loop could not end while this call blocked
    // it. Other threads wait for at most kMaxWaitSeconds, then report it and go on.
    if (!isMainThread() && !loop().mLoopEnded.tryAcquire(kMaxWaitSeconds)) {
        base::core::standardErrorStream().writeLine("PluginHost: the main-thread loop did not end in time");
    }
}

void PluginHost::postQuit() {
    loop().mQuitRequested.store(true);
    wakeLoop();
}

// Keeps a plain pointer without owning it, so a source must be removed before it is deleted. The
// loop reads the list without a lock.
void PluginHost::addEventSource(MainThreadEventSource* source) {
    mEventSources.push_back(source);
    wakeLoop(); // the loop starts waiting on it
}

void PluginHost::removeEventSource(MainThreadEventSource* source) {
    std::erase(mEventSources, source);
}

PluginWindowFactory& PluginHost::windowFactory() {
    // The X11 factory is made on first use, unless setWindowFactory has supplied another by then.
    if (!mWindowFactory) {
        mWindowFactory = std::make_unique<X11PluginWindowFactory>();
    }
    return *mWindowFactory;
}

void PluginHost::setWindowFactory(std::unique_ptr<PluginWindowFactory> factory) {
    mWindowFactory = std::move(factory);
}

void PluginHost::run(PluginHostRequest& request) {
    if (isTracing()) {
        base::core::standardOutputStream().writeLine(String("PluginHost: Run " + request.toString().toStdString()));
    }
    // A request that makes a new proxy replaces the handler: the one running it stays to the end.
    const SmartPtr<PluginHostProxyHandler> handler = mRequestHandler;
    if (handler == nullptr) {
        base::core::standardErrorStream().writeLine("PluginHost: no request handler for " +
                                                    request.toString().toStdString());
        return;
    }
    request.execute(*this, *handler);
}

void PluginHost::setRequestHandler(const SmartPtr<PluginHostProxyHandler>& handler) {
    mRequestHandler = handler;
}

// ---- Modules and instances -------------------------------------------------------------------------------------

SmartPtr<Plugin> PluginHost::loadPlugin(int32 formatNumber, const String& path) {
    PluginApi& api = mFormats.get(formatNumber);
    for (const SmartPtr<Plugin>& plugin : mPlugins) {
        // A module is shared when both the format's API object and the path match, so the same
        // path under another format is loaded separately. A null result is not kept, and the next
        // call tries again.
        if (&plugin->getApi() == &api && plugin->getPath().equals(path)) {
            return plugin;
        }
    }
    SmartPtr<Plugin> plugin = api.loadPlugin(*this, path);
    if (plugin) {
        mPlugins.push_back(plugin);
    }
    return plugin;
}

SmartPtr<PluginInstance> PluginHost::createPluginInstance(int32 instanceId, int32 formatNumber, const String& path,
                                                          const String& subPluginId) {
    SmartPtr<Plugin> plugin = loadPlugin(formatNumber, path);
    if (!plugin) {
        throw PluginException(String("Could not load plug-in " + path.toStdString()));
    }
    SmartPtr<PluginInstance> instance = plugin->createInstance(instanceId, subPluginId);
    if (!instance) {
        throw PluginException(String("The plug-in made no instance: " + path.toStdString()));
    }
    {
        PluginCallScope call(*instance);
        // Opened before it is registered: if this throws, the instance never shows up in lookups
        // or ticks.
        instance->open();
    }
    registerInstance(instance);
    return instance;
}

void PluginHost::registerInstance(const SmartPtr<PluginInstance>& instance) {
    const int32 id = instance->id();
    ObjectArray* table = mIdTable.load();
    // Checked before anything changes, so a refused id leaves the table and the list as they were.
    if (id < 0 || (id < table->mCount && table->mSlots[id].load() != nullptr)) {
        throw PluginException(String("Instance id " + std::to_string(id) + " is negative or in use"));
    }
    if (id >= table->mCount) {
        // At least doubles, with room past the new id: from 4 places, id 4 gives max(8, 9) = 9 and
        // id 20 gives max(8, 25) = 25. The copy is filled before it is published, so a reader
        // finds every earlier instance in either table.
        auto* grown = new ObjectArray(std::max(2 * table->mCount, id + 5));
        for (int32 i = 0; i < table->mCount; ++i) {
            grown->mSlots[i].store(table->mSlots[i].load());
        }
        mIdTable.store(grown);
        retire(table, nullptr);
        table = grown;
    }
    // The owning reference is stored before the pointer is published, so a lookup that finds the
    // pointer finds a live object.
    mInstances.push_back(instance);
    table->mSlots[id].store(instance.get());
}

SmartPtr<PluginInstance> PluginHost::getPluginInstance(int32 id) const {
    ReaderScope reader(*this);
    const ObjectArray* table = mIdTable.load();
    if (id < 0 || id >= table->mCount) {
        return nullptr;
    }
    // The new reference is taken while the reader is still announced. Without that, the instance
    // could be freed between loading the pointer and counting the reference.
    return SmartPtr<PluginInstance>(table->mSlots[id].load());
}

int32 PluginHost::idTableSize() const noexcept {
    return mIdTable.load()->mCount;
}

// Callers must have taken the array or instance out of the published table first; either argument
// may be null.
void PluginHost::retire(ObjectArray* array, SmartPtr<PluginInstance> instance) {
    if (array != nullptr) {
        mRetiredArrays.push_back(array);
    }
    if (instance) {
        mRetiredInstances.push_back(std::move(instance));
    }
    freeRetiredIfUnread();
}

void PluginHost::freeRetiredIfUnread() {
    // Everything retired was unpublished before this check: a reader that enters later cannot reach it.
    if (mReaders.load() != 0) {
        return;
    }
    for (ObjectArray* array : mRetiredArrays) {
        delete array;
    }
    mRetiredArrays.clear();
    // Releasing may run destructors that look instances up: take the list out first.
    std::vector<SmartPtr<PluginInstance>> released;
    released.swap(mRetiredInstances);
}

// Returns a borrowed pointer without a reference, or null when no open editor has the window.
PluginInstance* PluginHost::findInstanceByWindow(WindowHandle window) const {
    for (const SmartPtr<PluginInstance>& instance : mInstances) {
        const PluginWindow* editor = instance->editorWindow();
        if (editor != nullptr && editor->hasHandle(window)) {
            return instance.get();
        }
    }
    return nullptr;
}

bool PluginHost::destroyPluginInstance(PluginInstance* instance) {
    // The pointer is only compared until it is found in the list, so one the host no longer holds
    // gives false without being used.
    if (instance == nullptr || std::find(mInstances.begin(), mInstances.end(), instance) == mInstances.end()) {
        return false;
    }
    instance->markBeingDestroyed();
    // Closing now would tear the instance down beneath its own running call. It is noted once and
    // true is returned, although the closing is still to come.
    if (instance->isInsideCall()) {
        if (std::find(mPostponedDestructions.begin(), mPostponedDestructions.end(), instance) ==
            mPostponedDestructions.end()) {
            mPostponedDestructions.push_back(instance);
        }
        return true;
    }
    finishDestruction(instance);
    return true;
}

// Does nothing while the instance is still inside a call or when no destruction was postponed, so
// it can be called after any call returns.
void PluginHost::finishPostponedDestruction(PluginInstance& instance) {
    if (!instance.isInsideCall() &&
        std::find(mPostponedDestructions.begin(), mPostponedDestructions.end(), &instance) !=
            mPostponedDestructions.end()) {
        finishDestruction(&instance);
    }
}

void PluginHost::finishDestruction(PluginInstance* instance) {
    // Keep the instance alive through its own teardown, whatever the plug-in throws.
    SmartPtr<PluginInstance> keep(instance);
    std::erase(mPostponedDestructions, instance);
    try {
        instance->shutdown();
    } catch (...) {
        logFailure("closing an instance");
        // Set by hand because shutdown did not finish; the tick and editor idle pass over closed
        // instances.
        instance->setState(PluginInstance::kClosed);
    }
    ObjectArray* table = mIdTable.load();
    const int32 id = instance->id();
    // Cleared only if the place still holds this instance, and before retire checks for readers,
    // so no later lookup can reach it.
    if (id >= 0 && id < table->mCount && table->mSlots[id].load() == instance) {
        table->mSlots[id].store(nullptr);
    }
    // Searched for only after shutdown, which may have changed the list. If the instance is
    // already gone, the handler is not told again and nothing is retired twice.
    const auto held = std::find(mInstances.begin(), mInstances.end(), instance);
    if (held != mInstances.end()) {
        SmartPtr<PluginInstance> reference = std::move(*held);
        mInstances.erase(held);
        if (mRequestHandler != nullptr) {
            mRequestHandler->onInstanceDestroyed(*instance);
        }
        retire(nullptr, std::move(reference));
    }
}

// ---- Context menu rendezvous -----------------------------------------------------------------------------------

void PluginHost::setCreatedContextMenu(const SmartPtr<ContextMenuInfo>& menu) {
    {
        base::core::ScopedLock lock(mContextMenuLock);
        mCreatedContextMenu = menu;
    }
    // Released after the menu is stored, so a woken waiter finds it. A null menu also wakes the
    // waiter, which then returns null without waiting out the time limit.
    mContextMenuSemaphore.release(1);
}

SmartPtr<ContextMenuInfo> PluginHost::takeCreatedContextMenu() {
    if (!mContextMenuSemaphore.tryAcquire(kMaxWaitSeconds)) {
        base::core::standardErrorStream().writeLine("PluginHost: no context menu arrived in time");
        return nullptr;
    }
    base::core::ScopedLock lock(mContextMenuLock);
    // Moves the menu out, so the host keeps no reference and a menu is handed over once.
    return std::exchange(mCreatedContextMenu, nullptr);
}

} // namespace engine
