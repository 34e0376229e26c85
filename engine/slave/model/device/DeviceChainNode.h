#pragma once

// The graph node of a device chain: the ordered row of devices of a track or a nested chain.
//
// Aims
// - Audio and notes go through the devices in order, one block at a time: every device reads two proxies (the
//   running audio and the running notes), and the block points them at each device's outputs as it goes, so a
//   device sees the output of the last device before it that produced that kind of signal. The chain's audio
//   output is another proxy, aimed where the running audio ended once the block is done.
// - The input is latency-compensated (ChainDelayCompensation), preview notes are merged into the note input, each
//   active device is told whether its input carries signal (so it may sleep), and the chain itself sleeps when
//   nothing in it needs to run: it then passes its undelayed input through.
//
// Notes
// - The playback list (0) only refers to device nodes; the nodes of every device of the chain (`devices`) are
//   owned by list 1, which is never run, so each device node has exactly one owner and none is left behind when the
//   chain goes. The input meter and preview note player nodes are the chain's own.
// - Every processor is made with the node, on the model thread; the audio switch after the first instrument only
//   takes part once its selector input is connected.

#include "engine/core/port/Outport.h"
#include "engine/core/processor/AudioSwitcherProcessor.h"
#include "engine/core/processor/FixedDelayProcessor.h"
#include "engine/core/processor/GenericPdcDelayProcessor.h"
#include "engine/core/processor/NoteMuteProcessor.h"
#include "engine/core/core/NodeMessage.h"
#include "engine/slave/model/ComponentNodeWithChildren.h"
#include "engine/slave/model/NodeChildContainer.h"
#include "engine/slave/model/device/NoteMergeProcessor.h"

namespace vnl::core {

class DeviceChain;
class DeviceChainMeterNode;
class DeviceNode;
class PreviewNotePlayerNode;

/// The loudest note-on velocity that entered an observed chain in one block.
struct ChainInputEventMessage final : engine::NodeMessagePayload {
    explicit ChainInputEventMessage(float velocity) noexcept : mVelocity(velocity) {}
    float mVelocity;
};

/// The input latency compensation of a chain: the audio delay and the note delay, always set together.
struct ChainDelayCompensation {
    ChainDelayCompensation();
    /// Delays both by `samples` (re-timing the audio line the processor holds).
    void setDelay(int32 samples) noexcept;

    engine::FixedDelayProcessor mInputDelay;
    engine::GenericPdcDelayProcessor<engine::NoteEvent, engine::EventOutport> mInputNoteDelay;
};

/// The node of a DeviceChain (see the top of this header).
class alignas(64) DeviceChainNode : public ComponentNodeWithChildren {
public:
    /// Asks for the lines of the fields and the own processors every block reads (audio thread; reads none of
    /// them).
    void prefetchBlock() const noexcept;
    /// Argument keys.
    static constexpr int32 kObserveInputEventsKey = 1;
    static constexpr int32 kFirstInstrumentKey = 2;
    /// The input compensation: a DelayLineArguments record (line made on the model thread) or a plain int.
    static constexpr int32 kInputDelayKey = 3;
    /// The message that carries the loudest input note-on.
    static constexpr int32 kEventPlayedMessage = 0;
    /// The playback list.
    static constexpr int32 kDevicesList = 0;
    /// The owned nodes of every device of the chain.
    static constexpr int32 kOwnedDevicesList = 1;

    explicit DeviceChainNode(DeviceChain* chain);
    /// Deletes the nodes it owns; device nodes still pointing at it as parent are let go.
    ~DeviceChainNode() override;

    /// 0: the running audio; 1: the note output.
    engine::Outport* getOutport(uint32 index) override;
    /// 0: audio input; 1: note input; 2: the switch selector; 3: the alternative audio input.
    bool connectInput(uint32 index, engine::Outport* source) override;
    void initialize() override;
    void setArguments(int32 key, engine::Arguments* arguments) override;
    void processCallbackChanged(const engine::ProcessCallback& callback) override;
    void activate() override;
    void deactivate() override;
    void childChanged(engine::Processable* child) override;
    /// process while anything in the chain has to run (see the sleeping rule in process); else none.
    engine::ProcessCallback getProcessCallback() override;
    void attachSettingsNode() override;
    bool forgetChild(EngineObjectNode* child) override;
    NodeChildContainerBase* getChildList(int32 index) override;

