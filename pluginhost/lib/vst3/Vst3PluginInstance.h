#pragma once

// One running class of a VST 3 module: its component, audio processor and edit controller with their optional
// extensions, the host object the plug-in calls back, and the block processing with sample-accurate parameter
// changes and events.
//
// Aims
// - Every PluginInstance operation becomes calls into the plug-in's interfaces; result codes become exceptions
//   (creation and opening) or logged lines (editor), never a crash.
// - The audio path allocates nothing: the event lists, bus buffers and parameter queues are made off the audio
//   thread; the update queue carries values from the audio thread to the controller on the main thread.
// - A plug-in's misbehaviour is reported once per kind and the instance goes on.
// Notes
// - Interface handles are released in the order of the destructor: everything obtained from the component before
//   the component, the host object last.
// - The plug-in may call the host object from any thread; the host object forwards to this instance under its
//   own lock, and canDestroyNow detaches it first.

#include "pluginhost/lib/PluginInstance.h"
#include "pluginhost/lib/vst3/ProcessorToEditorParamUpdateQueue.h"
#include "pluginhost/lib/vst3/Vst3Abi.h"
#include "pluginhost/lib/vst3/Vst3EventList.h"
#include "pluginhost/lib/vst3/Vst3Host.h"
#include "pluginhost/lib/vst3/Vst3NativeAudioContext.h"
#include "pluginhost/lib/vst3/Vst3ParameterChanges.h"
#include "pluginhost/lib/vst3/Vst3RunLoop.h"

#include <atomic>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace engine {

class Vst3Plugin;
class Vst3ParameterContextMenu;

/// The text of a failed result: label + " returned error code: " + code + " (" + name + ")\n in " + file + " : " +
/// line; empty for kResultOk.
base::core::String vst3ResultToString(vst3::tresult result, const char* label, const char* file, int line);
/// The name of a result ("kResultOk", ...), "Error code " + code for others.
base::core::String vst3ResultName(vst3::tresult result);

/// A holder of one interface reference, released on reassignment and destruction.
template <typename Interface> class Vst3Ptr {
public:
    Vst3Ptr() = default;
    Vst3Ptr(const Vst3Ptr&) = delete;
    Vst3Ptr& operator=(const Vst3Ptr&) = delete;
    ~Vst3Ptr() { reset(); }
    /// Takes over one reference.
    void adopt(Interface* object) {
        reset();
        mObject = object;
    }
    void reset() {
        if (Interface* object = std::exchange(mObject, nullptr)) {
            object->release();
        }
    }
    /// Queries `from` for the interface; empty when it has none.
    bool query(vst3::FUnknown* from, const vst3::Iid& iid) {
        reset();
        void* obj = nullptr;
        if (from && from->queryInterface(reinterpret_cast<const char*>(iid.bytes), &obj) == vst3::kResultOk) {
            mObject = static_cast<Interface*>(obj);
        }
        return mObject != nullptr;
    }
    Interface* get() const noexcept { return mObject; }
    Interface* operator->() const noexcept { return mObject; }
    explicit operator bool() const noexcept { return mObject != nullptr; }

private:
    Interface* mObject = nullptr;
};

/// The transport of a block as the VST 3 kind reads it (the engine side fills it per block).
struct Vst3Transport {
    double mTempo = 0.0;           ///< beats per minute; below 1 counts as unknown
    double mQuarterPosition = 0.0; ///< at the block start
    double mLoopStart = 0.0;       ///< quarter notes
    double mLoopEnd = 0.0;
    double mSystemTime = 0.0;
    base::core::int64 mSamplePosition = 0;
    int32 mFlags = 0;              ///< bit 0 playing, 4 loop active, 5 recording; 7 and 8 for the state listener
    base::core::int16 mNumerator = 0;
    base::core::int16 mDenominator = 0;
    /// The two values for a plug-in's transport-state listener; the first one that is not negative is sent.
    base::core::int16 mFirstStateValue = -1;
    base::core::int16 mSecondStateValue = -1;
};

class Vst3PluginInstance : public PluginInstance, public Vst3HostOwner, public Vst3EventTarget {
public:
    /// Misbehaviour kinds of this adapter; the host object's complaints follow them.
    static constexpr int32 kMidiParameterKind = kFirstAdapterKind;
    static constexpr int32 kDuplicateIdKind = kFirstAdapterKind + 1;
    static constexpr int32 kInvalidInputBusKind = kFirstAdapterKind + 2;
    static constexpr int32 kInvalidOutputBusKind = kFirstAdapterKind + 3;
    static constexpr int32 kParameterInfoKind = kFirstAdapterKind + 4;
    static constexpr int32 kFirstHostComplaintKind = kFirstAdapterKind + 5;
    /// A process call that threw, after the host object's complaints.
    static constexpr int32 kProcessThrewKind = kFirstHostComplaintKind + static_cast<int32>(kComplaintCount);
    static constexpr int32 kMaxParameters = 65535;
    static constexpr int32 kMaxBuses = 64;
    static constexpr int32 kMaxPointsPerParameter = 16;

