#pragma once

// Aims: the graph node of a track. Per block, in this order: the automation lanes (the arrangement's and the
// playing clip's automation written into each parameter's lane chain), the MIDI parameter container, the presence
// of signal at the track's input, the mixer strip (told whether its input is active), the launcher events due, and
// the track feedback.
//
// Notes
// - Outputs are the mixer strip's: 0 the aligned audio, 1 the audio after the mute, 2 the mute state.
// - Input 0 is the audio summed into the track; without it the track's input summation point
//   ("input_summation_point", summed by this node every block) is the input. It feeds the track's device chain,
//   whose audio output feeds the strip; a track without a chain feeds the strip directly.
// - The input selector ("track_source", owned) offers a live input: while the track monitors (the auto-monitor's
//   decision), its audio replaces the clips' audio and its captured notes join the sequenced notes through a gate
//   that ends the notes it let through when monitoring stops. The audio switches between clips and input at the
//   frame at which the monitoring decision changes, without a fade.
// - The track sequencer's launcher state reaches the track feedback node every block; after the record is written
//   its counter becomes the clip sequencer's loop passes since the last start or stop.
// - The clips' audio is delayed by "delay_at_input_relative_to_sequencer" less "track_sequencer_delay" (none below
//   1), their notes by "delay_at_input_relative_to_sequencer"; the storage of a new delay is made on the model
//   thread (key 20 carries it), and a track whose notes were never delayed holds no note delay.
// - The source VU meter ("source_vu_meter", owned) meters the selected live audio input while the track is armed.
// - The recorder ("track_recorder", owned) records the input selector's source (without one, the summed input 0),
//   with the source's recording delay and the track sequencer's clip commands. While it records notes that replace
//   what the track plays (the transport not overdubbing), a gate keeps the sequenced notes from the chain and ends
//   those it let through. It takes a block the track ran in the document's recording pass, after the hardware
//   outputs are written (processRecording).
// - The notes routed to the track ("note_destination", owned; merged by this node every block) join the sequenced
//   notes on their way to the chain.
// - The track's output sources take the chain's output ("pre_fader_source") and the strip's outputs 1
//   ("post_fader_source") and 0 ("post_fader_source_with_delay"); their nodes and the summation point's are owned.
//   While the track does not run they offer silence, and its sends are silent: a destination never sums the block
//   the track ran last again and again. The nodes inside its chain that publish outside it hear the same
//   (TrackRunsListener.h).
// - Child list 0 holds the automation lane nodes (owned), list 1 the prerequisite tracks (borrowed: each is owned
//   by its group); the parallel executor runs the prerequisites first.
// - The launcher event ring holds 128 entries, one left free; an event that finds it full is dropped and counted.
//   An entry carries a counted reference to its clip, handed on with the message and released on the model thread.
// - A track runs only while it is active and every enclosing group is active. One that does not still plays its
//   sequencers and note lane (followTransport, unheard), so that its clips stand where a running track's would and
//   a clip that goes meanwhile is stopped before its node is freed.
// - Before the devices, the sequencers play: the track sequencer (launcher requests, follow actions, transport
//   events), the track lane, the clip sequencer and the note lane, whose notes pass the MIDI parameter container
//   (which merges its atoms' messages in) to the chain's note input and whose audio is summed with input 0 into the
//   chain's audio input. The chain is told when audio or notes start or stop arriving.
// - The note lane's players are made once a clip is below the track: at initialize for a track that holds one,
//   later through key 22, which the track sends when its first clip comes (Track::clipPlaced).
// - Notes also come from the preview note player ("preview_note_player"), merged into the chain's notes, and from
//   the controller note destination ("controller_note_destination"), merged with the captured input notes ahead
//   of the monitoring gate; the note observer ("note_observer") watches the notes the chain takes. Their nodes are
//   owned. The note outputs after the chain are TrackNoteOutputs'.
// - A settled track skips its block whole. The block that ran decides (leftSettled): a track of a document settles
//   when nothing in it can sound, emit or move on its own (no automation lane, no unbypassed MIDI parameter, no
//   live input selected, not armed, no launcher clip playing or pending, its transport standing without any
//   event, the chain asleep, no note held or delayed anywhere, no fade, delay tail, running send or meter level
//   left, no recorder block) and the block left every output silent or empty. The next block runs unless nothing
//   could have reached the track since (staysSettled): the document's change serial is the same (no batch,
//   hardware-controller event or user input; every setting, clip, launch, device, route, arm and preview note
//   comes that way), so are the block length and the position, the transport still stands without an event, and
//   input 0, the summation point's sources and the note destinations' sources offer nothing. A skipped block
//   leaves every port as the last one left it, which is what running it would have left; on waking, the strip's
//   mute counts the skipped blocks as run (a missed block would make its gain jump instead of fade).
//   Decided at run time rather than bound from the structure, so that whatever wakes a track needs no hook of
//   its own and a track that sounded settles again once it rests; a skipped block reads a few words. The document
//   runs the master track's sequencers ahead of the tree every block: the rest of its block skips when they left
//   no command and the launcher rests. With "OSTREL_ENGINE_TRACK_SETTLING_OFF" set to "true" every track runs
//   every block (the benchmark's anchor).

