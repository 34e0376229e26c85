#pragma once

// One running plug-in instance in a PluginHost.
//
// Aims
// - The format adapters fill the virtual operations; this base turns what a plug-in reports (parameter changes,
//   edit gestures, changed buses or latency, misbehaviour, window events) into notifications, batched per handled
//   message, and keeps the parameter tables.
// - A plug-in's misbehaviour is reported at most once per kind and never stops the instance.
//
// Notes
// - Main thread only, except the *FromAnyThread entry points, pluginModified, transportPlay, endRemoteControls
//   and reportMisbehaving; they reach the main thread through PluginHost::asyncExec, holding a reference, and do
//   nothing once the instance is closed. Audio threads call process and start/stop through the audio context.
// - A call into the plug-in is bracketed by a PluginCallScope. Destroying the instance while one is open only
//   marks it; the destruction finishes when the outermost scope closes, whatever way it closes.

#include "base/core/Mutex.h"
#include "base/core/Object.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "pluginhost/lib/PluginAudioContext.h"
#include "pluginhost/lib/PluginHostNotification.h"
#include "pluginhost/lib/PluginIOState.h"
#include "pluginhost/lib/PluginParameterInfo.h"
#include "pluginhost/lib/PluginWindow.h"
#include "pluginhost/lib/RemoteControls.h"

#include <array>
#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

namespace engine {

using base::core::int64;
using base::core::uint32;
using base::core::uint64;

class PluginApi;
class PluginHost;
class PluginHostProxyHandler;
class NotAutomatableParameterValues;

/// A running plug-in instance; counted, the host holds one reference while it is registered.
class PluginInstance : public base::core::Object {
public:
    /// What a call into the plug-in's code from a real-time thread was, for the report of the heap use inside it.
    enum AudioThreadCall : int32 {
        kProcessCall = 0,   ///< processing audio or events
        kParameterCall = 1, ///< reading or setting a parameter
        kControlCall = 2,   ///< starting, stopping or configuring processing
        kAudioThreadCallCount = 3,
    };
    /// States of an instance.
    enum State : int32 {
        kCreated = 0,    ///< constructed
        kOpen = 1,       ///< loaded, not processing
        kProcessing = 2, ///< processing audio
        kClosed = 3,     ///< closed
    };
    /// Misbehaviour kinds of the base; adapters add their own flags.
    enum MisbehaviourKind : int32 {
        kStormKind = 0,
        kNestedBeginKind = 1,
        kEndWithoutBeginKind = 2,
        kExceptionKind = 3,
        kProcessAllocatesKind = 4, ///< one kind per AudioThreadCall, in its order
        kParameterAllocatesKind = 5,
        kControlAllocatesKind = 6,
        kFirstAdapterKind = 8,
        kKindCount = 32,
    };
    /// Processing results.
    enum ProcessResult : int32 { kOutputSilent = 0, kKeepProcessing = 1, kTail = 2 };

    /// Instance `instanceId` of format `formatNumber` in `host`: state created, every flag clear.
    PluginInstance(PluginHost& host, int32 instanceId, int32 formatNumber);
    ~PluginInstance() override;

