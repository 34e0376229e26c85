/*
 * Implements the format-independent half of a plug-in instance: its parameter tables, edit
 * gestures, notifications, restarts, remote controls and editor window. Changes are mostly
 * recorded as marks, which processStateChanges turns into either a light update or a restart
 * request; the restart itself happens in readyToRestartProcessing. Notifications collect in
 * mPending and leave as one batch from a later main-thread task. Creation has to run
 * finishCreation before startNotifying, because notifications posted earlier are dropped. Calls
 * from other threads are queued to the main thread or parked until flushDeferredMessages picks
 * them up.
 */
#include "pluginhost/lib/PluginInstance.h"

#include "base/core/Assert.h"
#include "base/core/Clock.h"
#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/ScopedLock.h"
#include "base/core/Semaphore.h"
#include "base/core/StringBuilder.h"
#include "base/core/TextEncoding.h"
#include "base/core/Thread.h"
#include "pluginhost/lib/PluginHost.h"
#include "pluginhost/lib/PluginHostProxyHandler.h"
#include "pluginhost/lib/PluginInstanceState.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace engine {

using base::core::SmartPtr;
using base::core::String;

namespace {

using Notification = PluginHostNotification;

SmartPtr<Notification> makeNotification(Notification::Type type) {
    return SmartPtr<Notification>(new Notification(type));
}

void logLine(const char* text) {
    base::core::standardOutputStream().writeLine(text);
}

} // namespace

PluginInstance::PluginInstance(PluginHost& host, int32 instanceId, int32 formatNumber)
    : mHost(&host), mInstanceId(instanceId), mFormatNumber(formatNumber) {}

PluginInstance::~PluginInstance() {
    // The window was created with a reference to this instance, so it is destroyed first, while
    // the other members still exist.
    mEditorWindow.reset();
}

void PluginInstance::setEditorTitle(const String& title) {
    if (mEditorWindow) {
        mEditorWindow->setTitle(title);
    }
}

SmartPtr<NotAutomatableParameterValues> PluginInstance::getNotAutomatableParameterValues() {
    return nullptr;
}

// ---- Parameter table -------------------------------------------------------------------------------------------

SmartPtr<PluginParameterInfo> PluginInstance::createParameterInfo(int32 nativeIndex, int32 id) {
    SmartPtr<PluginParameterInfo> info(new PluginParameterInfo(this, nativeIndex, id));
    fillParameterInfo(*info);
    return info;
}

void PluginInstance::addParameter(const SmartPtr<PluginParameterInfo>& info) {
    // The position is the index in the published list and is what notifications carry; the native
    // index is the plug-in's own number. The two drift apart once parameters are reversed or
    // hidden.
    info->mPosition = static_cast<int32>(mParameters.size());
    mParameters.push_back(info);
    if (info->mNativeIndex >= 0) {
        if (static_cast<std::size_t>(info->mNativeIndex) >= mParametersByIndex.size()) {
            // Native indices may have gaps or arrive out of order. Adding index 5 to an empty
            // table makes six slots, with 0 to 4 null until they are filled, so lookups can return
            // null inside the range.
            mParametersByIndex.resize(static_cast<std::size_t>(info->mNativeIndex) + 1, nullptr);
        }
        mParametersByIndex[info->mNativeIndex] = info.get();
    }
    // When ids are the same as indices the map stays empty, and findParameterById, which looks
    // nowhere else, returns null.
    if (!parameterIdsAreIndices()) {
        mParametersById[info->mId] = info.get();
    }
}

PluginParameterInfo* PluginInstance::findParameterById(int32 id) const {
    const auto found = mParametersById.find(id);
    return found == mParametersById.end() ? nullptr : found->second;
}

PluginParameterInfo* PluginInstance::getParameterByIndex(int32 nativeIndex) const {
    if (nativeIndex < 0 || static_cast<std::size_t>(nativeIndex) >= mParametersByIndex.size()) {
        return nullptr;
    }
    return mParametersByIndex[nativeIndex];
}

PluginParameterInfo* PluginInstance::getParameterAt(int32 position) const {
    if (position < 0 || static_cast<std::size_t>(position) >= mParameters.size()) {
        return nullptr;
    }
    return mParameters[position].get();
}

void PluginInstance::redefineParameters() {
    mDefiningParameters = true;
    mReportedParameterCount = 0;
    // Both lookup tables hold plain pointers into objects owned by mParameters, so they are
    // emptied before the owners go. Pointers obtained from the lookups earlier must not be used
    // after this.
    mParametersById.clear();
    mParametersByIndex.clear();
    mParameters.clear();
    defineParameters();
    // With parameters A, B, C, reversing and hiding one gives C, B, A and then B, A at positions 0
    // and 1. Native indices stay as they were, so gestures on B and A still find them, while those
    // on C find nothing and are ignored.
    const bool modified = mReverseParameters || mHiddenLeadingParameters > 0;
    if (modified) {
        if (mReverseParameters) {
            std::reverse(mParameters.begin(), mParameters.end());
        }
        // The number hidden can exceed the number of parameters, so it is capped to keep the erase
        // range inside the list.
        const std::size_t hidden = std::min(mParameters.size(), static_cast<std::size_t>(mHiddenLeadingParameters));
        mParameters.erase(mParameters.begin(), mParameters.begin() + static_cast<std::ptrdiff_t>(hidden));
        mParametersByIndex.clear();
        mParametersById.clear();
        std::vector<SmartPtr<PluginParameterInfo>> list;
        // The list is moved aside because addParameter derives the new position from the size of
        // mParameters, which has to start at zero again.
        list.swap(mParameters);
        for (const SmartPtr<PluginParameterInfo>& info : list) {
            addParameter(info);
        }
    }
    mDefiningParameters = false;
}

