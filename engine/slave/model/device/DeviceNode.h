#pragma once

// The graph node of a device: one slot of a device chain wrapped around the contents node.
//
// Aims
// - Around the contents: the enabled parameter, a note mute in front of the contents, a dry path delayed by the
//   contents' latency (bypassing keeps the timing), and switches that cross between dry and processed audio and
//   notes, the audio one with a fade.
// - A device whose switch has settled on dry stops running its contents; a sleeping contents feeds silence.
//
// Notes
// - The device node owns its contents node, the enabled parameter's node, the output meter's and the modulator grid's nodes and deletes
//   them with itself, unless
//   the node manager took one back first (forgetChild): a node has exactly one owner.
// - A contents node replaced on the audio thread is let go, not deleted there: its object's release returns it.
// - Without an enabled parameter the device counts as enabled (a constant true selector).
// - The activity word (the device's 32-bit slot in the application's shared memory, through the node of its
//   shared-memory helper, which the device node owns): 1 while the device is active and has a callback, 0 after
//   deactivation or once it stops running; no word without a slot.
// - The node of "device_note_output_source" (owned) offers the note switch's output to routing.

#include "engine/core/port/Outport.h"
#include "engine/core/processor/FadingAudioSwitcherProcessor.h"
#include "engine/core/processor/FixedDelayProcessor.h"
#include "engine/core/processor/GenericPdcDelayProcessor.h"
#include "engine/core/processor/NoteMuteProcessor.h"
#include "engine/core/processor/NoteSwitchProcessor.h"
#include "engine/slave/model/ComponentNodeWithChildren.h"

namespace vnl::core {

class Device;
class AuxiliaryDeviceGridNode;
class DeviceChainMeterNode;
class EngineSharedMemoryHelperNode;
class RootGenericModuleNode;

/// The node of a Device (see the top of this header).
class DeviceNode : public ComponentNodeWithChildren {
public:
    /// Argument keys.
    static constexpr int32 kContentsKey = 0;
    static constexpr int32 kDelayKey = 1;
    static constexpr int32 kEffectiveActiveKey = 2;
    static constexpr int32 kHasAudioOutputKey = 3;
    static constexpr int32 kHasNoteOutputKey = 4;

    /// A node bound to `device`; builds the switches, delays and the note mute (model thread).
    explicit DeviceNode(Device* device);
    /// Deletes the contents node and the enabled node it still holds.
    ~DeviceNode() override;

    /// 0: the audio switch's output while the device has an audio output; 1: the note switch's output while it
    /// has a note output or a note delay; else none. Final, so that the chain's block reaches it without the vtable.
    engine::Outport* getOutport(uint32 index) final;
    /// 0: audio input; 1: note input.
    bool connectInput(uint32 index, engine::Outport* source) override;
    void initialize() override;
    void setArguments(int32 key, engine::Arguments* arguments) override;
    void activate() override;
    void deactivate() override;
    void childChanged(engine::Processable* child) override;
    /// process while the contents node or the output meter can run; none otherwise. Final: publishesProcess()
    /// stands for the published callback.
    engine::ProcessCallback getProcessCallback() final;
    void attachSettingsNode() override;
    bool forgetChild(EngineObjectNode* child) override;
    /// The activity word follows whether the node now has a callback.
    void processCallbackChanged(const engine::ProcessCallback& callback) override;

