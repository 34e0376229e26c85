#pragma once

// One running VST 2.4 effect: the PluginInstance operations as dispatcher calls, the host callback, presets and
// banks, and the audio thread's block processing with time information and events.
//
// Aims
// - The plug-in reads as many channel pointers as it declares: every block hands it exactly that many, the ones the
//   context lacks pointing at a zeroed scratch input or a discarded scratch output.
// - The audio path allocates nothing: event storage, pointer lists and scratch buffers are made at opening.
//
// Notes
// - The effect's first host-reserved word points back at the instance; the callback answers from process-wide state
//   while there is none (during the entry call, for effects not yet opened).
// - Once the host marks the instance closed, the callback answers 0 to everything.

#include "pluginhost/lib/PluginInstance.h"
#include "pluginhost/lib/vst2/Vst2Abi.h"

#include <atomic>
#include <memory>
#include <vector>

namespace engine {

class Vst2Plugin;
struct Vst2PresetFile;

/// The transport of a block as the VST 2 kind reads it.
struct Vst2Transport {
    double mSampleRate = 0.0;
    double mTempo = 0.0;             ///< beats per minute
    double mQuarterPosition = 0.0;   ///< at the block start
    double mSystemTimeNanos = 0.0;
    double mBarStart = 0.0;
    double mCycleStart = 0.0;
    double mCycleEnd = 0.0;
    int32 mInputLatency = 0;
    int32 mOutputLatency = 0;
    base::core::uint64 mSamplePosition = 0;
    int32 mFlags = 0; ///< bit 0 playing, 1-3 changed, 4 cycle, 5 recording, 6 automation writing
    base::core::uint16 mNumerator = 0;
    base::core::uint16 mDenominator = 0;
};

/// A VST 2.4 effect instance.
class Vst2PluginInstance : public PluginInstance {
public:
    /// Events and bytes the event block can hold.
    static constexpr int32 kMaxEvents = 256;
    static constexpr int32 kEventStorageBytes = 8192;
    /// Channel pointers taken from the context per direction.
    static constexpr int32 kMaxContextChannels = PluginNativeAudioContext::kMaxChannels;
    /// Channels a plug-in may declare per direction; more is refused at creation.
    static constexpr int32 kMaxDeclaredChannels = 4096;
    /// Misbehaviour kinds of this adapter.
    static constexpr int32 kWrongThreadKind = kFirstAdapterKind;
    static constexpr int32 kNoEventOutputKind = kFirstAdapterKind + 1;

    /// Instance `instanceId` of `plugin` (borrowed, it outlives its instances); `shellPluginId` names the
    /// sub-plug-in of a shell, 0 otherwise.
    Vst2PluginInstance(PluginHost& host, int32 instanceId, Vst2Plugin& plugin, int32 shellPluginId);
    ~Vst2PluginInstance() override;

    /// Takes `cached` (an effect made while listing) or calls the module's entry; PluginException
    /// "createAEffectInstance returned NULL." without a valid effect.
    void openEffect(vst2::Effect* cached);

    /// The host callback handed to every module entry.
    static std::intptr_t hostCallback(vst2::Effect* effect, std::int32_t opcode, std::int32_t index,
                                      std::intptr_t value, void* pointer, float opt);
    /// The sub-plug-in id answered to callback opcode 2.
    static std::atomic<int32> sCurrentShellPluginId;