// ---- Edit gestures ---------------------------------------------------------------------------------------------

void PluginInstance::beginEdit(int32 nativeIndex) {
    PluginParameterInfo* info = getParameterByIndex(nativeIndex);
    if (info == nullptr) {
        return;
    }
    if (info->mInEdit) {
        reportMisbehaving(kNestedBeginKind, String("Sent nested begin parameter edits"));
        return;
    }
    // The gesture is tracked even while notifications are suppressed, so that the matching end is
    // not taken for one without a begin.
    info->mInEdit = true;
    if (!notificationsSuppressed()) {
        SmartPtr<Notification> notification = makeNotification(Notification::kBeginOrEndEditParameter);
        notification->mPosition = info->mPosition;
        notification->mFlag = true;
        postNotification(notification);
    }
}

void PluginInstance::endEdit(int32 nativeIndex) {
    PluginParameterInfo* info = getParameterByIndex(nativeIndex);
    if (info == nullptr) {
        return;
    }
    if (!info->mInEdit) {
        reportMisbehaving(kEndWithoutBeginKind, String("Sent end parameter edit without a begin"));
        return;
    }
    info->mInEdit = false;
    if (!notificationsSuppressed()) {
        SmartPtr<Notification> notification = makeNotification(Notification::kBeginOrEndEditParameter);
        notification->mPosition = info->mPosition;
        notification->mFlag = false;
        postNotification(notification);
    }
}

void PluginInstance::parameterChangedByPlugin(int32 nativeIndex, double value) {
    PluginParameterInfo* info = getParameterByIndex(nativeIndex);
    if (info == nullptr || notificationsSuppressed()) {
        return;
    }
    // For plug-ins with this quirk a change counts only inside a gesture. Since gestures from
    // other threads are dropped for them, that means one begun on the main thread.
    if (mMainThreadEditsOnly && !info->mInEdit) {
        return;
    }
    // A value inside a gesture is still sent on its own, so a running edit is followed even when a
    // full update is pending.
    if (!info->mInEdit && (mParameterValuesChanged || mParameterListChanged)) {
        return; // the pending full update carries the value
    }
    SmartPtr<Notification> notification = makeNotification(Notification::kUpdateParameter);
    notification->mPosition = info->mPosition;
    notification->mValue = value;
    postNotification(notification);
}

void PluginInstance::queueOnMainThread(void (*call)(PluginInstance&, int32, double), int32 index, double value) {
    // The reference keeps the instance alive until the task runs. The instance may have been
    // closed by then, hence the state check inside the task, where the call is skipped.
    SmartPtr<PluginInstance> self(this);
    mHost->asyncExec([self, call, index, value] {
        if (self->state() != kClosed) {
            call(*self, index, value);
        }
    });
}

void PluginInstance::beginParameterEditFromAnyThread(int32 nativeIndex) {
    if (mIgnoreEditGestures) {
        return;
    }
    if (isMainThread()) {
        // Off the main thread a plug-in with the main-thread-only quirk matches neither branch,
        // and its gesture is dropped without being queued.
        beginEdit(nativeIndex);
    } else if (!mMainThreadEditsOnly) {
        queueOnMainThread([](PluginInstance& i, int32 index, double) { i.beginEdit(index); }, nativeIndex, 0.0);
    }
}

void PluginInstance::endParameterEditFromAnyThread(int32 nativeIndex) {
    if (mIgnoreEditGestures) {
        return;
    }
    if (isMainThread()) {
        endEdit(nativeIndex);
    } else if (!mMainThreadEditsOnly) {
        queueOnMainThread([](PluginInstance& i, int32 index, double) { i.endEdit(index); }, nativeIndex, 0.0);
    }
}

// Unlike the gestures, a value is queued even for plug-ins with the main-thread-only quirk.
// parameterChangedByPlugin decides on the main thread, where mInEdit can be read without a race
// against the gestures.
void PluginInstance::parameterChangedFromAnyThread(int32 nativeIndex, double value) {
    if (isMainThread()) {
        parameterChangedByPlugin(nativeIndex, value);
    } else {
        queueOnMainThread([](PluginInstance& i, int32 index, double v) { i.parameterChangedByPlugin(index, v); },
                          nativeIndex, value);
    }
}

void PluginInstance::pluginModified() {
    if (isMainThread()) {
        postNotification(makeNotification(Notification::kPluginModified));
    } else {
        // The queued call enters this method again, now on the main thread, and takes the first
        // branch.
        queueOnMainThread([](PluginInstance& i, int32, double) { i.pluginModified(); }, 0, 0.0);
    }
}

void PluginInstance::transportPlay() {
    if (isMainThread()) {
        postNotification(makeNotification(Notification::kTransportPlay));
    } else {
        queueOnMainThread([](PluginInstance& i, int32, double) { i.transportPlay(); }, 0, 0.0);
    }
}

// ---- Notifications ---------------------------------------------------------------------------------------------