    /// Instance `instanceId` of class `classId` (32 hexadecimal digits) of `plugin` (borrowed, it outlives its
    /// instances). Nothing is created until createComponent.
    Vst3PluginInstance(PluginHost& host, Vst3Plugin& plugin, int32 instanceId, const base::core::String& classId);
    ~Vst3PluginInstance() override;

    /// Creates and initialises the component, finds the controller, connects them and reads the first state;
    /// PluginException on failure.
    void createComponent();

    bool canDestroyNow() override;

    // ---- PluginInstance ----------------------------------------------------------------------------------------
    PluginApi& getApi() const override;
    bool isValid() const override { return mComponent.get() != nullptr; }
    void activate() override {}
    void getDeviceKinds(std::vector<int32>& kinds) override;
    bool hasNoteInput() override { return busCount(vst3::kEvent, vst3::kInput) > 0; }
    bool hasNoteOutput() override { return busCount(vst3::kEvent, vst3::kOutput) > 0; }
    bool receivesSysex() override { return false; }
    bool supportsMpe() override { return false; }
    bool supportsNoteExpressions() override;
    bool supportsViewDpiScaling() override;
    void setInputBusActive(int32 bus, bool active) override;
    base::core::String getName() override;
    base::core::String getVendor() override;
    base::core::String getPluginId() override { return mClassIdText; }
    base::core::String getCategory() override;
    base::core::String getVersion() override;
    int32 getLatency() override;
    void createNativeAudioContext(PluginIOState& state) override;
    void open() override;
    void close() override;
    void startProcessing() override;
    void stopProcessing() override;
    int32 getProgramCount() override;
    base::core::String getProgramName(int32 index) override;
    int32 getCurrentProgram() override { return -1; }
    void setCurrentProgramAt(int32 program, int32 sampleOffset) override;
    void setCurrentProgram(int32 program) override;
    base::core::String getParameterText(PluginParameterInfo& info) override;
    base::core::String computeParameterTextFromNormalizedValue(PluginParameterInfo& info, double value) override;
    double getParameterValue(int32 nativeIndex, int32 id) override;
    double computeParameterNormalizedValueFromText(PluginParameterInfo& info, const base::core::String& text) override;
    int32 process(int32 frames, bool inputActive, bool realTime) override;
    base::core::String getNoteName(int32, int32) override { return base::core::String(); }
    bool hasEditor() override;
    bool isEditorResizable() override;
    bool checkEditorSizeConstraint(int32& width, int32& height) override;
    void updateTrackInfo(const base::core::String& name, int32 color, int32 index,
                         const base::core::String& uid) override;
    void updateHardwareChannelMapping(int32 left, int32 right) override;
    void closeEditor() override;
    void editorWheel(float distance) override;
    bool editorKeyDown(int32 character, int32 virtualKey, int32 modifiers) override;
    bool editorKeyUp(int32 character, int32 virtualKey, int32 modifiers) override;
    void setEditorFocus(bool focus) override;
    void adjustEditorSize(int32 size[2]) override;
    void flushDeferredMessages() override;
    void loadPreset(const base::core::String& path) override;
    void savePreset(const base::core::String& path) override;
    void parameterChangedByPlugin(int32 nativeIndex, double value) override;
    void invokeDebugAction(const base::core::String& name) override;
    bool parameterIdsAreIndices() override { return false; }
    base::core::SmartPtr<NotAutomatableParameterValues> getNotAutomatableParameterValues() override;
    void getInputBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses) override;
    void getOutputBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses) override;
    void defineParameters() override;
    void fillParameterInfo(PluginParameterInfo& info) override;
    void restartProcessing() override;
    void createEditorView() override { getOrCreateView(); }
    void setContentScaleFactor(double scale) override;
    bool getPluginSize(int32& width, int32& height) override;
    void attachEditor(PluginWindow& window) override;
    bool resizePlugin(int32 width, int32 height) override;
    void onWindowResized(int32 width, int32 height) override;

    // ---- VST 3 specifics ---------------------------------------------------------------------------------------
    base::core::String getFormatVersion() const { return base::core::String("3"); }
    /// Whether the note expression `typeId` exists on the bus and channel; fills `info` when it does.
    bool hasNoteExpression(int32 bus, int32 channel, vst3::NoteExpressionTypeID typeId,
                           vst3::NoteExpressionTypeInfo* info = nullptr);
    /// The plug-in index of a parameter id, -1 when unknown.
    int32 indexOfParameterId(vst3::ParamID id) const;
    /// The transport the next blocks read.
    void setTransport(const Vst3Transport& transport) { mTransport = transport; }
    /// Writes one line "Unexpected result in location " + label + name for any result but kResultOk.
    static vst3::tresult logUnexpectedResult(vst3::tresult result, const char* label);
    /// The VST 3 modifier bits of the editor window's bits (1 shift, 2 control, 8 alternate).
    static vst3::int16 translateModifiers(int32 modifiers);

    /// Context menus (main thread unless said otherwise).
    vst3::IContextMenu* createParameterContextMenuFromAnyThread(vst3::ParamID id);
    /// Builds the menu from the engine's answer (an empty menu without one); the caller owns one reference.
    Vst3ParameterContextMenu* buildParameterContextMenu(vst3::ParamID id);
    void showParameterContextMenu(vst3::ParamID id, int32 x, int32 y);
    /// Any thread: tells the engine which host item was chosen, -1 for none.
    void invokeParameterMenuItemAction(vst3::ParamID id, int32 actionId);

    // Test access.
    vst3::IComponent* component() const noexcept { return mComponent.get(); }
    vst3::IEditController* controller() const noexcept { return mController.get(); }
    bool hasSeparateController() const noexcept { return mSeparateController; }
    Vst3ParameterChanges& inputParameterChanges() noexcept { return *mInputChanges; }
    const std::vector<std::pair<int32, vst3::ParamID>>& notAutomatableParameters() const {
        return mNotAutomatable;
    }
    vst3::ProcessData& processData() noexcept { return mAudio->mProcessData; }

    // ---- Vst3HostOwner -----------------------------------------------------------------------------------------
    bool isProcessingThread() const override { return isAudioThread(); }
    bool findParameterIndex(vst3::ParamID id, vst3::int32& index) const override;
    void reportMisbehaving(Complaint complaint, const base::core::String& text, bool logAlways) override;
    void reportComplaintFromAudioThread(Complaint complaint, const char* text) override;
    void beginParameterEdit(vst3::int32 index, vst3::ParamID) override { beginParameterEditFromAnyThread(index); }
    void parameterChanged(vst3::int32 index, vst3::ParamID, double value) override {
        parameterChangedFromAnyThread(index, value);
    }
    void endParameterEdit(vst3::int32 index, vst3::ParamID) override { endParameterEditFromAnyThread(index); }
    void pluginModified() override { PluginInstance::pluginModified(); }
    void transportPlay() override { PluginInstance::transportPlay(); }
    void resizeWindowFromPlugin(vst3::int32 width, vst3::int32 height) override;
    vst3::IContextMenu* createParameterContextMenu(vst3::ParamID id) override {
        return createParameterContextMenuFromAnyThread(id);
    }
    bool ignoresIoAndLatencyChanges() const override { return false; }
    bool isTakingStateSnapshot() const override { return false; }
    void markIoBusesChanged() override { PluginInstance::markIoBusesChanged(); }
    void markLatencyChanged() override { latencyChanged(); }
    void markIoBusNamesChanged() override { PluginInstance::markIoBusNamesChanged(); }
    void markParameterValuesChanged() override { PluginInstance::markParameterValuesChanged(); }
    void markParameterListChanged() override { PluginInstance::markParameterListChanged(); }
    vst3::IPlugView* currentEditorView() const override { return mView.get(); }
    Vst3RunLoop* runLoop() override { return mRunLoop.get(); }
    void beginRemoteControls() override { PluginInstance::beginRemoteControls(); }
    void beginRemoteControlsPage(const base::core::String& name) override { addRemoteControlsPage(name); }
    void addRemoteControlsPageText(const base::core::String& text) override { addRemoteControlsPageTag(text); }
    void addRemoteControl(vst3::int32 slot, vst3::uint32 parameterId) override {
        PluginInstance::addRemoteControl(slot, static_cast<int32>(parameterId));
    }
    void setRemoteControlName(const base::core::String& name) override { PluginInstance::setRemoteControlName(name); }
    void endRemoteControls() override { PluginInstance::endRemoteControls(); }
    void selectRemoteControlsPage(vst3::int32 pageIndex) override {
        PluginInstance::selectRemoteControlsPage(pageIndex);
    }

    // ---- Vst3EventTarget (audio thread) ------------------------------------------------------------------------
    bool findMidiMappedParameter(vst3::int16 channel, vst3::int32 controller, vst3::ParamID& id) override;
    void midiMappedParameterChanged(vst3::ParamID id, vst3::int32 sampleOffset, double value) override;
    void queueProgramChange(vst3::int32 program, vst3::int32 sampleOffset) override;
    bool volumeExpressionRange(double& minimum, double& defaultValue, double& maximum) override;

