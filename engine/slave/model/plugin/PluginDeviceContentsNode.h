#pragma once

// The graph node of a plug-in device's contents: the only place where the engine touches an instance's audio.
//
// Aims
// - Per block: the device's audio input into the instance's input channels, the parameter nodes' changes (child
//   list 0) and queued values, the transport block, one process call, the instance's first two output channels
//   interleaved into the output (or, while the multi-output container holds chains, the sum of its chains), the
//   instance's MIDI output turned into note events, and last the device's output effect chain.
// - The audio-thread half of the two handshakes: a restart request or an unload stops the instance's processing
//   and tells the model side (messages 12 and 14), which then talks to the host.
// - Never frees on the audio thread: a replaced proxy or context, and every value batch, go back to the model
//   thread in a node message.
//
// Notes
// - The context is bound to the plug-in audio slot of the calling thread for each use (a block, a stop) and
//   unbound after it, so a host's workers serve all its devices: the engine's audio thread takes slot 0, pool
//   worker k slot k + 1, so the audio thread and worker 0 never share one. A thread without a slot of its own
//   produces silence.
// - Without an instance (none loaded, unloaded, restarting or its host died) the node outputs silence.
// - The instance's output events are read only when its IO state has an event output; events for keys or
//   channels outside MIDI's range, and short messages with data bytes above 127, are dropped.
// - Auto-suspend: after two seconds of silent output without input, with the mode on, no editor open, no note
//   output and no parameter observed, the node stops the instance and takes itself out of the graph (bypass);
//   a new instance, an active input, the mode turned off, an opened editor or a parameter that wakes resume it.
// - The device's own atom graph (the root module) runs first in every block, also without an instance.
// - The note-expression tables of the note-to-MIDI converter are made on the model thread and arrive with key 7;
//   a second set goes back to be freed there.

#include "engine/core/port/Inport.h"
#include "engine/core/port/Outport.h"
#include "engine/core/processor/MidiToNoteConverter.h"
#include "engine/slave/model/ComponentNode.h"
#include "engine/slave/model/NodeChildContainer.h"
#include "engine/slave/model/plugin/NoteToMidiConverter.h"
#include "pluginhost/lib/PluginAudioContext.h"
#include "pluginhost/lib/PluginHostProxy.h"

#include <array>
#include <utility>
#include <vector>

namespace vnl::core {

class EngineDeviceMidiNoteDestinationNode;
class NestedDeviceChainSlotNode;
class RootGenericModuleNode;
struct TransportBlockState;
class PluginMultioutDeviceChainContainerNode;
class PluginDeviceContents;
class PluginDeviceParameterAtomNode;

/// The node of a PluginDeviceContents (see the top of this header).
class alignas(64) PluginDeviceContentsNode : public ComponentNode {
public:
    /// Frames of the outport's buffer.
    static constexpr int32 kMaxFrames = 1024;
    /// Value batches the node keeps between two blocks.
    static constexpr int32 kMaxPendingBatches = 10;
    /// Events of the note outport per block.
    static constexpr engine::uint32 kNoteOutCapacity = 64;
    /// (parameter index, value) pairs.
    using ValueBatch = std::vector<std::pair<int32, float>>;

    /// A node message carrying one int32.
    struct IntPayload : engine::NodeMessagePayload {
        explicit IntPayload(int32 value) : mValue(value) {}
        int32 mValue;
    };
    /// A node message that releases a proxy and a context on the model thread.
    struct ReleasePayload : engine::NodeMessagePayload {
        ReleasePayload(base::core::Object* first, base::core::Object* second) : mFirst(first), mSecond(second) {}
        ~ReleasePayload() override;
        base::core::Object* mFirst;
        base::core::Object* mSecond;
    };
    /// A node message that hands a value batch back to be freed on the model thread.
    struct ValuesPayload : engine::NodeMessagePayload {
        explicit ValuesPayload(ValueBatch* values) : mValues(values) {}
        ~ValuesPayload() override;
        ValueBatch* mValues;
    };
    /// A node message that hands note-expression tables the node did not need back to the model thread.
    struct TablesPayload : engine::NodeMessagePayload {
        explicit TablesPayload(NoteToMidiConverter::ExpressionTables* tables) : mTables(tables) {}
        ~TablesPayload() override;
        NoteToMidiConverter::ExpressionTables* mTables;
    };