void PluginInstance::postNotification(const SmartPtr<PluginHostNotification>& notification) {
    // Anything posted before startNotifying is lost, which is why early misbehaviour texts and
    // remote controls are kept in members of their own.
    if (mProxyHandler == nullptr || !mReadyToNotify) {
        return;
    }
    // Pending state changes are handled first, so their notifications precede this one in the
    // batch. That handling posts notifications itself; the flag stops it from starting over for
    // those.
    if (!mProcessingStateChanges) {
        processStateChanges();
    }
    mPending.push_back(notification);
    // The first entry schedules the flush and later ones join its batch. If
    // dropPendingParameterUpdates empties the list in between, a second flush may be scheduled,
    // and whichever finds nothing returns early.
    if (mPending.size() == 1) {
        SmartPtr<PluginInstance> self(this);
        mHost->runLater([self] {
            if (self->state() != kClosed) {
                self->flushNotifications();
            }
        });
    }
}

void PluginInstance::flushNotifications() {
    if (mProxyHandler == nullptr || state() == kClosed || mPending.empty()) {
        return;
    }
    SmartPtr<PluginNotifications> batch(new PluginNotifications(mInstanceId, std::move(mPending)));
    // A moved-from vector has no guaranteed content, so it is cleared explicitly; postNotification
    // relies on a size of exactly one to schedule the next flush.
    mPending.clear();
    mProxyHandler->sendNotifications(batch);
}

void PluginInstance::dropPendingParameterUpdates() {
    std::erase_if(mPending, [](const SmartPtr<PluginHostNotification>& notification) {
        return notification->getType() == Notification::kUpdateParameter;
    });
}

void PluginInstance::startNotifying() {
    // The flag must be set first, since both postNotification and publishRemoteControls check it
    // and would otherwise drop or park what follows.
    mReadyToNotify = true;
    std::vector<String> early;
    early.swap(mEarlyMisbehaviour);
    for (const String& text : early) {
        SmartPtr<Notification> notification = makeNotification(Notification::kPluginMisbehaving);
        notification->mText = text;
        postNotification(notification);
    }
    SmartPtr<RemoteControls> controls = std::exchange(mPendingRemoteControls, nullptr);
    // When the plug-in supplied no remote controls during creation an empty set is published, so
    // the receiver hears of that state too.
    publishRemoteControls(controls ? controls : SmartPtr<RemoteControls>(new RemoteControls()));
}

void PluginInstance::logMisbehaviour(const String& text) {
    base::core::standardErrorStream().writeLine(String(getVendor().toStdString() + " " + getName().toStdString() +
                                                       " is misbehaving: " + text.toStdString()));
}

void PluginInstance::reportMisbehaving(int32 kind, const String& text, bool logAlways) {
    const base::core::uint32 bit = 1u << (static_cast<base::core::uint32>(kind) % kKindCount);
    // Setting the bit and reading its old value is one atomic step, so of several threads
    // reporting the same kind just one sees it unset. Bits are not cleared here, which limits a
    // kind to one announcement per instance.
    const bool wasSet = (mReportedKinds.fetch_or(bit) & bit) != 0;
    // With logAlways a repeated report is written to the log again, but it is still not announced
    // a second time.
    if (!wasSet || logAlways) {
        logMisbehaviour(text);
    }
    if (wasSet) {
        return;
    }
    announceMisbehaviour(text);
}

void PluginInstance::reportMisbehavingFromAudioThread(int32 kind, const char* text) {
    const base::core::uint32 index = static_cast<base::core::uint32>(kind) % kKindCount;
    const base::core::uint32 bit = 1u << index;
    if ((mReportedKinds.fetch_or(bit) & bit) != 0) {
        return;
    }
    // Only the pointer is kept, so the text has to outlive the call, as a string literal does. It
    // is stored before its bit is published, so flushDeferredMessages finds the text whenever it
    // sees the bit. Logging and locking are left to that method, keeping both off the audio
    // thread.
    mAudioThreadMisbehaviour[index].store(text);
    mAudioThreadKinds.fetch_or(bit);
}

void PluginInstance::noteAudioThreadAllocations(AudioThreadCall call, uint64 count) {
    // The order of the texts has to follow the AudioThreadCall values, which index both this table
    // and the counters.
    static const char* const kTexts[kAudioThreadCallCount] = {
        "Allocates heap memory on the audio thread while processing",
        "Allocates heap memory on the audio thread in its parameter calls",
        "Allocates heap memory on the audio thread in its calls to start, stop or set up processing",
    };
    // The total grows on every call, while the report below goes out once per kind of call. The
    // counter orders no other data, so relaxed ordering is enough.
    mAudioThreadAllocations[call].fetch_add(count, std::memory_order_relaxed);
    reportMisbehavingFromAudioThread(kProcessAllocatesKind + static_cast<int32>(call), kTexts[call]);
}

void PluginInstance::announceMisbehaviour(const String& text) {
    const bool mainThread = isMainThread();
    if (mReadyToNotify) {
        if (mainThread) {
            SmartPtr<Notification> notification = makeNotification(Notification::kPluginMisbehaving);
            notification->mText = text;
            postNotification(notification);
        } else {
            // mPending belongs to the main thread and has no lock, so a text from another thread
            // waits in a locked list for flushDeferredMessages.
            base::core::ScopedLock lock(mLock);
            mCrossThreadMisbehaviour.push_back(text);
        }
    } else if (mainThread) {
        // This list has no lock either, so only main-thread texts enter it; startNotifying posts
        // them later.
        mEarlyMisbehaviour.push_back(text);
    }
}