private:
    int32 busCount(vst3::MediaType type, vst3::BusDirection direction) const;
    void createEditController();
    void connectComponents();
    void disconnectComponents();
    void syncComponentStateToController();
    void readProgramListId();
    void sendAudioDeviceInfo();
    void setBusArrangements();
    void activateBusses();
    void activateBussesOfType(vst3::MediaType type, vst3::BusDirection direction, bool active, int32 first);
    void getBuses(vst3::BusDirection direction, std::vector<base::core::SmartPtr<PluginAudioBus>>& buses);
    int32 countMainBusses(vst3::MediaType type, vst3::BusDirection direction) const;
    void rebuildMidiMappings(std::vector<vst3::ParamID>& assigned);
    bool getParameterInfo(int32 index, vst3::ParameterInfo& info);
    void sendTransportState();
    /// Asked before every block; the plug-in's own call.
    bool canProcess32BitSamples();
    void transferInputParameterChanges();
    void fillProcessContext();
    void transferOutputEvents();
    void transferOutputParameterChanges();
    int32 silenceResult(int32 frames, bool inputActive);
    void applyParameterUpdate(int32 index, double value);
    vst3::IPlugView* getOrCreateView();
    void createView();
    void addPoint(vst3::ParamID id, int32 sampleOffset, double value);
    static void restrictSpeakerArrangement(vst3::SpeakerArrangement& arrangement);

    Vst3Plugin* mPlugin;
    Vst3Host* mHost;
    /// Served on the host's main thread; dropped when the instance closes.
    std::unique_ptr<Vst3RunLoop> mRunLoop;
    base::core::String mClassIdText;
    char mClassId[16] = {};

    Vst3Ptr<vst3::IComponent> mComponent;
    Vst3Ptr<vst3::IAudioProcessor> mProcessor;
    Vst3Ptr<vst3::IEditController> mController;
    Vst3Ptr<vst3::IEditController2> mController2;
    Vst3Ptr<vst3::IEditControllerHostEditing> mHostEditing;
    Vst3Ptr<vst3::IUnitInfo> mUnitInfo;
    Vst3Ptr<vst3::IUnitData> mUnitData;
    Vst3Ptr<vst3::IProgramListData> mProgramListData;
    Vst3Ptr<vst3::INoteExpressionController> mNoteExpressionController;
    Vst3Ptr<vst3::IMidiMapping> mMidiMapping;
    Vst3Ptr<vst3::IInfoListener> mInfoListener;
    Vst3Ptr<vst3::IPlugView> mView;
    Vst3Ptr<vst3::IPlugViewContentScaleSupport> mContentScale;
    Vst3Ptr<vst3::IPresetFileLoading> mPresetFileLoading;
    Vst3Ptr<vst3::IPresetContainerFileLoading> mPresetContainerFileLoading;
    Vst3Ptr<vst3::IConnectionPoint> mComponentConnection;
    Vst3Ptr<vst3::IConnectionPoint> mControllerConnection;
    Vst3Ptr<vst3::ITransportStateListener> mTransportStateListener;
    Vst3Ptr<vst3::IAudioHardwareInfo> mAudioHardwareInfo;
    Vst3ParameterChanges* mInputChanges;
    Vst3ParameterChanges* mOutputChanges;
    std::unique_ptr<Vst3NativeAudioContext> mAudio;

    bool mSeparateController = true;
    int32 mSilentFrames = 0;
    bool mTransportBits[2] = {false, false};
    int32 mProgramListId = -1;
    base::core::SmartPtr<PluginParameterInfo> mProgramParameter;
    std::atomic<bool> mPendingProgram{false}; // set on the main thread, applied by the next block
    std::atomic<bool> mProgramChanged{false};
    std::atomic<int32> mPendingProgramIndex{0};
    std::unordered_map<int32, vst3::ParamID> mControllerMidiMap;
    std::unordered_map<int32, vst3::ParamID> mAftertouchMidiMap;
    std::unordered_map<int32, vst3::ParamID> mPitchBendMidiMap;
    std::unordered_map<vst3::ParamID, int32> mIndexById;
    std::vector<vst3::ParamID> mIdByIndex;
    std::vector<std::pair<int32, vst3::ParamID>> mNotAutomatable;
    std::vector<float> mLastNotAutomatableValues;
    std::unique_ptr<ProcessorToEditorParamUpdateQueue> mUpdateQueue;
    bool mPitchBendParameterAutomatable = false;
    bool mHasVolumeExpression = false;
    vst3::NoteExpressionValueDescription mVolumeExpression{};
    Vst3Transport mTransport;
};

} // namespace engine