    /// Told by the chain whether its audio and note inputs carry anything; passed to the contents. The chain
    /// leaves it out while inputActivityStands(), so an override must act only on contents other than a root module.
    virtual void setInputActivity(bool audio, bool notes);
    /// True when setInputActivity(audio, notes) would change nothing: the flags stand and the contents is a root
    /// module or none (read in the block instead of the virtual call, which would read the node's first line).
    bool inputActivityStands(bool audio, bool notes) const noexcept {
        return audio == mAudioInputActive && notes == mNoteInputActive &&
               (mContentsRoot != nullptr || mContentsNode == nullptr);
    }
    /// The published callback is process (else none), kept on the block's lines for the chain to run it by.
    bool publishesProcess() const noexcept { return mPlan.mPublishesProcess; }
    /// True while the node's block plan is what computing it now gives (tests).
    bool heldCallbacksCurrent() const noexcept { return planDrift() == nullptr; }
    /// Told by the chain before the device runs: the signal at the device's place in the chain for this block. The
    /// chain's running input moves on past the device, while what reads the device's input later in the block (a
    /// published input, a recorder) must still find this signal.
    void holdAudioInput(engine::Outport* current) noexcept;
    /// Told by the chain (model thread) whether every reader of the audio output takes a mono signal as its widened
    /// copy: while it does, a settled mono signal is passed on as it is.
    void setOutputMayBeMono(bool mayBeMono) noexcept;
    /// Ends the notes the mute let through.
    void invalidateDevices();

    /// The block routine.
    void process(engine::ProcessContext& context);
    /// The block routine as a chain runs it: `notesArrive` is whether the note input carries events, which the
    /// chain has just found out (the device then reads neither the input's ports nor its buffer).
    void processWithNotes(engine::ProcessContext& context, bool notesArrive);
    /// Asks for the lines of the fields and the own processors every block reads (audio thread; reads none of
    /// them).
    void prefetchBlock() const noexcept;

    /// The contents node, or null.
    ComponentNode* contentsNode() const noexcept { return mContentsNode; }
    /// The note mute in front of the contents.
    const engine::NoteMuteProcessor& noteMute() const noexcept { return mNoteMute; }
    /// The audio switch (fade position and selection).
    const engine::FadingAudioSwitcherProcessor& audioSwitch() const noexcept { return mAudioSwitch; }
    /// The latency of the dry paths in samples.
    int32 delay() const noexcept { return mAudioDelay.delay(); }
    /// The output meter's node, or null; the chain connects and runs it.
    DeviceChainMeterNode* outputMeterNode() const noexcept { return mOutputMeterNode; }
    /// The modulator grid's node, or null.
    AuxiliaryDeviceGridNode* modulatorGridNode() const noexcept { return mModulatorGridNode; }
    /// True while the device has a note outport (a note output, or a note delay above 0).
    bool hasNotePath() const noexcept { return notePathLive(); }
    /// True while the device has an audio outport.
    bool hasAudioOutput() const noexcept { return mHasAudioOutput; }
    /// Whether the device is effectively active.
    bool isEffectivelyActive() const noexcept { return mEffectiveActive; }
    /// The node of the device's shared-memory helper, or null.
    EngineSharedMemoryHelperNode* sharedMemoryNode() const noexcept { return mSharedMemoryNode; }
    /// True while a note the mute let through still sounds.
    bool holdsNotes() const noexcept { return !mNoteMute.tracker().isClear(); }
    /// The node of the device's note output source, or null.
    EngineObjectNode* noteOutputSourceNode() const noexcept { return mNoteOutputSourceNode; }
    /// The note delay of the device's latency.
    const engine::GenericPdcDelayProcessor<engine::NoteEvent, engine::EventOutport>& noteDelay() const noexcept {
        return mNoteDelay;
    }

protected:
    void insertChild(int32 list, EngineObjectNode* child, int64 index) override;
    void eraseChild(int32 list, EngineObjectNode* child, int64 index) override;
    void rebuildChildList(int32 list) override;

private:
    /// Audio input, dry delay path and the contents' inputs, then the plan.
    void rewire();
    void applyEffectiveActive();
    /// Takes `node` as the contents node (the old one is let go, not deleted).
    void takeContents(ComponentNode* node);
    /// The outport that carries the enabled state.
    engine::Outport* enabledOutport() noexcept;
    /// Notes pass through the device: it has a note output, or delays its notes.
    bool notePathLive() const noexcept { return mPlan.mNotePath; }
    /// The contents node's isActive() (a root module's from its block line); with a contents node only.
    bool contentsActive() const noexcept;
    /// Stores `value` in the activity word, when there is one.
    void writeActivity(base::core::uint32 value) noexcept;