void PluginInstance::flushDeferredMessages() {
    if (mProxyHandler != nullptr) {
        processStateChanges();
    }
    if (needsEditorIdle() && mEditorWindow) {
        // The scope marks that plug-in code is running, so a destruction requested meanwhile is
        // postponed until the call has returned.
        PluginCallScope call(*this);
        editorIdle();
    }
    // Taking all bits in one exchange means that a kind reported during the loop stays set for the
    // next round.
    const base::core::uint32 audioKinds = mAudioThreadKinds.exchange(0);
    for (base::core::uint32 index = 0; index < kKindCount; ++index) {
        if ((audioKinds & (1u << index)) != 0) {
            const String text(mAudioThreadMisbehaviour[index].load());
            // The audio thread did not log its report, so that is made up for here. Texts from the
            // locked list below were logged when they were reported.
            logMisbehaviour(text);
            announceMisbehaviour(text);
        }
    }
    std::vector<String> texts;
    {
        // The lock covers just the swap. Posting can run state changes and plug-in calls, which
        // must not happen while another thread waits for this lock.
        base::core::ScopedLock lock(mLock);
        texts.swap(mCrossThreadMisbehaviour);
    }
    for (const String& text : texts) {
        SmartPtr<Notification> notification = makeNotification(Notification::kPluginMisbehaving);
        notification->mText = text;
        postNotification(notification);
    }
}

// ---- State changes ---------------------------------------------------------------------------------------------

void PluginInstance::markIoBusesChanged() {
    // Once the storm of empty reports has been announced, further bus reports are ignored, since
    // acting on them would interrupt the audio for nothing.
    if ((mReportedKinds.load() & (1u << kStormKind)) == 0) {
        mIoBusesChanged = true;
    }
}

void PluginInstance::latencyChanged() {
    if ((mReportedKinds.load() & (1u << kStormKind)) != 0) {
        return;
    }
    // Plug-ins with this quirk are asked for their latency at once, and a report that matches the
    // published value is discarded, which saves a restart. Before the first layout exists there is
    // nothing to compare, and the mark is set.
    if (mLatencyQuirk && mIoState && getLatency() == mIoState->mLatency) {
        return;
    }
    mLatencyChanged = true;
}

void PluginInstance::markParameterValuesChanged() {
    if (!notificationsSuppressed()) {
        mParameterValuesChanged = true;
    }
}

void PluginInstance::processStateChanges() {
    // While a restart is requested the marks simply accumulate; readyToRestartProcessing reads
    // them all when it runs.
    if (mProcessingStateChanges || mRestartRequested) {
        return;
    }
    if (!mParameterValuesChanged && !mParameterListChanged && !mIoBusesChanged && !mIoBusNamesChanged &&
        !mLatencyChanged) {
        return;
    }
    mProcessingStateChanges = true;
    // The guard clears the flag on every way out, exceptions included. Left set, it would block
    // state processing and restarts for good.
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{mProcessingStateChanges};
    if (mHost->isTracing()) {
        std::string text = "PluginHost: Processing plugin state changes:";
        text += mParameterValuesChanged ? " param-values" : "";
        text += mParameterListChanged ? " param-list" : "";
        text += mIoBusesChanged ? " io-buses" : "";
        text += mIoBusNamesChanged ? " io-bus-names" : "";
        text += mLatencyChanged ? " latency" : "";
        base::core::standardOutputStream().writeLine(String(text));
    }
    if (mParameterListChanged) {
        // Waiting updates address parameters by position in the old list and could hit the wrong
        // parameter after the list is rebuilt.
        dropPendingParameterUpdates();
    } else if (!mIoBusesChanged && !mLatencyChanged) {
        // Taken, not read and cleared: a mark set in between is kept for the next round.
        if (mIoBusNamesChanged.exchange(false)) {
            sendBusNameChanges();
        }
        if (mParameterValuesChanged.exchange(false)) {
            // The full update that follows carries the current values, so older single values
            // would only be redundant or stale.
            dropPendingParameterUpdates();
            for (const SmartPtr<PluginParameterInfo>& info : mParameters) {
                fillParameterInfo(*info);
            }
            SmartPtr<Notification> notification = makeNotification(Notification::kUpdateAllParameters);
            notification->mState = SmartPtr<PluginInstanceState>(new PluginInstanceState(*this));
            postNotification(notification);
        }
        return;
    }
    requestRestartProcessing();
}

void PluginInstance::requestRestartProcessing() {
    logLine("PluginHost: Requesting restart of audio processing");
    // Set before posting, so that processStateChanges does not request a second restart until this
    // one has been carried out.
    mRestartRequested = true;
    postNotification(makeNotification(Notification::kRequestRestartProcessing));
}