#include "engine/core/core/MusicalTime.h"
#include "engine/core/core/ParallelComponentExecutor.h"
#include "engine/core/port/Outport.h"
#include "engine/core/processor/FixedDelayProcessor.h"
#include "engine/core/processor/GenericPdcDelayProcessor.h"
#include "engine/core/processor/NoteMuteProcessor.h"
#include "engine/slave/model/ComponentNodeWithChildren.h"
#include "engine/slave/model/NodeChildContainer.h"
#include "engine/slave/model/clip/TrackSequencerHost.h"
#include "engine/slave/model/clip/TrackSequencers.h"
#include "engine/slave/model/device/NoteMergeProcessor.h"
#include "engine/slave/model/parameter/AutomationRecorder.h"
#include "engine/slave/model/routing/SourceSelectorNode.h"
#include "engine/slave/model/track/AutoMonitorProcessor.h"
#include "engine/slave/model/track/TrackNoteOutputs.h"
#include "engine/slave/model/track/TrackRunsListener.h"
#include "engine/slave/model/track/AutomationLanesProcessor.h"

#include "engine/slave/model/launcher/LauncherSlots.h"

#include <array>
#include <memory>

namespace solvane::core {
class ModelObject;
}

namespace vnl::core {

class AudioDestinationNode;
class AutomationLaneNode;
class DeviceChainNode;
class MatrixTrackSlotsNode;
class MidiParameterContainerNode;
class NoteObserverAtomNode;
class PreviewNotePlayerNode;
class NoteDestinationNode;
class NoteSourceNode;
class Track;
class TrackFeedbackNode;
class TrackMixerModuleNode;
class PreviewTransportNode;
class TrackGroupNode;
class TrackRecorderNode;
struct TrackRecorderInput;
class TimeSignatureValueAtomNode;
class TrackTimelineNode;
struct TransportBlockState;
class VuMeterNode;
class VantelDocumentNode;

/// The payload of the track node's messages: a flag and a counted reference to a model object (may be null),
/// released when the payload is deleted on the model thread.
class TrackMessage final : public engine::NodeMessagePayload {
public:
    TrackMessage(bool flag, solvane::core::ModelObject* object) noexcept : mFlag(flag), mObject(object) {}
    ~TrackMessage() override;
    bool mFlag;
    /// Owned reference, or null.
    solvane::core::ModelObject* mObject;
};

/// Delays the clips' notes.
using LaneNoteDelay = engine::GenericPdcDelayProcessor<engine::NoteEvent, engine::EventOutport>;
/// Delays the clip sequencer's "an audio clip plays" state on its way to the device chain.
using ClipStateDelay = engine::GenericPdcDelayProcessor<engine::BoolEvent, engine::DiscreteParameterOutport>;

/// Key 20 of a track's node: the delay at input and the track sequencer delay (two ints), with the storage their
/// delays need, made on the model thread: a line for the clips' audio and, for a delay at input of at least 1, a
/// note delay. What the node does not take, or gives up, is freed with the record on the model thread.
class TrackDelaysArguments final : public engine::Arguments {
public:
    TrackDelaysArguments(int32 atInput, int32 sequencer);
    ~TrackDelaysArguments() override;

    std::unique_ptr<engine::DelayLineArguments> mLine;
    std::unique_ptr<LaneNoteDelay> mNotes;
    /// For a track sequencer delay of at least 1.
    std::unique_ptr<ClipStateDelay> mClipState;
    /// For a track sequencer delay of at least 1: the note lane players' gain lines take those they lack.
    NoteLaneDelayRings mLaneRings;
};

/// Key 22 of a track's node: the note lane's clip players, made on the model thread when a clip first comes below
/// the track. Players the node does not take are freed with the record on the model thread.
class NoteLanePlayersArguments final : public engine::Arguments {
public:
    explicit NoteLanePlayersArguments(NoteLanePlayers players) noexcept;
    ~NoteLanePlayersArguments() override;
    NoteLanePlayers mPlayers;
};

/// The node of a Track (see the top of this header).
class alignas(64) TrackNode : public ComponentNodeWithChildren, public AutomationRecorderHost {
public:
    /// Child lists.
    enum List : int32 { kAutomationLanes = 0, kPrerequisites = 1 };
    /// Argument keys.
    enum Key : int32 {
        kArrangementActiveKey = 6,
        kConvertPitchBendKey = 12,
        kPitchBendUpKey = 13,
        kPitchBendDownKey = 14,
        kFilterChannelKey = 15,
        kOverrideChannelKey = 16,
        kForgetClipKey = 17,
        kActiveKey = 18,
        kCompensationKey = 19,
        kDelaysKey = 20,
        kNoteOutputDelayKey = 21,
        kNotePlayersKey = 22,
        kArmKey = 0x400000F2,
        kMonitorKey = 0x40000AA6,
        kAutoMonitorKey = 0x40000AA7,
    };
    /// Messages to the track.
    enum Message : int32 {
        kLaunchedMessage = 4,
        kSlotRecordMessage = 5,
        kReturnedMessage = 8,
        kMonitorMessage = 11,
        kQueuedMessage = 22,
        kQueuedStopMessage = 23,
        kQueuedReturnMessage = 24,
        kQueuedActionLaunchedMessage = 25,
    };
    /// Codes of launcher events.
    enum LauncherCode : int32 { kClipStarted = 4, kSlotRecordStarted = 5, kReturnedToArrangement = 8 };
    /// Entries of the launcher event ring.
    static constexpr int32 kLauncherRingSize = 128;
    /// Events the recording gate passes in one block before its output has to grow.
    static constexpr base::core::uint32 kRecordingGateCapacity = 256;
    /// A sample above this (or below its negative) is signal.
    static constexpr float kSilenceThreshold = 1.1920929e-7F;