    // ---- Format operations -----------------------------------------------------------------------------------
    virtual PluginApi& getApi() const = 0;                       ///< the format
    virtual bool isValid() const = 0;                            ///< the plug-in object exists
    virtual void activate() = 0;                                 ///< once after creation
    virtual void getDeviceKinds(std::vector<int32>& kinds) = 0;  ///< 0 effect, 1 instrument, 2 note fx, 3 a-to-n
    virtual bool hasNoteInput() = 0;                             ///< note input
    virtual bool hasNoteOutput() = 0;                            ///< note output
    virtual bool receivesSysex() = 0;                            ///< sysex input
    virtual bool supportsMpe() = 0;                              ///< MPE
    virtual bool supportsNoteExpressions() { return false; }     ///< note expressions
    virtual bool supportsViewDpiScaling() = 0;                   ///< scales its own view
    virtual void setInputBusActive(int32 bus, bool active) = 0;  ///< bus activation
    virtual base::core::String getName() = 0;                    ///< name
    virtual base::core::String getVendor() = 0;                  ///< vendor
    virtual base::core::String getPluginId() = 0;                ///< plug-in id
    virtual base::core::String getCategory() = 0;                ///< category
    virtual base::core::String getVersion() = 0;                 ///< version
    virtual int32 getLatency() = 0;                              ///< frames
    virtual void createNativeAudioContext(PluginIOState& state) = 0; ///< attaches the format's view
    virtual void open() = 0;  ///< loads the plug-in object, state open, ends with initVendorQuirks
    virtual void close() = 0; ///< releases the plug-in object and closes the editor
    virtual void startProcessing() = 0;                          ///< state processing
    virtual void stopProcessing() = 0;                           ///< stops processing
    virtual int32 getProgramCount() = 0;                         ///< programs
    virtual base::core::String getProgramName(int32 index) = 0;  ///< program name
    virtual int32 getCurrentProgram() = 0;                       ///< current program
    virtual void setCurrentProgramAt(int32 program, int32 sampleOffset) = 0; ///< audio thread
    virtual void setCurrentProgram(int32 program) = 0;           ///< main thread
    virtual base::core::String getParameterText(PluginParameterInfo& info) = 0; ///< current value's text
    virtual base::core::String computeParameterTextFromNormalizedValue(PluginParameterInfo& info, double value) = 0;
    virtual double getParameterValue(int32 nativeIndex, int32 id) = 0; ///< normalised 0..1
    virtual double computeParameterNormalizedValueFromText(PluginParameterInfo& info,
                                                           const base::core::String& text) = 0;
    /// Processes one block of the bound audio context; a ProcessResult.
    virtual int32 process(int32 frames, bool inputActive, bool realTime) = 0;
    virtual base::core::String getNoteName(int32 channel, int32 key) = 0; ///< empty when none
    virtual bool hasEditor() = 0;                                ///< has an editor
    virtual bool isEditorResizable() = 0;                        ///< user may resize it
    virtual bool checkEditorSizeConstraint(int32& width, int32& height) = 0; ///< adjusts a proposed size
    virtual void setEditorTitle(const base::core::String& title); ///< forwards to the window
    virtual void updateTrackInfo(const base::core::String&, int32, int32, const base::core::String&) {}
    virtual void updateHardwareChannelMapping(int32, int32) {}
    virtual void closeEditor() = 0;                              ///< destroys the window, clears editor hidden
    virtual void editorWheel(float distance) = 0;
    virtual bool editorKeyDown(int32 character, int32 virtualKey, int32 modifiers) = 0;
    virtual bool editorKeyUp(int32 character, int32 virtualKey, int32 modifiers) = 0;
    virtual void setEditorFocus(bool focus) = 0;
    virtual void adjustEditorSize(int32 size[2]) = 0;
    /// The 40 ms tick: state changes, editor idle, cross-thread misbehaviour texts.
    virtual void flushDeferredMessages();
    virtual void editorIdle() {}                                 ///< editor idle call
    virtual bool needsEditorIdle() { return false; }             ///< wants editorIdle calls
    virtual void loadPreset(const base::core::String& path) = 0; ///< throws on failure
    virtual void savePreset(const base::core::String& path) = 0; ///< throws on failure
    virtual void parameterChangedByPlugin(int32 nativeIndex, double value);
    virtual void beginEdit(int32 nativeIndex);
    virtual void endEdit(int32 nativeIndex);
    virtual void invokeDebugAction(const base::core::String& name);
    virtual bool parameterIdsAreIndices() = 0;                   ///< ids are native indices
    virtual base::core::SmartPtr<NotAutomatableParameterValues> getNotAutomatableParameterValues();
    virtual void getInputBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses) = 0;
    virtual void getOutputBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses) = 0;
    virtual void defineParameters() = 0;                         ///< createParameterInfo + addParameter each
    virtual void fillParameterInfo(PluginParameterInfo& info) = 0;
    virtual void restartProcessing() {}
    virtual void createEditorView() {}
    virtual void setContentScaleFactor(double scale) = 0;
    virtual bool getPluginSize(int32& width, int32& height) = 0;
    virtual void attachEditor(PluginWindow& window) = 0;         ///< puts the editor into the window
    virtual bool resizePlugin(int32 width, int32 height) = 0;
    virtual void onWindowResized(int32, int32) {}

    // ---- Parameter table ---------------------------------------------------------------------------------------
    base::core::SmartPtr<PluginParameterInfo> createParameterInfo(int32 nativeIndex, int32 id);
    void addParameter(const base::core::SmartPtr<PluginParameterInfo>& info);
    PluginParameterInfo* findParameterById(int32 id) const;
    PluginParameterInfo* getParameterByIndex(int32 nativeIndex) const;
    PluginParameterInfo* getParameterAt(int32 position) const;
    void setReportedParameterCount(int32 count) { mReportedParameterCount = count; }
    void redefineParameters();
    const std::vector<base::core::SmartPtr<PluginParameterInfo>>& parameters() const { return mParameters; }

    // ---- Any-thread entry points -------------------------------------------------------------------------------
    void beginParameterEditFromAnyThread(int32 nativeIndex);
    void endParameterEditFromAnyThread(int32 nativeIndex);
    void parameterChangedFromAnyThread(int32 nativeIndex, double value);
    void pluginModified();
    void transportPlay();
    /// Reports misbehaviour of `kind` once (logged once, or every time with `logAlways`).
    void reportMisbehaving(int32 kind, const base::core::String& text, bool logAlways = false);
    /// The audio thread's form: marks `kind` once and leaves the log line and the notification to the main thread's
    /// next flush. `text` must outlive the instance (a literal); takes no lock, allocates nothing.
    void reportMisbehavingFromAudioThread(int32 kind, const char* text);
    /// The heap allocations the plug-in made inside calls of `call` on real-time threads (counted only in builds
    /// with the allocation trap, which counts them).
    uint64 audioThreadAllocations(AudioThreadCall call) const {
        return mAudioThreadAllocations[call].load(std::memory_order_relaxed);
    }

    // ---- Notifications -----------------------------------------------------------------------------------------
    void postNotification(const base::core::SmartPtr<PluginHostNotification>& notification);
    void flushNotifications();
    void dropPendingParameterUpdates();
    void startNotifying();
    void suppressNotifications() { ++mNotificationsSuppressed; }
    void resumeNotifications() { --mNotificationsSuppressed; }
    bool notificationsSuppressed() const { return mNotificationsSuppressed > 0; }
    /// Suppresses notifications for a scope.
    class NotificationSuppression {
    public:
        explicit NotificationSuppression(PluginInstance& instance) : mInstance(instance) {
            mInstance.suppressNotifications();
        }
        ~NotificationSuppression() { mInstance.resumeNotifications(); }
        NotificationSuppression(const NotificationSuppression&) = delete;
        NotificationSuppression& operator=(const NotificationSuppression&) = delete;

    private:
        PluginInstance& mInstance;
    };
    const std::vector<base::core::SmartPtr<PluginHostNotification>>& pendingNotifications() const {
        return mPending;
    }

    // ---- State changes and restart -----------------------------------------------------------------------------
    void markIoBusesChanged();
    void markIoBusNamesChanged() { mIoBusNamesChanged = true; }
    void latencyChanged();
    void markParameterListChanged() { mParameterListChanged = true; }
    void markParameterValuesChanged();
    void processStateChanges();
    void requestRestartProcessing();
    /// The engine's answer to a restart request; returns whether the parameters changed.
    bool readyToRestartProcessing();
    void refreshIoState();
    void finishCreation(PluginHostProxyHandler& handler);
    const base::core::SmartPtr<PluginIOState>& ioState() const { return mIoState; }

    // ---- Remote controls ---------------------------------------------------------------------------------------
    void beginRemoteControls();
    void addRemoteControlsPage(const base::core::String& name);
    void addRemoteControlsPageTag(const base::core::String& text);
    void addRemoteControl(int32 slot, int32 parameterId);
    void setRemoteControlName(const base::core::String& name);
    void endRemoteControls();
    void publishRemoteControls(const base::core::SmartPtr<RemoteControls>& controls);
    void selectRemoteControlsPage(int32 index);

    // ---- Editor ------------------------------------------------------------------------------------------------
    /// Opens the editor over the application window `parent` (the open-editor request's body).
    void openEditor(WindowHandle parent, const base::core::String& title, bool positionGiven, int32 x, int32 y,
                    bool sizeGiven, int32 width, int32 height, double contentScale, int32 displayX, int32 displayY,
                    int32 displayWidth, int32 displayHeight);
    void showEditor();
    void hideEditor();
    void resizeWindow(int32 width, int32 height);
    void windowMoved(int32 x, int32 y);
    void windowSized(int32 width, int32 height);
    void closeEditorByUser();
    void windowRaisedByUser();
    /// Coordinates need no conversion on this platform: physical and logical are the same.
    bool usesPhysicalCoordinates() const { return true; }
    PluginWindow* editorWindow() const { return mEditorWindow.get(); }
    bool isEditorHidden() const { return mEditorHidden; }
    bool isResizingByHost() const { return mResizingByHost; }
    bool windowNotificationsSuppressed() const { return mWindowNotificationsSuppressed; }

    // ---- Misc --------------------------------------------------------------------------------------------------
    void initVendorQuirks();
    static base::core::String decodePluginText(const void* bytes, int32 maximumLength);
    int32 getInputEventCount() const;
    const PluginAudioEvent* getInputEvent(int32 index) const;
    bool isAudioThread() const;
    bool isMainThread() const;
    /// Stop (when processing) and close without unregistering.
    void shutdown();

    // ---- Bookkeeping the host uses -----------------------------------------------------------------------------
    PluginHost& host() const noexcept { return *mHost; }
    int32 id() const noexcept { return mInstanceId; }
    int32 formatNumber() const noexcept { return mFormatNumber; }
    State state() const noexcept { return mState.load(); }
    void setState(State state) noexcept { mState.store(state); }
    bool isBeingDestroyed() const noexcept { return mBeingDestroyed; }
    void markBeingDestroyed() noexcept { mBeingDestroyed = true; }
    /// True while a call into the plug-in is open on this instance.
    bool isInsideCall() const noexcept { return mCallDepth.load() > 0; }
    uint32 audioThreadId() const noexcept { return mAudioThreadId.load(); }
    void setAudioThreadId(uint32 id) noexcept { mAudioThreadId.store(id); }
    bool isReadyToNotify() const noexcept { return mReadyToNotify; }
    PluginHostProxyHandler* proxyHandler() const noexcept { return mProxyHandler; }
    PluginNativeAudioContext* nativeAudioContext() const noexcept { return mNativeAudioContext; }
    void clearAudioContextPointers() noexcept {
        mNativeAudioContext = nullptr;
        mFormatAudioView = nullptr;
    }
    bool simulatedAudioCrash() const noexcept { return mSimulatedAudioCrash; }
    bool isRestartRequested() const noexcept { return mRestartRequested; }