    /// 0: audio, 1: notes; refreshes when the flag changed.
    void setInputActive(int32 kind, bool active);
    /// Every device releases its held notes.
    void invalidateDevices();
    /// Told by the owner (model thread) whether every reader of output 0 takes a mono signal as its widened copy (a
    /// track's strip does). While it does, the last device's mono signal reaches output 0 as it is, unwidened.
    void setOutputMayBeMono(bool mayBeMono);
    /// Whether something reads the pre-fx tap (model thread): the tap then carries the widened signal.
    void setPreFxTapRead(bool read);

    /// The block routine.
    void process(engine::ProcessContext& context);
    /// The block routine as an owner runs it that has just read the note input's buffer: `notesArrive` is whether it
    /// carries events (the block then reads neither the input's port nor its buffer).
    void processWithNoteInput(engine::ProcessContext& context, bool notesArrive);

    /// The devices, in playback order.
    const SharedNodeChildContainer<DeviceNode>& devices() const noexcept { return mDevices; }
    /// The nodes of every device of the chain (their owner).
    const NodeChildContainer<EngineObjectNode>& ownedDevices() const noexcept { return mOwnedDevices; }
    /// The audio before the effects.
    engine::ProxyAudioOutport& preFxOutport() noexcept { return mPreFxProxy; }
    /// The input meter's node, or null.
    DeviceChainMeterNode* inputMeterNode() const noexcept { return mInputMeterNode; }
    /// The input compensation (changed only through kInputDelayKey: the block holds what it needs of it).
    const ChainDelayCompensation& delayCompensation() const noexcept { return mCompensation; }
    /// True while the held block plan (its own processors' callbacks, the input delay's frames and where its output
    /// ends, where the note delay's output ends, the merge's emptiness, the first device, the output mute's rest) is
    /// what a fresh computation gives (tests).
    bool heldCallbacksCurrent() const noexcept { return planDrift() == nullptr; }
    /// The output note mute: its tracker holds the notes that left the chain and still sound.
    const engine::NoteMuteProcessor& outputNoteMute() const noexcept { return mOutputNoteMute; }
    /// The output mute's rest as it last reported it: while true its output, the chain's notes, is empty. On the
    /// line every block reads, so an owner asks it instead of reading the notes' buffer.
    bool outputNotesRest() const noexcept { return mPlan.mOutputNoteMuteRests; }

protected:
    void insertChild(int32 list, EngineObjectNode* child, int64 index) override;
    void eraseChild(int32 list, EngineObjectNode* child, int64 index) override;
    void rebuildChildList(int32 list) override;

private:
    /// The running audio, which the block may also aim without the loop walk.
    class RunningAudio final : public engine::RunningAudioOutport {
    public:
        /// As setTarget for a target whose chain is known not to lead back here: the walk that refuses a loop,
        /// which reads every port along that chain, is skipped.
        void setLoopFreeTarget(engine::AudioOutport* target) noexcept {
            if (target != mNext)
                mNext = target;
        }
    };

    void rewire();
    /// Lets the last device and the switch after it pass a mono signal on while no reader needs it widened.
    void passMonoOnAtTheEnd() noexcept;
    /// The input, or constant silence.
    engine::AudioOutport* audioInputOrSilence() const noexcept;
    /// Aims the running and the published audio at the input.
    void passInputThrough() noexcept;
    /// Runs the audio switch on the running audio; true when its output carries signal.
    bool applySwitch(engine::ProcessContext& context);
    void reportInputEvents();
    bool usesSwitch() const noexcept { return mPlan.mUsesSwitch; }
    /// Whether the input delay's output forwards straight to a port with a buffer that forwards nowhere.
    bool inputDelayEndsAtABuffer() const noexcept;
    /// Whether the input note delay's output forwards straight to the merge's output (it delays nothing).
    bool noteDelayEndsAtTheMerge() const noexcept;