    /// The note settings the input selector reads when it captures notes.
    struct NoteSettings {
        bool mConvertPitchBend = true;
        int32 mPitchBendDown = -2;
        int32 mPitchBendUp = 2;
        int32 mFilterChannel = -1;
        int32 mOverrideChannel = -1;
        bool mChanged = false;
    };

    explicit TrackNode(Track* track);
    /// Releases the references of undelivered launcher events; deletes the member nodes it holds.
    ~TrackNode() override;

    /// The mixer strip's output `index`.
    engine::Outport* getOutport(uint32 index) override;
    /// Input 0: the audio summed into the track; others ignored.
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// Takes the member nodes and builds the lanes from the model (model thread).
    void initialize() override;
    void attachSettingsNode() override;
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The track's step while it is active with active parents; else none.
    engine::ProcessCallback getProcessCallback() override;
    void childChanged(engine::Processable* child) override;
    NodeChildContainerBase* getChildList(int32 index) override;
    /// Lanes and prerequisites are not adopted: a prerequisite keeps its group as parent.
    bool adoptsChildren(int32 list, EngineObjectNode* child, int64 index) override;
    void insertChild(int32 list, EngineObjectNode* child, int64 index) override;
    void eraseChild(int32 list, EngineObjectNode* child, int64 index) override;
    void rebuildChildList(int32 list) override;
    bool forgetChild(EngineObjectNode* child) override;
    /// The prerequisite tracks.
    int32 dependencyCount() const override;
    const engine::ExecutableComponent* dependency(int32 index) const override;
    void clearBuffers() override;

    /// With a document: the mute expression takes its solo-as-cue state; without: the three-input form. `group`,
    /// the group the track goes into, names the preview whose timing the track follows, if any (model thread,
    /// before the node runs; the audio thread when the track joins a group again, allocating nothing).
    void attachDocument(VantelDocumentNode* document, const TrackGroupNode* group = nullptr);
    /// The document and the preview transport attachDocument gave (tests).
    VantelDocumentNode* documentNode() const noexcept { return mDocument; }
    const PreviewTransportNode* previewTransport() const noexcept { return mPreviewTransport; }
    /// Whether every enclosing group is active.
    void setParentsActive(bool active);
    /// Appends a launcher event (audio thread); false (and counted) when the ring is full.
    bool pushLauncherEvent(int32 code, solvane::core::ModelObject* object) noexcept;

    /// The block step (audio thread).
    void process(engine::ProcessContext& context);
    /// The block of a track that does not run: its sequencers and note lane follow the transport (nothing of them
    /// is heard), so that its clips play on in place when it runs again and a clip that goes meanwhile is let go
    /// before its node is freed.
    void followTransport(engine::ProcessContext& context);
    /// Whether the last block left the track settled: the next skips unless something arrives (see the notes).
    bool settled() const noexcept { return mSettled; }
    /// Blocks skipped so far.
    base::core::uint64 skippedBlocks() const noexcept { return mSkippedBlocks; }
    /// Whether settled tracks skip blocks (every track, any thread; tests compare with every block run).
    static void setSettlingEnabled(bool enabled) noexcept;
    static bool settlingEnabled() noexcept;
    /// Whether builds with the allocation trap check every node's held block plan against a fresh one at the start
    /// of each block (BlockPlanCheck.h; on unless "OSTREL_ENGINE_PLAN_CHECK_OFF" is "true"; benchmarks turn it off).
    static void setPlanCheckEnabled(bool enabled) noexcept;
    /// The track sequencer, the track lane, the clip sequencer and the automation lanes (audio thread). The
    /// document runs the master track's ahead of the track tree, so that a time signature launched there reaches
    /// the transport in the same block; the block step then skips them.
    void runSequencers(engine::ProcessContext& context) noexcept;
    /// Whether the block step runs: the track and every enclosing group are active.
    bool runs() const noexcept { return mActive && mParentsActive; }
    /// This block's commands of the clip sequencer and of the track lane sequencer (after runSequencers).
    const engine::EventBufferBase* clipCommands() const noexcept;
    const engine::EventBufferBase* arrangementCommands() const noexcept;