void PluginInstance::sendBusNameChanges() {
    if (!mIoState) {
        return;
    }
    // The layout is filled by hand because the constructor taking an instance would also create a
    // new audio context, which must not happen while processing continues.
    PluginIOState fresh;
    getInputBuses(fresh.mInputs);
    getOutputBuses(fresh.mOutputs);
    fresh.mHasNoteInput = hasNoteInput();
    fresh.mHasNoteOutput = hasNoteOutput();
    fresh.mLatency = getLatency();
    if (!fresh.equals(*mIoState) || fresh.mLatency != mIoState->mLatency) {
        return; // the restart path takes over
    }
    SmartPtr<Notification> notification = makeNotification(Notification::kBusNamesChanged);
    auto rename = [](auto& published, const auto& current, std::vector<RenamedBus>& out) {
        // The comparison above has ensured equal bus counts, so the same index is valid in both
        // lists.
        for (std::size_t i = 0; i < published.size(); ++i) {
            if (!published[i]->mName.equals(current[i]->mName)) {
                // The published layout takes over the new name, so the next round compares with
                // what the receiver was last told and does not send the rename again.
                published[i]->mName = current[i]->mName;
                out.push_back({static_cast<int32>(i), current[i]->mName});
            }
        }
    };
    rename(mIoState->mInputs, fresh.mInputs, notification->mRenamedInputs);
    rename(mIoState->mOutputs, fresh.mOutputs, notification->mRenamedOutputs);
    if (!notification->mRenamedInputs.empty() || !notification->mRenamedOutputs.empty()) {
        postNotification(notification);
    }
}

bool PluginInstance::readyToRestartProcessing() {
    // A call that arrives from within state processing is refused, and false then also means that
    // the parameters were not redefined.
    if (mProcessingStateChanges) {
        return false;
    }
    mProcessingStateChanges = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{mProcessingStateChanges};
    logLine("PluginHost: Ready to restart audio processing");
    // The marks are copied before the plug-in restarts, and at the end only those copied as set
    // are cleared. A kind of change first marked during the restart therefore survives into the
    // next round.
    const bool listChanged = mParameterListChanged;
    const bool valuesChanged = mParameterValuesChanged;
    const bool busesChanged = mIoBusesChanged;
    const bool latency = mLatencyChanged;
    restartProcessing();
    // The old context is about to be replaced by refreshIoState, so pointers into it are cleared
    // first.
    clearAudioContextPointers();
    mRestartRequested = false;
    // This reference keeps the old layout alive for the comparison after mIoState has been
    // replaced.
    const SmartPtr<PluginIOState> old = mIoState;
    const bool parametersChanged = listChanged || valuesChanged;
    if (parametersChanged) {
        redefineParameters();
    }
    refreshIoState();
    const bool stormReported = (mReportedKinds.load() & (1u << kStormKind)) != 0;
    // Restarts caused by parameters are left out of the storm count, because they had a reason
    // even if buses and latency stayed equal.
    if (!stormReported && !parametersChanged && old) {
        if (mIoState->mLatency != old->mLatency) {
            mUnchangedIoReports = 0;
        } else if (mIoState->equals(*old)) {
            const int64 now = base::core::currentTimeMillis();
            if (mUnchangedIoReports == 0) {
                mFirstUnchangedReportTime = now;
            }
            ++mUnchangedIoReports;
            // Ten empty restarts in a row are judged by the time since the first. If the tenth
            // comes 4999 ms after it, the storm is reported; at 5000 ms counting begins again from
            // zero. A real latency or layout change also resets the count.
            if (mUnchangedIoReports >= 10) {
                if (now - mFirstUnchangedReportTime > 4999) {
                    mUnchangedIoReports = 0;
                } else {
                    reportMisbehaving(kStormKind,
                                      String("Plug-in reported that IO bus or latency changed 10 times in 5 seconds "
                                             "but in all cases nothing actually changed. This notification will be "
                                             "ignored in the future to prevent audio drop outs."));
                }
            }
        } else {
            mUnchangedIoReports = 0;
        }
    }
    if (listChanged) {
        mParameterListChanged = false;
    }
    if (valuesChanged) {
        mParameterValuesChanged = false;
    }
    if (busesChanged) {
        mIoBusesChanged = false;
        // The refreshed layout already contains the current bus names, so a separate rename
        // notification would have nothing to add.
        mIoBusNamesChanged = false;
    }
    if (latency) {
        mLatencyChanged = false;
    }
    // The result tells the caller whether the parameter list was rebuilt, in which case earlier
    // parameter pointers are no longer valid.
    return parametersChanged;
}

void PluginInstance::refreshIoState() {
    mIoState = SmartPtr<PluginIOState>(new PluginIOState(*this));
    // Without an audio context the previous native pointer is left as it is, so callers that
    // replace the layout clear their pointers beforehand.
    if (mIoState->mAudioContext) {
        mNativeAudioContext = mIoState->mAudioContext->nativeContext();
    }
}

void PluginInstance::finishCreation(PluginHostProxyHandler& handler) {
    if (mParameterListChanged || mIoBusesChanged || mLatencyChanged) {
        logLine("PluginHost: Plugin needs to restart processing during initialization");
        restartProcessing();
    }
    redefineParameters();
    // The handler must be in place before refreshIoState, because the layout's constructor asks it
    // for the audio context. The parameters come earlier and do not need it.
    mProxyHandler = &handler;
    refreshIoState();
    // Parameters, buses and latency have just been read afresh, so marks set during creation are
    // out of date and would cause a needless restart.
    mIoBusesChanged = false;
    mIoBusNamesChanged = false;
    mParameterListChanged = false;
    mParameterValuesChanged = false;
    mLatencyChanged = false;
}

// ---- Remote controls -------------------------------------------------------------------------------------------