    /// What a block runs through that mirrors the node's contents, children and own processors, held so that the
    /// block reads none of their lines, and the switches' inputs, which follow the contents: computed by planBlock()
    /// and taken whole by takePlan() after every change that may alter it (the wiring, the inputs' activity, a
    /// child's callback, the latency, the outputs). The published callback and the note mute's rest change where
    /// they are published and reported, which set them. Builds with the allocation trap compare it with a fresh
    /// computation at every block (checkPlan).
    struct BlockPlan {
        /// The callbacks of the enabled node (none without one), the audio delay and the audio switch.
        engine::ProcessCallback mEnabled;
        engine::ProcessCallback mAudioDelay;
        engine::ProcessCallback mAudioSwitch;
        /// The note mute's input, whose emptiness the block reads (connectInput 1).
        engine::Outport* mNoteInput = nullptr;
        /// See publishesProcess(); follows every publication (processCallbackChanged).
        bool mPublishesProcess = false;
        /// notePathLive(): the note output, or a note delay above 0.
        bool mNotePath = false;
        /// The note mute's rests(), which it reports here: with the note input empty its block is skipped.
        bool mNoteMuteRests = false;
        // Read only by the check: what the switches read, connected by takePlan.
        /// Dry audio: the audio delay's output with contents, else the input.
        engine::Outport* mDryAudio = nullptr;
        /// Processed audio: the contents' output while they run and it has a buffer, silence while they do not;
        /// without contents, the input.
        engine::Outport* mProcessedAudio = nullptr;
        /// Processed notes: the contents' note output while it has a buffer, else the note delay's output.
        engine::Outport* mProcessedNotes = nullptr;
    };
    /// The plan computed afresh.
    BlockPlan planBlock() const noexcept;
    /// Takes planBlock() and connects the switches' inputs to its ends.
    void takePlan() noexcept;
    /// The held plan's first field that differs from a fresh computation; null when none does.
    const char* planDrift() const noexcept;
    /// In builds with the allocation trap, aborts naming the field planDrift() finds (BlockPlanCheck.h).
    void checkPlan() const noexcept;

    // What every block reads (the chain's loop and process) comes first, on two cache lines of their own, so that a
    // block touches neither the node's first line nor the processors' first lines; the rest follows.
    alignas(64) ComponentNode* mContentsNode = nullptr;
    /// The contents node as a root module (null for other contents).
    RootGenericModuleNode* mContentsRoot = nullptr;
    EngineSharedMemoryHelperNode* mSharedMemoryNode = nullptr;
    DeviceChainMeterNode* mOutputMeterNode = nullptr;
    bool mNoteInputActive = false;
    bool mAudioInputActive = false;
    bool mHasNoteOutput;
    bool mHasAudioOutput;
    bool mEffectiveActive;
    bool mActivated = false;
    /// What the block last told the audio delay to do (only the block tells it).
    bool mAudioDelayKeepsRunning = false;
    BlockPlan mPlan;
    /// What the device takes in: mAudioInput, or the signal the chain held for the block.
    engine::ProxyAudioOutport mInputProxy;
    engine::Outport* mAudioInput = nullptr;
    EngineObjectNode* mEnabledNode = nullptr;
    AuxiliaryDeviceGridNode* mModulatorGridNode = nullptr;
    EngineObjectNode* mNoteOutputSourceNode = nullptr;
    /// The enabled state when the device has no enabled parameter.
    engine::DiscreteParameterOutport mAlwaysEnabled;
    engine::NoteMuteProcessor mNoteMute;
    engine::NoteSwitchProcessor mNoteSwitch;
    engine::FadingAudioSwitcherProcessor mAudioSwitch;
    engine::FixedDelayProcessor mAudioDelay;
    engine::GenericPdcDelayProcessor<engine::NoteEvent, engine::EventOutport> mNoteDelay;
};

} // namespace vnl::core