    bool isTrackActive() const noexcept { return mActive; }
    bool parentsActive() const noexcept { return mParentsActive; }
    bool signalPresent() const noexcept { return mSignalPresent; }
    /// Whether notes reached the chain in the last block.
    bool notesPresent() const noexcept { return mNotesPresent; }
    bool arm() const noexcept { return mArm; }
    /// The monitoring decision (the auto-monitor's state).
    bool monitoring() const noexcept { return mAutoMonitorProcessor.monitoring(); }
    const AutoMonitorProcessor& autoMonitorProcessor() const noexcept { return mAutoMonitorProcessor; }
    bool arrangementActive() const noexcept { return mArrangementActive; }
    const NoteSettings& noteSettings() const noexcept { return mNoteSettings; }
    int32 laneAudioDelay() const noexcept { return mLaneAudioDelay; }
    int32 laneNoteDelay() const noexcept { return mLaneNoteDelay; }
    int32 noteOutputDelay() const noexcept { return mNoteOutputs.delay(); }
    int32 compensationLatency() const noexcept { return mCompensationLatency; }
    int32 pendingLauncherEvents() const noexcept;
    base::core::uint64 droppedLauncherEvents() const noexcept { return mDroppedLauncherEvents; }
    TrackMixerModuleNode* mixerNode() const noexcept { return mMixer; }
    DeviceChainNode* deviceChainNode() const noexcept { return mDeviceChain; }
    /// The chain's callback the block runs (tests: it must be the chain's published one).
    const engine::ProcessCallback& heldChainCallback() const noexcept { return mPlan.mChain; }
    /// Whether the block runs the clips' delays (tests: it must be whether the lane audio delay publishes a callback
    /// or a note or clip-state delay exists).
    bool clipsDelayed() const noexcept { return mPlan.mClipsDelayed; }
    /// The delay of the clips' audio.
    const engine::FixedDelayProcessor& laneAudioProcessor() const noexcept { return mLaneAudio; }
    /// The clip state's delay, or null.
    const ClipStateDelay* clipStateDelayProcessor() const noexcept { return mClipStateDelayProcessor.get(); }
    MidiParameterContainerNode* midiParameterNode() const noexcept { return mMidiParameters; }
    TrackFeedbackNode* feedbackNode() const noexcept { return mFeedback; }
    /// The track recorder's node (owned), or null.
    TrackRecorderNode* recorderNode() const noexcept { return mRecorder; }
    /// The recorder's step for the block the track ran last, once (audio thread, after the outputs).
    void processRecording(engine::ProcessContext& context) noexcept;
    /// The track recorder's node, where the track's parameters hand their changes.
    AutomationRecorder* automationRecorder() noexcept override;
    /// Whether the gate of the sequenced notes passed them in the last block: closed while the recorder records
    /// notes that replace them.
    bool recordingGateOpen() const noexcept { return mPlan.mRecordingGateOpen; }
    /// That gate.
    const engine::NoteMuteProcessor& recordingGate() const noexcept { return mRecordingGate; }
    /// The gate that passes the monitored input's notes while the track monitors (tests read its output).
    engine::NoteMuteProcessor& monitorGate() noexcept { return mMonitorGate; }
    /// The notes the track hands its device chain in the last block (null: none).
    const engine::EventBufferBase* chainInputNotes() const noexcept {
        return mPlan.mChainNotes != nullptr ? mPlan.mChainNotes->chainEndEventBuffer() : nullptr;
    }
    /// The delay of the clips' notes, or null.
    const LaneNoteDelay* laneNoteDelayProcessor() const noexcept { return mLaneNotes.get(); }
    /// The input summation point's node, or null.
    AudioDestinationNode* summationPointNode() const noexcept { return mSummationPoint; }
    /// The nodes of "pre_fader_source", "post_fader_source" and "post_fader_source_with_delay" (each may be null).
    EngineObjectNode* outputSourceNode(int32 index) const noexcept;
    /// The audio the track takes in: input 0 when connected, else the summation point's sum.
    engine::Outport* audioInput() const noexcept;
    /// What the track sequencer tells this track.
    TrackSequencerHost& sequencerHost() noexcept { return mSequencerHost; }
    /// The sequencer processors (track sequencer, lane, clip sequencer, note lane).
    TrackSequencers& sequencers() noexcept { return mSequencers; }
    /// Key 22's record with the note lane's players, once: null when they were made already (model thread;
    /// throws std::bad_alloc).
    engine::Arguments* makeNotePlayersArguments();
    /// The audio the chain (or the strip) receives: input 0 plus the clips' audio.
    engine::AudioOutport& trackAudio() noexcept { return mTrackAudio; }
    const NodeChildContainer<AutomationLaneNode>& automationLanes() const noexcept { return mLanes; }
    const SharedNodeChildContainer<TrackNode>& prerequisites() const noexcept { return mPrerequisites; }
    /// The node of "matrix_slots" (owned), or null.
    MatrixTrackSlotsNode* slotsNode() const noexcept { return mSlotsNode; }
    /// The node of "timeline" (owned, with the arrangement's clip lane), or null.
    TrackTimelineNode* timelineNode() const noexcept { return mTimeline; }
    /// The launcher slot queries of this track, with its random generator (audio thread).
    LauncherSlots& launcherSlots() noexcept { return mLauncherSlots; }
    /// The node of "note_destination" (owned), or null.
    NoteDestinationNode* noteDestinationNode() const noexcept { return mNoteDestination; }
    /// The node of "source_vu_meter" (owned), or null.
    VuMeterNode* sourceMeterNode() const noexcept { return mSourceMeter; }
    /// The node of "track_source" (owned), or null.
    SourceSelectorNode* inputSelector() const noexcept { return mInputSelector; }
    /// Whether the input selector offers a live audio input, or notes.
    bool hasAudioInput() const noexcept { return mPlan.mHasAudioInput; }
    bool hasNoteInput() const noexcept { return mPlan.mHasNoteInput; }
    /// Follows what the input selector offers: the monitored audio, and the captured notes into the monitoring
    /// gate, which ends what it let through (model thread before publication, or audio thread).
    void rewireInputs() noexcept;