void PluginInstance::beginRemoteControls() {
    mBuildingControls = SmartPtr<RemoteControls>(new RemoteControls());
    mBuildingPage = nullptr;
    mBuildingControl = nullptr;
}

void PluginInstance::addRemoteControlsPage(const String& name) {
    // A page may be added without an explicit begin, in which case the set is started here.
    if (!mBuildingControls) {
        beginRemoteControls();
    }
    mBuildingPage = SmartPtr<RemoteControlsPage>(new RemoteControlsPage(name));
    mBuildingControls->mPages.push_back(mBuildingPage);
}

void PluginInstance::addRemoteControlsPageTag(const String& text) {
    if (mBuildingPage) {
        mBuildingPage->addTag(text);
    }
}

void PluginInstance::addRemoteControl(int32 slot, int32 parameterId) {
    if (!mBuildingPage) {
        // A control added before any page gets an unnamed page, so it is not lost.
        addRemoteControlsPage(String());
    }
    mBuildingControl = SmartPtr<RemoteControl>(new RemoteControl(slot, parameterId));
    mBuildingPage->addControl(mBuildingControl);
}

void PluginInstance::setRemoteControlName(const String& name) {
    if (mBuildingControl) {
        mBuildingControl->mName = name;
    }
}

void PluginInstance::endRemoteControls() {
    // The builder is emptied before publishing, so a plug-in that starts a new set afterwards does
    // not alter the one being handed over. An end without a begin leaves nothing to publish.
    SmartPtr<RemoteControls> controls = std::exchange(mBuildingControls, nullptr);
    mBuildingPage = nullptr;
    mBuildingControl = nullptr;
    if (!controls) {
        return;
    }
    if (isMainThread()) {
        publishRemoteControls(controls);
    } else {
        SmartPtr<PluginInstance> self(this);
        mHost->asyncExec([self, controls] {
            if (self->state() != kClosed) {
                self->publishRemoteControls(controls);
            }
        });
    }
}

void PluginInstance::publishRemoteControls(const SmartPtr<RemoteControls>& controls) {
    if (!mReadyToNotify) {
        // Until notifying starts just the newest set is kept; a later one replaces it, and
        // startNotifying publishes what is left.
        mPendingRemoteControls = controls;
        return;
    }
    // Resolving uses the instance's current parameters, which is why a set from another thread is
    // first brought to the main thread.
    controls->resolve(*this);
    SmartPtr<Notification> notification = makeNotification(Notification::kSetRemoteControls);
    notification->mRemoteControls = controls;
    postNotification(notification);
}

void PluginInstance::selectRemoteControlsPage(int32 index) {
    if (mReadyToNotify) {
        SmartPtr<Notification> notification = makeNotification(Notification::kSetSelectedRemoteControlsPageIndex);
        notification->mPosition = index;
        postNotification(notification);
    }
}

void PluginInstance::simulateRemoteControls(int32 perPage) {
    beginRemoteControls();
    for (std::size_t i = 0; i < mParameters.size(); ++i) {
        const int32 position = static_cast<int32>(i);
        // With 10 parameters and 8 per page, position 0 opens Page 1 and position 8 opens Page 2;
        // position 9 lands there in slot 1. perPage must not be zero, as it is used as a divisor.
        if (position % perPage == 0) {
            addRemoteControlsPage(String("Page " + std::to_string(position / perPage + 1)));
            addRemoteControlsPageTag(String("tag" + std::to_string(position / perPage + 1)));
        }
        addRemoteControl(position % perPage, mParameters[i]->mId);
        setRemoteControlName(mParameters[i]->mName);
    }
    endRemoteControls();
}

// ---- Debug actions ---------------------------------------------------------------------------------------------

void PluginInstance::invokeDebugAction(const String& name) {
    if (name.equals("simulate-crash")) {
        base::core::forceCrash();
    } else if (name.equals("simulate-audio-crash")) {
        // This only arms the crash. In this code it fires in shutdown, provided the instance is
        // still processing then.
        mSimulatedAudioCrash = true;
    } else if (name.equals("simulate-parameter-values-changed")) {
        markParameterValuesChanged();
    } else if (name.equals("simulate-parameter-list-changed")) {
        mParameterListChanged = true;
    } else if (name.equals("reverse-parameters")) {
        mReverseParameters = !mReverseParameters;
        // The order is not touched here. The mark leads to a restart, and redefineParameters then
        // applies the reversal; the hidden-parameter actions below work the same way.
        mParameterListChanged = true;
    } else if (name.equals("simulate-hang")) {
        // Deliberately blocks the main thread for good, to test how a host process that hangs is handled.
        base::core::Semaphore never;
        never.acquire();
    } else if (name.equals("simulate-delete-first-param")) {
        ++mHiddenLeadingParameters;
        mParameterListChanged = true;
    } else if (name.equals("simulate-re-add-first-param")) {
        if (mHiddenLeadingParameters > 0) {
            --mHiddenLeadingParameters;
            mParameterListChanged = true;
        }
    } else if (name.equals("enable-tracing")) {
        mHost->setTrace(true);
    } else if (name.equals("disable-tracing")) {
        mHost->setTrace(false);
    } else if (name.equals("simulate-missing-begin-end-edit")) {
        mIgnoreEditGestures = !mIgnoreEditGestures;
    } else if (name.equals("simulate-remote-controls-for-all-params8")) {
        simulateRemoteControls(8);
    } else if (name.equals("simulate-remote-controls-for-all-params4")) {
        simulateRemoteControls(4);
    } else if (name.equals("simulate-select-first-remote-controls-page")) {
        selectRemoteControlsPage(0);
    }
}