    /// What a block runs through that mirrors the chain's device list and its own processors, held so that the
    /// block reads none of their lines: computed by planBlock() from them and taken whole by takePlan() after every
    /// change that may alter it (model thread, or the block that reconnects the delays). The merge's emptiness and
    /// the output mute's rest change only in their own blocks, which take them. Builds with the allocation trap
    /// compare it with a fresh computation at every block (checkPlan).
    struct BlockPlan {
        /// mDevices' first entry (or null) and size: a chain of one device does not read the list.
        DeviceNode* mFirstDevice = nullptr;
        int32 mDeviceCount = 0;
        /// The switch selector is connected.
        bool mUsesSwitch = false;
        /// The input delay's frames are not 0, and each input delay has a callback.
        bool mInputDelayed = false;
        bool mInputDelayRuns = false;
        bool mInputNoteDelayRuns = false;
        /// The input delay's output forwards straight to a port with a buffer of its own, where its chain ends: the
        /// running audio, aimed there first in each block, then skips the loop walk, which would read that output's
        /// line.
        bool mInputDelayEndsAtABuffer = false;
        /// The input note delay's output forwards straight to the merge's output: the running notes before the
        /// first device are then the merge's, whose emptiness the plan holds, so the block reads neither that output
        /// nor its buffer.
        bool mNoteDelayEndsAtTheMerge = false;
        /// The merge's outputEmpty(), taken after each of its blocks.
        bool mMergeOutputEmpty = false;
        /// The output mute's rests(), which it reports here: with the running notes empty its block is skipped.
        bool mOutputNoteMuteRests = false;
        /// The callbacks of the switch and the input delays (the latter read only while one runs).
        engine::ProcessCallback mAudioSwitch;
        engine::ProcessCallback mInputDelay;
        engine::ProcessCallback mInputNoteDelay;
    };
    /// The plan computed afresh.
    BlockPlan planBlock() const noexcept;
    /// Takes planBlock() (after any change that may alter it).
    void takePlan() noexcept;
    /// The held plan's first field that differs from a fresh computation; null when none does.
    const char* planDrift() const noexcept;
    /// In builds with the allocation trap, aborts naming the field planDrift() finds.
    void checkPlan() const noexcept;

    // The steps of processWithNoteInput().
    /// The preview player and the merge of its notes with the note input.
    void mergeNotes(engine::ProcessContext& context, bool notesArrive) noexcept;
    /// Connects the delays anew after the inputs changed, runs them and aims the running signals at their outputs.
    void delayInputs(engine::ProcessContext& context) noexcept;
    /// What the running signals carry; the devices, the switch and the meters along them; where `preFx` taps.
    struct Running {
        bool mAudioLive = false;
        bool mNotesLive = false;
        engine::AudioOutport* mPreFx = nullptr;
    };
    /// The devices in order, and the switch after the first instrument; whether any device ran.
    bool runDevices(engine::ProcessContext& context, Running& running) noexcept;
    /// Aims the published outputs where the running signals ended, and runs the output mute unless it rests.
    void publishOutputs(engine::ProcessContext& context, const Running& running) noexcept;

    // What every block reads comes first, on three lines of their own: the fields, the proxies, then the plan, so
    // that a block touches few of the node's lines and none of the processors' first lines; the input delays'
    // callbacks (read only while one runs), the devices' list (read past the first device) and the processors follow.
    alignas(64) engine::AudioOutport* mAudioInput = nullptr;
    PreviewNotePlayerNode* mPreviewNotePlayerNode = nullptr;
    DeviceChainMeterNode* mInputMeterNode = nullptr;
    engine::EventOutport* mNoteInput = nullptr;
    /// Settings.
    int32 mFirstInstrumentPosition = -1;
    bool mObserveInputEvents = false;
    /// The owner's word on the inputs' activity (setInputActive).
    bool mNoteInputActive = false;
    bool mAudioInputActive = false;
    /// The chain's own pending work: a device with a note path came or went (the next block invalidates the
    /// devices), or the inputs or their activity changed (the next block connects the delays and sets them running
    /// anew).
    bool mDevicesChanged = false;
    bool mInputsChanged = true;
    /// The chain's output (output 0), aimed once a block, where the running audio ended.
    engine::ProxyAudioOutport mAudioProxy;
    /// The running audio that the devices, the meters and the switch read, aimed along the devices in the block.
    RunningAudio mRunningAudio;
    engine::ProxyAudioOutport mPreFxProxy;
    engine::ProxyEventOutport mNoteProxy;
    BlockPlan mPlan;
    SharedNodeChildContainer<DeviceNode> mDevices;
    engine::NoteMergeProcessor<engine::NoteEvent> mNoteMerge;
    engine::NoteMuteProcessor mOutputNoteMute;
    engine::AudioSwitcherProcessor mAudioSwitch;
    ChainDelayCompensation mCompensation;
    NodeChildContainer<EngineObjectNode> mOwnedDevices;
    // Off the block's lines: the stereo silence (made with the node) is read only without an input, the
    // alternative input only where the wiring changes.
    engine::AudioOutport* mSilence = nullptr;
    engine::AudioOutport* mAlternativeAudioInput = nullptr;
    /// See setOutputMayBeMono() and setPreFxTapRead(); read only where the wiring changes.
    bool mOutputMayBeMono = false;
    bool mPreFxTapRead = false;
};

} // namespace vnl::core