    // Note outputs, preview and controller notes, note observer.
    /// The gate, delay, LED and sources after the chain.
    TrackNoteOutputs& noteOutputs() noexcept { return mNoteOutputs; }
    /// The nodes inside the chain that publish outside the track, told whether it runs.
    TrackRunsListeners& runsListeners() noexcept { return mRunsListeners; }
    /// The nodes of "preview_note_player", "controller_note_destination" and "note_observer" (owned), or null.
    PreviewNotePlayerNode* previewNode() const noexcept { return mPreview; }
    NoteDestinationNode* controllerDestinationNode() const noexcept { return mControllerDestination; }
    NoteObserverAtomNode* noteObserverNode() const noexcept { return mNoteObserver; }

private:
    /// What a block runs through that mirrors other objects, held so that the block reads none of their lines.
    /// The wiring fields and held settings are planBlock()'s (takePlan takes the wiring but the inputs); each rest
    /// claim is set by the step that comes to rest and cleared by whatever gives the step work again. Builds with the
    /// allocation trap check them all at every block (checkPlan).
    struct BlockPlan {
        // ---- Wiring, equal to planBlock()'s.
        /// The chain's published callback, its process bound to it (empty: no chain, or it sleeps).
        engine::ProcessCallback mChain;
        /// The notes the chain takes: the preview merge's, the MIDI parameter container's or the sequenced notes.
        engine::EventOutport* mChainNotes = nullptr;
        /// mNoteOutputs.restingNotes(), as the outputs' last call left it; with a chain the chain's notes or null,
        /// so that a resting chain output mute answers for that buffer's emptiness without it being read.
        const engine::EventBufferBase* mRestingOutputNotes = nullptr;
        /// The clips' audio is delayed, or a note or clip-state delay exists: else the block reads none of the
        /// three, and the clips' audio is the note lane's own.
        bool mClipsDelayed = false;
        /// The input selector offers a live audio input, or notes: taken only by rewireInputs, which rewires for them.
        bool mHasAudioInput = false;
        bool mHasNoteInput = false;
        // ---- Held settings of the track's own processors, equal to what those hold: only the track sets them.
        /// The recording gate's control (see gateRecordedNotes), told to the gate only when it changes.
        bool mRecordingGateOpen = true;
        /// The transport's recording as last handed to the auto-monitor.
        bool mTransportRecording = false;
        // ---- Rest claims: while one holds, its step would change nothing and is left out.
        /// No automation lane and none plays a clip: the lanes' step would only rest, and a block with quiet
        /// sequencers reads none of mLanes' line. A lane coming clears it; a block that runs the step takes it again.
        bool mLanesRest = false;
        /// The auto-monitor's last block only carried its state over (AutoMonitorProcessor::rests) and nothing was
        /// asked of it since (autoMonitorChange): while the sequencers stay quiet and the transport's recording stays
        /// as it was handed without a start or stop, the block reads none of its line.
        bool mAutoMonitorRests = false;
        /// The monitoring gate has no input and nothing to do, until rewireInputs() connects it again.
        bool mMonitorGateRests = false;
        /// The recording gate has nothing to do while the undelayed sequenced notes stay empty (only a connection,
        /// wireSequencedNotes, gives it other work).
        bool mRecordingGateRests = false;
        /// The sequenced merge's output is empty (only the track runs the merge).
        bool mSequencedNotesEmpty = false;
        /// mTrackAudio holds the constant zero copied from a quiet undelayed note lane with no input to add: a
        /// block reads neither buffer (and inputHasSignal is false). Only playSequencers writes mTrackAudio.
        bool mTrackAudioSilent = false;
    };
    // The steps of process() that are more than a call.
    /// A skipped block: it counts itself and leaves every port as the last block left it.
    void skipBlock() noexcept;
    /// After skipped blocks, the strip's mute takes them as run (a missed block would make its gain jump).
    void wake(const engine::ProcessContext& context) noexcept;
    /// The monitoring gate's step; whether its output is empty.
    bool gateMonitoredNotes(engine::ProcessContext& context) noexcept;
    /// The sequenced merge's step, left out while all its inputs and its output are empty.
    void mergeSequencedNotes(engine::ProcessContext& context, bool gatesQuiet) noexcept;
    /// Tells the chain where its inputs' presence changed, runs it and the strip; whether the chain ran.
    bool runChain(engine::ProcessContext& context) noexcept;
    /// The note outputs' step, left out while they rest.
    void processNoteOutputs(engine::ProcessContext& context) noexcept;
    /// Whether the block left the track settled, and what a skipped block then compares with.
    void holdSettledState(const engine::ProcessContext& context, bool chainRuns) noexcept;
    /// Which inputs a skipped block asks, as the wiring was when the track settled (holdSettledState). Wiring
    /// changes only with a batch, and a batch changes the change serial, so they hold as long as the serial does.
    struct SkipPlan {
        /// Input 0, the summation point's sources, the note destinations' sources.
        bool mInput = false;
        bool mSum = false;
        bool mNotes = false;
        bool mControllerNotes = false;
        bool operator==(const SkipPlan&) const noexcept = default;
    };
    /// The wiring fields computed afresh (the held settings as their processors hold them, the rest claims false).
    BlockPlan planBlock() const noexcept;
    /// The skipped block's watches computed afresh.
    SkipPlan planSkip() const noexcept;
    /// Takes the wiring fields of planBlock(), after every change that may alter them (model thread, or the audio
    /// thread where the change is made there).
    void takePlan() noexcept;
    /// The held plan's first field that differs from a fresh computation, or whose rest claim does not hold; null
    /// when none does.
    const char* planDrift() const noexcept;
    /// In builds with the allocation trap, aborts naming the field planDrift() finds.
    void checkPlan() const noexcept;
    /// The note outputs' buffer that answers for their rest (BlockPlan::mRestingOutputNotes).
    const engine::EventBufferBase* restingOutputNotes() const noexcept;
    /// The notes the chain takes (BlockPlan::mChainNotes).
    engine::EventOutport* chainNotesPort() const noexcept;
    struct LauncherEvent {
        int32 mTime = 0;
        int32 mCode = 0;
        solvane::core::ModelObject* mObject = nullptr;
    };