// ---- Editor ----------------------------------------------------------------------------------------------------

void PluginInstance::openEditor(WindowHandle parent, const String& title, bool positionGiven, int32 x, int32 y,
                                bool sizeGiven, int32 width, int32 height, double contentScale, int32 displayX,
                                int32 displayY, int32 displayWidth, int32 displayHeight) {
    if (mEditorWindow) {
        return;
    }
    // Creating, placing and resizing the window can trigger move and size events. They stem from
    // the host and not the user, so they stay unreported until this method ends, even if it
    // throws.
    struct Suppress {
        bool& flag;
        ~Suppress() { flag = false; }
    } suppress{mWindowNotificationsSuppressed};
    mWindowNotificationsSuppressed = true;
    PluginCallScope call(*this);
    createEditorView();
    const bool resizable = isEditorResizable();
    setContentScaleFactor(contentScale);
    // A given size is used only for a resizable editor. Otherwise the plug-in's own size overrides
    // it, with 400 by 300 if the plug-in cannot tell.
    if (!(sizeGiven && resizable)) {
        if (!getPluginSize(width, height)) {
            base::core::standardErrorStream().writeLine("Could not get initial size of plugin before opening window");
            width = 400;
            height = 300;
        }
    }
    bool centred = false;
    if (!positionGiven) {
        // On a display 1920 wide starting at 0, an editor 800 wide gets x = 560. One wider than
        // the display starts at the display's edge, since the offset is not allowed below zero.
        x = displayX + std::max(0, (displayWidth - width) / 2);
        y = displayY + std::max(0, (displayHeight - height) / 2);
        centred = true;
    }
    const bool unowned = getVendor().equals("Roland") && mFormatNumber == 0;
    mEditorWindow = mHost->windowFactory().createWindow(*mHost, *this, parent, width, height, x, y, unowned,
                                                        resizable);
    // The scale passed in was needed for the size before a window existed; the window now reports
    // the scale that really applies to it.
    setContentScaleFactor(mEditorWindow->getDpiScale());
    attachEditor(*mEditorWindow);
    // If the plug-in is not resizable or refuses the size, the window follows the plug-in. Some
    // sizes are settled only by attaching, so the size is asked for again.
    if (!resizable || !resizePlugin(width, height)) {
        int32 pluginWidth = 0;
        int32 pluginHeight = 0;
        if (getPluginSize(pluginWidth, pluginHeight)) {
            if (pluginWidth != mEditorWindow->width() || pluginHeight != mEditorWindow->height()) {
                logLine(("Plugin wants different window size after attaching: " + std::to_string(pluginWidth) +
                         ", " + std::to_string(pluginHeight))
                            .c_str());
                resizeWindow(pluginWidth, pluginHeight);
                // A window is centred again only if its position was computed here; a position
                // given by the caller is left alone.
                if (centred && (pluginWidth != width || pluginHeight != height)) {
                    mEditorWindow->setPosition(displayX + std::max(0, (displayWidth - pluginWidth) / 2),
                                               displayY + std::max(0, (displayHeight - pluginHeight) / 2));
                }
            }
        } else {
            base::core::standardErrorStream().writeLine("Could not get plugin size after attaching to window");
        }
    }
    mEditorWindow->setTitle(title);
    mEditorWindow->show();
    mEditorHidden = false;
}

void PluginInstance::showEditor() {
    if (mEditorWindow && mEditorHidden) {
        // Showing the window again may move or size it, which must not be reported as an action of
        // the user.
        mWindowNotificationsSuppressed = true;
        mEditorWindow->show();
        mWindowNotificationsSuppressed = false;
        mEditorHidden = false;
    }
}

void PluginInstance::hideEditor() {
    if (mEditorWindow && !mEditorHidden) {
        // The flag is set before hiding, so move events caused by the hiding itself are already
        // ignored by windowMoved.
        mEditorHidden = true;
        mEditorWindow->hide();
    }
}

void PluginInstance::resizeWindow(int32 width, int32 height) {
    if (!mEditorWindow) {
        return;
    }
    // windowSized reads this flag during the resize: it then neither passes the size back to the
    // plug-in, which could start a loop, nor marks the notification as made by the user.
    mResizingByHost = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{mResizingByHost};
    mEditorWindow->resize(width, height);
}

void PluginInstance::windowMoved(int32 x, int32 y) {
    if (mWindowNotificationsSuppressed || mEditorHidden) {
        return;
    }
    SmartPtr<Notification> notification = makeNotification(Notification::kWindowMoved);
    notification->mPosition = x;
    notification->mSecond = y;
    postNotification(notification);
}

void PluginInstance::windowSized(int32 width, int32 height) {
    // Sizes outside the valid range are dropped whole, so neither the plug-in nor the receiver
    // sees them.
    if (mWindowNotificationsSuppressed || !isValidEditorSize(width) || !isValidEditorSize(height)) {
        return;
    }
    if (!mResizingByHost) {
        PluginCallScope call(*this);
        onWindowResized(width, height);
    }
    if (!isEditorResizable()) {
        return;
    }
    SmartPtr<Notification> notification = makeNotification(Notification::kWindowSized);
    notification->mPosition = width;
    notification->mSecond = height;
    notification->mFlag = !mResizingByHost;
    postNotification(notification);
}