protected:
    /// The format's own view of the bound audio context.
    void* mFormatAudioView = nullptr;
    /// Set by the adapter when the plug-in scales its own view.
    bool mViewDpiScaling = false;
    /// The editor window (null when none is open).
    std::unique_ptr<PluginWindow> mEditorWindow;
    /// The editor window exists but is hidden.
    bool mEditorHidden = false;

private:
    friend class PluginCallScope;
    friend class PluginCodeScope;
    /// Counts `count` allocations inside a call of `call` on a real-time thread and reports the first; allocates
    /// nothing.
    void noteAudioThreadAllocations(AudioThreadCall call, uint64 count);
    void sendBusNameChanges();
    void queueOnMainThread(void (*call)(PluginInstance&, int32, double), int32 index, double value);
    void simulateRemoteControls(int32 perPage);
    void logMisbehaviour(const base::core::String& text);
    /// Tells the engine about a misbehaviour now (main thread) or at the next flush (other threads).
    void announceMisbehaviour(const base::core::String& text);

    PluginNativeAudioContext* mNativeAudioContext = nullptr;
    std::atomic<int32> mNotificationsSuppressed{0}; // read by restart requests from the processing thread
    PluginHost* mHost;
    int32 mInstanceId;
    int32 mFormatNumber;
    PluginHostProxyHandler* mProxyHandler = nullptr;
    bool mRestartRequested = false;
    bool mBeingDestroyed = false;
    std::atomic<State> mState{kCreated};
    std::vector<base::core::SmartPtr<PluginParameterInfo>> mParameters;
    int32 mReportedParameterCount = 0;
    std::unordered_map<int32, PluginParameterInfo*> mParametersById;
    std::vector<PluginParameterInfo*> mParametersByIndex;
    base::core::SmartPtr<PluginIOState> mIoState;
    bool mLatencyQuirk = false;
    // Pending-change marks: a plug-in may set them from its processing thread, the main thread acts on them.
    std::atomic<bool> mLatencyChanged{false};
    std::atomic<bool> mIoBusesChanged{false};
    std::atomic<bool> mIoBusNamesChanged{false};
    std::atomic<bool> mParameterListChanged{false};
    std::atomic<bool> mParameterValuesChanged{false};
    int32 mUnchangedIoReports = 0;
    std::atomic<base::core::uint32> mReportedKinds{0};
    int64 mFirstUnchangedReportTime = 0;
    std::atomic<uint32> mAudioThreadId{0};
    bool mSimulatedAudioCrash = false;
    bool mDefiningParameters = false;
    bool mProcessingStateChanges = false;
    bool mResizingByHost = false;
    bool mWindowNotificationsSuppressed = false;
    bool mReverseParameters = false;
    int32 mHiddenLeadingParameters = 0;
    std::vector<base::core::String> mEarlyMisbehaviour;
    bool mReadyToNotify = false;
    bool mIgnoreEditGestures = false;
    bool mMainThreadEditsOnly = false;
    std::vector<base::core::SmartPtr<PluginHostNotification>> mPending;
    base::core::SmartPtr<RemoteControls> mBuildingControls;
    base::core::SmartPtr<RemoteControlsPage> mBuildingPage;
    base::core::SmartPtr<RemoteControl> mBuildingControl;
    base::core::SmartPtr<RemoteControls> mPendingRemoteControls;
    base::core::Mutex mLock;
    std::vector<base::core::String> mCrossThreadMisbehaviour;
    std::array<std::atomic<const char*>, kKindCount> mAudioThreadMisbehaviour{};
    std::atomic<base::core::uint32> mAudioThreadKinds{0}; // kinds of mAudioThreadMisbehaviour not yet announced
    std::atomic<int32> mCallDepth{0};
    std::array<std::atomic<uint64>, kAudioThreadCallCount> mAudioThreadAllocations{};
};

/// Brackets one call into the plug-in of `instance`: a destruction requested meanwhile waits for the outermost
/// bracket to close and then finishes on the host's main thread.
class PluginCallScope {
public:
    explicit PluginCallScope(PluginInstance& instance);
    ~PluginCallScope();
    PluginCallScope(const PluginCallScope&) = delete;
    PluginCallScope& operator=(const PluginCallScope&) = delete;

private:
    base::core::SmartPtr<PluginInstance> mInstance;
};

/// Brackets one call into the plug-in's own code, on any thread. The allocation trap is for our code, so heap use
/// inside is allowed; on a real-time thread it is counted, and the first of each call kind is logged and notified
/// by the host's main thread at its next flush (the audio thread only marks it).
class PluginCodeScope {
public:
    PluginCodeScope(PluginInstance& instance, PluginInstance::AudioThreadCall call) noexcept;
    ~PluginCodeScope();
    PluginCodeScope(const PluginCodeScope&) = delete;
    PluginCodeScope& operator=(const PluginCodeScope&) = delete;

private:
    PluginInstance& mInstance;
    PluginInstance::AudioThreadCall mCall;
    uint64 mAllocationsBefore;
    base::core::RealtimeAllocationAllowed mAllowed;
};

} // namespace engine