    /// The node of `object` (created when it has none), or null.
    static EngineObjectNode* memberNode(EngineObject* object);
    /// Asks for the lines of the strip and the chain that the block reads first, so that their misses overlap
    /// one another and the sequencers' work instead of following one another down the block.
    void prefetchBlock() const noexcept;
    /// Signal above the threshold at the input in this block.
    bool inputHasSignal(const engine::ProcessContext& context) const noexcept;
    /// Posts the launcher events that are due (audio thread).
    void deliverLauncherEvents(const engine::ProcessContext& context) noexcept;
    /// The auto-monitor, for a change asked of it: its next block runs.
    AutoMonitorProcessor& autoMonitorChange() noexcept {
        mPlan.mAutoMonitorRests = false;
        return mAutoMonitorProcessor;
    }
    /// The auto-monitor's step, unless it rests (BlockPlan::mAutoMonitorRests).
    void monitorBlock(engine::ProcessContext& context, const TransportBlockState* state) noexcept;
    /// The auto-monitor changed the monitoring: message 11 (audio thread).
    static void monitoringChanged(void* owner, bool monitoring);
    /// Whether this block may be skipped: the last left the track settled and nothing arrived since.
    bool staysSettled(const engine::ProcessContext& context) const noexcept;
    /// Whether the block just run left the track settled (`chainRuns`: the chain ran in it).
    bool leftSettled(const engine::ProcessContext& context, bool chainRuns) noexcept;
    /// Whether the strip would pass a silent block without any change, its outputs silent.
    bool stripSettled(const engine::ProcessContext& context) noexcept;
    /// Whether the sequencers, the launcher and the notes before the chain hold nothing that moves or sounds.
    bool sequencingSettled() noexcept;
    /// Whether the launcher rests and the sequencers' last step left no command.
    bool sequencersRested() const noexcept;

    /// Feeds the chain (or, without one, the strip) from the input, and the strip from the chain.
    void wireAudio();
    /// The output sources take the chain's and the strip's audio while the track runs, silence while it does not;
    /// the strip's sends run only while it runs.
    void publishOutputs() noexcept;
    /// Tells the chain whether its output may stay mono: while the strip takes it as its widened copy and no output
    /// source 0 publishes it to readers the track cannot see (model thread).
    void tellChainItsReaders() noexcept;
    static void chainReadersChanged(void* owner) { static_cast<TrackNode*>(owner)->tellChainItsReaders(); }
    /// The sequenced notes, through the note delay when there is one, into the merge.
    void wireSequencedNotes() noexcept;
    /// Whether the notes the chain takes (BlockPlan::mChainNotes) are the sequenced merge's output: without a MIDI parameter
    /// container or a preview player between them, as wireAudio wires them.
    bool chainNotesSequenced() const noexcept { return mMidiParameters == nullptr && mPreview == nullptr; }
    /// Takes the nodes of the output sources and the summation point (model thread).
    void takeRoutingNodes(Track* track);
    /// The sequencers' step, the monitoring decision and the track's audio: the clips' audio (or the monitored
    /// input) plus input 0 or the summation point.
    void playSequencers(engine::ProcessContext& context, const TransportBlockState* transport) noexcept;
    /// runSequencers with the block state of timingTransport() (null without one).
    void runSequencers(engine::ProcessContext& context, const TransportBlockState* transport) noexcept;
    /// The transport the track's sequencers follow: its preview's own while the preview does not follow the
    /// document, else the document's (or null).
    TransportNode* timingTransport() const noexcept;
    /// The block state of timingTransport(), or null.
    const TransportBlockState* timingState() const noexcept;
    /// The recording gate's step: it passes the sequenced notes unless the recorder records notes that replace
    /// them; whether it left its output empty (audio thread).
    bool gateRecordedNotes(engine::ProcessContext& context, const TransportBlockState* transport) noexcept;
    /// The recorder's step with the selected input (audio thread).
    void recordBlock(engine::ProcessContext& context, const TransportBlockState* transport) noexcept;
    /// The end of the track's block: the recorder takes a quiet block at once, else the block waits for the
    /// recording pass and the document hears of it (audio thread).
    void holdRecordingBlock(engine::ProcessContext& context, const TransportBlockState* transport) noexcept;
    /// The input selector's note source, or null. One whose selector needs a recorder capture is captured in the
    /// recording pass, not in the block.
    NoteSourceNode* selectedNoteSource() const noexcept;
    /// What the recorder takes this block: the selected source (`notes`, the selected note source) or the summed
    /// input, and the clip commands.
    TrackRecorderInput recorderInput(NoteSourceNode* notes) const noexcept;