    explicit PluginDeviceContentsNode(PluginDeviceContents* contents);
    /// Stops a running instance and lets go of what the node still holds; then tells a contents that is still
    /// there (which may have waited for this to go).
    ~PluginDeviceContentsNode() override;
    /// The contents was deleted: nothing to tell it any more. Model thread.
    void ownerDeleted() noexcept { mOwnerDeleted = true; }

    /// 0: the audio output; 1: the note output (the instance's MIDI output as note events). Both come out of the
    /// device's output effect chain while it holds a chain.
    engine::Outport* getOutport(uint32 index) override;
    /// 0: the audio input; 1: the note input, turned into MIDI for the instance.
    bool connectInput(uint32 index, engine::Outport* source) override;
    void setArguments(int32 key, engine::Arguments* arguments) override;
    engine::ProcessCallback getProcessCallback() override;
    /// The parameter nodes of the contents' list and the nodes of its output chains container and output effect
    /// slot, adopted before publication.
    void initialize() override;
    /// The base's step, then the output effect slot's, the note destination's and the root module's.
    void attachSettingsNode() override;
    /// The output effect slot and the root module follow the node's activation; a running fade-out turns back.
    void activate() override;
    /// Also stops a running instance (and completes a pending restart).
    void deactivate() override;
    /// A parameter node that gains a callback wakes a suspended node.
    void childChanged(engine::Processable* child) override;
    /// The device chain's input activity: kind 0 audio, 1 notes; an input turning active wakes a suspended node.
    void setInputActive(int32 kind, bool active);
    /// List 0: adopts a parameter node at `index`.
    void addChild(int32 list, engine::EngineObjectNode* child, int64 index) override;
    /// The parameter list owns its nodes.
    bool ownsChildrenOf(int32 list) const override { return list == 0; }
    /// List 0: lets the parameter node go (it is not deleted here).
    void removeChild(int32 list, engine::EngineObjectNode* child, int64 index) override;
    /// List 0: forgets every parameter node.
    void childrenChanged(int32 list) override;
    /// Sends larger storage for list 0 ahead of an insertion that would outgrow it (model thread).
    void prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;
    void prepareChildErase(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;
    bool forgetChild(EngineObjectNode* child) override;
    /// The node of the output effect slot, or null.
    NestedDeviceChainSlotNode* outputSlot() const noexcept { return mOutputSlot; }
    /// The node of the multi-output chains container, or null.
    PluginMultioutDeviceChainContainerNode* outputChains() const noexcept { return mOutputChains; }
    /// The node of the device's MIDI input, or null.
    EngineDeviceMidiNoteDestinationNode* noteDestination() const noexcept { return mNoteDestination; }
    /// The node of the device's own atom graph, or null.
    RootGenericModuleNode* rootModule() const noexcept { return mRootModule; }
    /// The node of the sidechain routing component, or null.
    EngineObjectNode* sidechainNode() const noexcept { return mSidechainNode; }
    /// The transport the instance hears instead of its document's (tests; null: the document's).
    void setTransportForTest(const TransportBlockState* transport) noexcept { mTestTransport = transport; }

    /// Queues a change of the instance's parameter `index` at `frame` of this block, value clamped to [0, 1]; the
    /// same parameter at the same frame replaces the last record, an earlier frame or an unchanged value (within
    /// 1e-6) is dropped, and a full area drops the change. `flag` marks the plug-in's own value coming back.
    void queueParameterChange(int32 frame, int32 index, float value, bool flag) noexcept;

    /// The block routine.
    void process(engine::ProcessContext& context);

    /// The slot of the calling thread's plug-in audio memory (audio thread 0, pool worker k k + 1).
    static int32 slotForCurrentThread() noexcept;
    /// The slot rule: the engine's audio thread (or any thread that is no pool worker) 0, pool worker k k + 1.
    static int32 slotFor(bool engineAudioThread, bool poolWorker, int32 workerIndex) noexcept;

    // State for tests.
    bool isProcessing() const noexcept { return mIsProcessing; }
    bool isDetached() const noexcept { return mDetached; }
    bool isEditorOpen() const noexcept { return mEditorOpen; }
    bool isSuspended() const noexcept { return isBypassed(); }
    int64 silentFrames() const noexcept { return mSilentFrames; }
    float gain() const noexcept { return mGain; }
    engine::PluginAudioContext* audioContext() const noexcept { return mAudioContext; }
    std::pair<int32, int32> mainInputChannels() const noexcept { return {mMainInput[0], mMainInput[1]}; }
    int32 transportDelay() const noexcept { return mTransportDelay; }
    const engine::AudioBuffer& output() const noexcept { return *mAudioOut.buffer(); }
    const NoteToMidiConverter& noteToMidi() const noexcept { return mNoteToMidi; }
    const engine::EventOutport& noteOutput() const noexcept { return mNoteOut; }
    const NodeChildContainer<PluginDeviceParameterAtomNode>& parameterNodes() const noexcept { return mParameters; }

private:
    /// Stops the instance's processing when it runs.
    void stopProcessing() noexcept;
    /// A remote context whose host is dead: no more calls into it, and the model side hears of it once (message
    /// 22), also while an offline render holds up the model thread's queue.
    void hostDied() noexcept;
    /// Takes the node out of the graph until something resumes it.
    void suspend() noexcept;
    /// Puts a suspended node back into the graph.
    void resume() noexcept;
    /// Plain MIDI, MPE or note expressions, from the instance's and the device's flags.
    void updateConversionMode() noexcept;
    /// Takes `node` as the device's MIDI input (the previous one is let go, not deleted: its object returns it).
    void adoptNoteDestination(EngineObjectNode* node) noexcept;
    /// Copies the stereo `in` (or silence when null) into the instance's input channels `channels`.
    static void feedInput(const engine::AudioBuffer* in, const int32 (&channels)[2],
                          engine::PluginAudioContext& audio, int32 frames) noexcept;
    /// The transport of the document that contains the node, or null.
    const TransportBlockState* findTransport() const noexcept;
    /// Replaces the proxy and context (adopting one reference of each), the old ones go back to the model.
    void replaceInstance(engine::PluginHostProxy* proxy, engine::PluginAudioContext* context) noexcept;
    /// The block's transport as the instance sees it, read from the transport's per-frame history as far back as the
    /// alignment delay says; while stopped the last playing position stays.
    void fillTransport(engine::PluginTransportBlock& transport, const engine::ProcessContext& context) noexcept;
    /// Stops the instance after a restart request, lets its context go and tells the model side (message 12).
    void finishRestart() noexcept;
    /// Moves the gain towards its target (a full fade takes 20 ms) and scales the stereo frames by its S-curve.
    void applyFade(float* samples, int32 stride, int32 frames, double sampleRate) noexcept;
    /// Queues the pending not-automatable values as parameter changes at frame 0 and returns their batches.
    void queuePendingValues() noexcept;
    /// The instance's output events of the block as note events on the note outport.
    void convertOutputEvents(engine::PluginAudioContext& audio, const engine::ProcessContext& context,
                             int32 frames) noexcept;

    /// Runs the parameter nodes that are not idle; each queues its changes for this block.
    void runParameterNodes(engine::ProcessContext& context) noexcept;
    /// Makes `child` a parameter node of this node.
    void adoptParameter(PluginDeviceParameterAtomNode* child) noexcept;

    /// The instance's part of a block: inputs, parameter changes, transport, the process call, the outports.
    /// Returns the instance's answer (1: keep it running).
    int32 processInstance(engine::ProcessContext& context);
    /// processInstance's work on the context while it is bound.
    int32 processBoundInstance(engine::ProcessContext& context, engine::PluginAudioContext& bound, int32 frames);
    /// Binds `audio` to the calling thread's slot for one use (true without plug-in audio memory); a remote
    /// context that finds its host dead goes through hostDied.
    bool bindForUse(engine::PluginAudioContext& audio) noexcept;
    /// True when the application watches one of the parameters.
    bool anyParameterObserved() const noexcept;
    /// Runs the output effect chain on the block's output when the slot holds one, and points the outports at
    /// the chain's outputs or at the node's own.
    void runOutputChain(engine::ProcessContext& context) noexcept;

    NodeChildContainer<PluginDeviceParameterAtomNode> mParameters;
    /// The node of the contents' multi-output chains container (owned), or null.
    PluginMultioutDeviceChainContainerNode* mOutputChains = nullptr;
    /// The node of the contents' output effect slot (owned), or null.
    NestedDeviceChainSlotNode* mOutputSlot = nullptr;
    /// The node of the sidechain routing component (owned), or null.
    EngineObjectNode* mSidechainNode = nullptr;
    /// The node of the device's MIDI input (owned), or null.
    EngineDeviceMidiNoteDestinationNode* mNoteDestination = nullptr;
    /// The node of the device's own atom graph (owned), or null.
    RootGenericModuleNode* mRootModule = nullptr;
    const TransportBlockState* mTestTransport = nullptr;
    engine::AudioInport mSidechainIn;
    engine::ProxyAudioOutport mAudioOutput;
    engine::ProxyEventOutport mNoteOutput;
    engine::AudioInport mAudioIn;
    engine::EventInport mNoteIn;
    NoteToMidiConverter mNoteToMidi;
    engine::AudioOutport mAudioOut;
    engine::EventOutport mNoteOut;
    engine::MidiToNoteConverter mMidiToNote;
    engine::PluginHostProxy* mHostProxy = nullptr;
    engine::PluginAudioContext* mAudioContext = nullptr;
    std::array<ValueBatch*, kMaxPendingBatches> mPending{};
    int32 mPendingCount = 0;
    int32 mMainInput[2] = {-1, -1};
    int32 mSidechain[2] = {-1, -1};
    int32 mTransportDelay = 0;
    int32 mAutoSuspendMode = 0;
    int32 mPitchBendRange = 48;
    bool mIsProcessing = false;
    /// The context is a host process's: its calls fail (and throw) when that host died.
    bool mRemoteContext = false;
    bool mHasNoteOutput = false;
    bool mDetached = false;
    bool mSupportsMpe = false;
    bool mForceMpe = false;
    bool mSupportsNoteExpressions = false;
    bool mEditorOpen = false;
    bool mRestartRequested = false;
    /// Messages 22 and 24 went for the current instance.
    bool mHostDeathReported = false;
    bool mLateAnswerReported = false;
    bool mFadedOut = false;
    bool mAudioInputActive = false;
    bool mNoteInputActive = false;
    /// Frames since the output last carried sound.
    int64 mSilentFrames = 0;
    /// Model thread only: the contents went first.
    bool mOwnerDeleted = false;
    float mGain = 1.0F;
    float mGainTarget = 1.0F;
    /// The transport advanced in the last block filled (for the started and stopped flags).
    bool mWasAdvancing = false;
    double mLastBeatPosition = 0.0;
    double mLastTimeSeconds = 0.0;
    double mLastSamplePosition = 0.0;
};

} // namespace vnl::core