    // ---- PluginInstance ----------------------------------------------------------------------------------------
    PluginApi& getApi() const override;
    bool isValid() const override { return mEffect != nullptr; }
    void activate() override;
    void getDeviceKinds(std::vector<int32>& kinds) override;
    bool hasNoteInput() override { return isSynth() || mReceivesMidi; }
    bool hasNoteOutput() override { return mSendsMidi; }
    bool receivesSysex() override { return mReceivesSysex; }
    bool supportsMpe() override;
    bool supportsViewDpiScaling() override;
    void setInputBusActive(int32, bool) override {}
    base::core::String getName() override;
    base::core::String getVendor() override;
    base::core::String getPluginId() override;
    base::core::String getCategory() override;
    base::core::String getVersion() override;
    int32 getLatency() override { return mEffect != nullptr ? mEffect->mInitialDelay : 0; }
    void createNativeAudioContext(PluginIOState&) override {}
    void open() override;
    void close() override;
    void startProcessing() override;
    void stopProcessing() override;
    int32 getProgramCount() override { return mEffect != nullptr ? mEffect->mProgramCount : 0; }
    base::core::String getProgramName(int32 index) override;
    int32 getCurrentProgram() override;
    void setCurrentProgramAt(int32 program, int32 sampleOffset) override;
    void setCurrentProgram(int32 program) override;
    base::core::String getParameterText(PluginParameterInfo& info) override;
    base::core::String computeParameterTextFromNormalizedValue(PluginParameterInfo& info, double value) override;
    double getParameterValue(int32 nativeIndex, int32 id) override;
    double computeParameterNormalizedValueFromText(PluginParameterInfo& info, const base::core::String& text) override;
    int32 process(int32 frames, bool inputActive, bool realTime) override;
    base::core::String getNoteName(int32 channel, int32 key) override;
    bool hasEditor() override { return hasFlag(vst2::kFlagHasEditor); }
    bool isEditorResizable() override { return false; }
    bool checkEditorSizeConstraint(int32&, int32&) override { return false; }
    void closeEditor() override;
    void editorWheel(float) override {}
    bool editorKeyDown(int32 character, int32 virtualKey, int32 modifiers) override;
    bool editorKeyUp(int32 character, int32 virtualKey, int32 modifiers) override;
    void setEditorFocus(bool) override {}
    void adjustEditorSize(int32[2]) override {}
    void flushDeferredMessages() override;
    void editorIdle() override;
    bool needsEditorIdle() override { return true; }
    void loadPreset(const base::core::String& path) override;
    void savePreset(const base::core::String& path) override;
    bool parameterIdsAreIndices() override { return true; }
    void getInputBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses) override;
    void getOutputBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses) override;
    void defineParameters() override;
    void fillParameterInfo(PluginParameterInfo& info) override;
    void restartProcessing() override;
    void setContentScaleFactor(double scale) override;
    bool getPluginSize(int32& width, int32& height) override;
    void attachEditor(PluginWindow& window) override;
    bool resizePlugin(int32, int32) override { return false; }

    // ---- Effect calls ------------------------------------------------------------------------------------------
    /// The dispatcher's answer; 0 without an effect.
    std::intptr_t dispatch(int32 opcode, int32 index = 0, std::intptr_t value = 0, void* pointer = nullptr,
                           float opt = 0.0f);
    /// Can-do query: the plug-in's answer.
    std::intptr_t canDo(const char* text);
    bool hasFlag(int32 flag) const { return mEffect != nullptr && (mEffect->mFlags & flag) != 0; }
    bool isSynth() const { return hasFlag(vst2::kFlagIsSynth); }
    vst2::Effect* effect() const noexcept { return mEffect; }
    const vst2::TimeInfo& timeInfo() const noexcept { return mTimeInfo; }
    /// The transport the next blocks read (the audio context's, or a test's).
    void setTransport(const Vst2Transport& transport) { mTransport = transport; }
    int32 blockSize() const noexcept { return mBlockSize; }

    /// Both ids name the same plug-in (two ids of one product count as one).
    static bool isSameUniqueId(int32 a, int32 b);
    /// The VST 2 virtual key of a Windows virtual-key code; 0 for none.
    static int32 windowsKeyToVstKey(int32 windowsKey);
    /// The VST 2 modifier bits of the editor window's modifier bits.
    static int32 modifiersToVstModifiers(int32 modifiers);

    /// Callback opcode 8: takes MIDI events from the plug-in during process on the processing thread.
    void receiveEventsFromPlugin(const vst2::Events* events);
    /// Callback opcode 15 with a valid size: resizes the editor window on the main thread.
    void resizeEditorFromPlugin(int32 width, int32 height);

private:
    /// An answer of the host callback for this instance.
    std::intptr_t answerCallback(int32 opcode, int32 index, std::intptr_t value, void* pointer, float opt);
    void getBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses, int32 opcode, int32 count,
                  const char* mono, const char* stereo);
    void updateTimeInfo();
    void sendEventsToPlugin(int32 offset, int32 length);
    void processAudio(int32 offset, int32 length);
    void loadFxpOrFxb(const base::core::String& path);
    void setChunk(int32 index, const std::vector<std::uint8_t>& chunk);
    void loadProgram(const Vst2PresetFile& file);
    void loadBank(const Vst2PresetFile& file);
    void saveProgram(const base::core::String& path);
    void saveBank(const base::core::String& path);
    void loadPluginReadPreset(const base::core::String& path);
    void loadContainerEntry(const base::core::String& path, int32 lineBreak);
    void setMainsState(bool on);

    Vst2Plugin* mPlugin;
    vst2::Effect* mEffect = nullptr;
    int32 mVstVersion = 0;
    vst2::TimeInfo mTimeInfo{};
    Vst2Transport mTransport;
    std::unique_ptr<std::uint8_t[]> mEventList;
    std::unique_ptr<std::uint8_t[]> mEventStorage;
    std::vector<float*> mInputPointers;
    std::vector<float*> mOutputPointers;
    std::vector<float> mScratchInput;
    std::vector<float> mScratchOutput;
    bool mReceivesMidi = false;
    bool mSendsMidi = false;
    bool mReceivesSysex = false;
    bool mIsGenerator = false;
    int32 mSilentFrames = 0;
    bool mResumed = false;
    bool mRealtime = true;
    int32 mInputLatency = 0;
    int32 mOutputLatency = 0;
    int32 mBlockSize = 0;
    std::atomic<bool> mNeedsIdle{false};
    std::atomic<bool> mInProcess{false};
    bool mIsShell = false;
    int32 mShellPluginId;
    bool mAllParametersAutomatable = false;
    bool mStateLoading = false;
};

} // namespace engine