    /// Takes the nodes of the preview player, the controller destination, the observer and the note outputs.
    void takeNoteNodes(Track* track);
    /// The preview notes merged into `notes`, and the observer watching the result: the notes for the chain.
    engine::Outport* wireChainNotes(engine::Outport* notes) noexcept;
    /// The captured notes, with the controller destination's merged in when there is one.
    engine::Outport* inputNotes() noexcept;
    /// The controller destination and the input merge (before the monitoring gate).
    void processInputNotes(engine::ProcessContext& context) noexcept;
    /// The preview player and its merge (before the chain).
    void processPreviewNotes(engine::ProcessContext& context) noexcept;
    /// Forgets `child` when it is one of the note nodes; true then.
    bool forgetNoteNode(EngineObjectNode* child) noexcept;

    /// What the input selector asks of its track.
    class InputHost final : public SourceSelectorTrack {
    public:
        explicit InputHost(TrackNode& track) noexcept : mTrack(track) {}
        engine::NoteInputSettings captureSettings() const noexcept override;
        void inputSelectionChanged() noexcept override { mTrack.rewireInputs(); }

    private:
        TrackNode& mTrack;
    };

    /// What the track sequencer tells the track: node messages and launcher events.
    class SequencerHost final : public TrackSequencerHost {
    public:
        explicit SequencerHost(TrackNode& track) noexcept : mTrack(track) {}
        void postSequencerMessage(int32 message, ClipEventNode* clip) noexcept override;
        void pushLauncherEvent(int32 code, ClipEventNode* clip) noexcept override;
        /// The launcher slots' choice.
        ClipEventNode* followTarget(int32 code, ClipEventNode* current, ClipEventNode* previous) noexcept override;
        /// Hands the launcher state to the track feedback node.
        void publishLauncherStatus(const LauncherStatus& status) noexcept override;
        /// On the master track, the clip's time signature goes to the transport.
        void clipLaunchedOnGrid(ClipEventNode& clip, int32 time, BeatTime position, int32 bar,
                                int32 tick) noexcept override;
        LauncherStatus mStatus;

    private:
        TrackNode& mTrack;
    };

    /// Before the sequencers, which keep it; on a line of its own with two pointers the block never reads.
    alignas(64) SequencerHost mSequencerHost{*this};
    MatrixTrackSlotsNode* mSlotsNode = nullptr;
    TrackTimelineNode* mTimeline = nullptr;
    /// The sequencers' holder, which every running block reads, on a line of its own but for a pointer it leaves.
    alignas(64) TrackSequencers mSequencers;
    /// Read by a block only when the chain's input presence changes; the block runs the chain through its plan.
    DeviceChainNode* mDeviceChain = nullptr;

    // What a settled track's skipped block reads and writes of its own, on one cache line: a skipped block touches
    // little else, so the lines it touches are most of what it costs.
    alignas(64) VantelDocumentNode* mDocument = nullptr;
    /// The transport of the file preview the track plays in, or null.
    const PreviewTransportNode* mPreviewTransport = nullptr;
    /// The last block left the track settled, with the document's change serial, block length and position of it.
    base::core::uint64 mSettledSerial = 0;
    engine::BeatTime mSettledPosition = 0;
    int32 mSettledFrames = 0;
    int32 mLauncherRead = 0;
    int32 mLauncherWrite = 0;
    /// The track's own decision of its last block (leftSettled), not a mirror.
    bool mSettled = false;
    /// The master track's sequencers ran ahead of the tree in this block (the track's own per-block state).
    bool mSequencersRan = false;
    /// Checked against planSkip() while the serial holds.
    SkipPlan mSkipPlan;
    /// Whether blocks after mSettledBlock were skipped; with the count, what a skipped block writes, on this line.
    bool mSkipping = false;
    base::core::uint32 mSkippedBlocks = 0;
    /// Asked by a skipped block (its sources) and run by every running block.
    NoteDestinationNode* mNoteDestination = nullptr;