void PluginInstance::closeEditorByUser() {
    {
        // The block ends the call scope before the notification is posted, so the plug-in call
        // counts as finished by then.
        PluginCallScope call(*this);
        closeEditor();
    }
    postNotification(makeNotification(Notification::kWindowClosed));
}

void PluginInstance::windowRaisedByUser() {
    postNotification(makeNotification(Notification::kWindowRaisedByUser));
}

// ---- Misc ------------------------------------------------------------------------------------------------------

void PluginInstance::initVendorQuirks() {
    const String vendor = getVendor();
    mLatencyQuirk = vendor.compareToIgnoreCase("u-he") == 0;
    mMainThreadEditsOnly = vendor.compareToIgnoreCase("Acqua") == 0;
}

String PluginInstance::decodePluginText(const void* bytes, int32 maximumLength) {
    const auto* text = static_cast<const char*>(bytes);
    std::size_t length = 0;
    // The text need not be terminated: reading stops at the first zero byte or at maximumLength,
    // and a negative maximum reads nothing.
    while (length < static_cast<std::size_t>(std::max(0, maximumLength)) && text[length] != 0) {
        ++length;
    }
    try {
        return String(text, static_cast<int32>(length), base::core::TextEncoding::utf8());
    } catch (const base::core::Exception&) {
    }
    // Bytes that UTF-8 decoding rejects are read as Latin-1, where a lone byte E9, for example, is
    // a valid letter. If that fails too, the result is an empty string, so callers see no decoding
    // error.
    try {
        return String(text, static_cast<int32>(length), base::core::TextEncoding::latin1());
    } catch (const base::core::Exception&) {
    }
    return String();
}

int32 PluginInstance::getInputEventCount() const {
    if (mNativeAudioContext == nullptr || mNativeAudioContext->mInputEventCount == nullptr) {
        return 0;
    }
    // The count is read through a pointer into the context and may hold any value. Clamping keeps
    // it within the event array, so -3 becomes 0 and anything above kMaxEvents becomes kMaxEvents.
    return std::clamp(*mNativeAudioContext->mInputEventCount, 0, PluginNativeAudioContext::kMaxEvents);
}

const PluginAudioEvent* PluginInstance::getInputEvent(int32 index) const {
    if (index < 0 || index >= getInputEventCount()) {
        return nullptr;
    }
    return &mNativeAudioContext->mInputEvents[index];
}

bool PluginInstance::isAudioThread() const {
    return mAudioThreadId.load() == base::core::Thread::currentThreadId();
}

bool PluginInstance::isMainThread() const {
    return mHost->isMainThread();
}

void PluginInstance::shutdown() {
    if (state() == kProcessing) {
        if (mSimulatedAudioCrash) {
            base::core::forceCrash();
        }
        // The calling thread takes the audio role for the stop, so isAudioThread is true for calls
        // the plug-in makes during stopProcessing.
        setAudioThreadId(base::core::Thread::currentThreadId());
        // The guard restores the state, the thread id and the context pointers even when
        // stopProcessing throws, and does so before close is reached.
        struct Finish {
            PluginInstance& instance;
            ~Finish() {
                instance.setState(kOpen);
                instance.setAudioThreadId(0);
                instance.clearAudioContextPointers();
            }
        } finish{*this};
        stopProcessing();
    }
    // The state becomes closed after close has finished or thrown. From then on queued tasks that
    // still hold this instance skip their work.
    struct Closed {
        PluginInstance& instance;
        ~Closed() { instance.setState(kClosed); }
    } closed{*this};
    close();
}

PluginCallScope::PluginCallScope(PluginInstance& instance) : mInstance(&instance) {
    instance.mCallDepth.fetch_add(1);
}

PluginCallScope::~PluginCallScope() {
    // fetch_sub returns the depth before the decrement. With two nested scopes the inner one gets
    // 2 and does nothing; the outer one gets 1 and may finish a postponed destruction, but just on
    // the main thread.
    if (mInstance->mCallDepth.fetch_sub(1) == 1 && mInstance->isBeingDestroyed() && mInstance->isMainThread()) {
        // The outermost call has ended: finish the destruction once the current bracket is done with it.
        base::core::SmartPtr<PluginInstance> instance = mInstance;
        // The task owns a reference, so the instance exists at least until
        // finishPostponedDestruction has returned.
        mInstance->host().runLater([instance] { instance->host().finishPostponedDestruction(*instance); });
    }
}

PluginCodeScope::PluginCodeScope(PluginInstance& instance, PluginInstance::AudioThreadCall call) noexcept
    : mInstance(instance), mCall(call), mAllocationsBefore(base::core::heapAllocationCount()) {}

PluginCodeScope::~PluginCodeScope() {
    // Heap use is reported for real-time threads only; the same plug-in call on another thread
    // passes without a report.
    if (!base::core::isRealtimeThread()) {
        return;
    }
    // With a count of 100 at the start and 103 now, three allocations are noted; an unchanged
    // count reports nothing.
    if (const uint64 made = base::core::heapAllocationCount() - mAllocationsBefore; made > 0) {
        mInstance.noteAudioThreadAllocations(mCall, made);
    }
}

} // namespace engine