    // What every running block reads of its own, on the line after the settled block's: the nodes it runs and the
    // sources it asks; the flags and the rest are on the line after it.
    TrackMixerModuleNode* mMixer = nullptr;
    MidiParameterContainerNode* mMidiParameters = nullptr;
    TrackFeedbackNode* mFeedback = nullptr;
    TrackRecorderNode* mRecorder = nullptr;
    AudioDestinationNode* mSummationPoint = nullptr;
    engine::Outport* mInput = nullptr;
    PreviewNotePlayerNode* mPreview = nullptr;
    NoteDestinationNode* mControllerDestination = nullptr;
    // The third line of a running block: the flags, the plan and the rest of the sources it asks.
    /// Settings: the track's own and, told by the groups (setParentsActive), its parents' activity.
    bool mActive;
    bool mParentsActive;
    bool mArm;
    /// The presence the last block found at the chain's inputs, which the block compares with to tell the chain of
    /// a change (the track's own per-block state).
    bool mSignalPresent = false;
    bool mNotesPresent = false;
    /// The track ran a block its recorder has not taken yet (the track's own per-block state).
    bool mRecordingPending = false;
    BlockPlan mPlan;
    SourceSelectorNode* mInputSelector = nullptr;
    NoteObserverAtomNode* mNoteObserver = nullptr;
    /// On a line of its own: its block reads it whole.
    alignas(64) AutoMonitorProcessor mAutoMonitorProcessor;
    /// The lanes' count and what the automation lanes' resting block reads (their first fields) share a line.
    alignas(64) NodeChildContainer<AutomationLaneNode> mLanes;
    /// Merges the clips' automation with the arrangement's for the lanes of list 0.
    TrackAutomationLanesProcessor mAutomationLanes;
    std::array<EngineObjectNode*, 3> mOutputSources{};
    /// The follow-action choices over the slots node, with the track's own generator.
    LauncherSlots mLauncherSlots;
    SharedNodeChildContainer<TrackNode> mPrerequisites;
    NoteSettings mNoteSettings;
    /// Settings (keys 6, kMonitorKey and kAutoMonitorKey).
    bool mArrangementActive;
    bool mMonitor = false;
    bool mAutoMonitor = false;
    /// The block counter of the block that left the track settled.
    base::core::int64 mSettledBlock = 0;
    std::array<LauncherEvent, kLauncherRingSize> mLauncherRing{};
    base::core::uint64 mDroppedLauncherEvents = 0;
    int32 mLaneAudioDelay = 0;
    int32 mLaneNoteDelay = 0;
    int32 mClipStateDelay = 0;
    int32 mCompensationLatency = 0;
    /// Read only while the track has a live audio input.
    VuMeterNode* mSourceMeter = nullptr;
    InputHost mInputHost{*this};
    /// Passes the captured input notes while the track monitors.
    engine::NoteMuteProcessor mMonitorGate;
    /// Between the sequenced notes and their merge (see recordingGateOpen).
    engine::NoteMuteProcessor mRecordingGate;
    /// The sequenced notes, the monitored input notes and the notes routed to the track.
    engine::NoteMergeProcessor<engine::NoteEvent> mSequencedMerge;
    /// The clips' audio, delayed by the delay at input less the track sequencer's delay.
    engine::FixedDelayProcessor mLaneAudio;
    /// The clips' notes, delayed by the delay at input; none until a delay of at least 1 arrives.
    std::unique_ptr<LaneNoteDelay> mLaneNotes;
    engine::AudioOutport mTrackAudio;

    // Note outputs, preview and controller notes (their nodes are on the hot lines above).
    TrackNoteOutputs mNoteOutputs;
    TrackRunsListeners mRunsListeners;
    /// The notes for the chain and the preview notes.
    engine::NoteMergeProcessor<engine::NoteEvent> mPreviewMerge;
    /// The captured input notes and the controller destination's.
    engine::NoteMergeProcessor<engine::NoteEvent> mInputMerge;

    // ---- The clip state
    /// The clip state's delay; none until a delay of at least 1 arrives (the state then goes to the chain as is).
    std::unique_ptr<ClipStateDelay> mClipStateDelayProcessor;
    /// Device chain input 2 takes the (delayed) clip state, input 3 the clips' audio: while an audio clip plays,
    /// the chain's audio is the clips' alone.
    void wireClipState() noexcept;
    /// The transport's time-signature node when this is the document's master track, else null.
    TimeSignatureValueAtomNode* masterTimeSignatureNode() const noexcept;
    /// Starting mode 1: without the arrangement, the track's active launcher clip is its current clip (once the
    /// slots have built the clips' nodes).
    void startWithActiveLauncherClip(const Track& track) noexcept;
    /// Applies a new clip-state delay; `storage` (may be null) is the processor made for it on the model thread.
    void setClipStateDelay(int32 frames, std::unique_ptr<ClipStateDelay>& storage) noexcept;
};

} // namespace vnl::core
