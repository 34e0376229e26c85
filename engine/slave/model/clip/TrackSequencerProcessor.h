#pragma once

// The track sequencer and the track lane sequencer: what a track plays, block by block.
//
// Aims
// - The track sequencer decides whether the track plays its arrangement or one launcher clip. Launch requests
//   wait as the pending launch action until a grid tick of the transport satisfies their launch quantization;
//   follow actions count down in beats frame by frame and fire at their frame. Everything becomes a stream of clip
//   commands on its one output, at exact frames.
// - The track lane sequencer forwards the playback kinds the clip sequencer takes (0, 1, 5, 6, 8) and attaches the
//   arrangement clip lane to arrangement starts.
// - Audio thread only: the pending action and the follow action are the launcher's values (LaunchActions.h), held
//   in place, so nothing is allocated; the host posts messages through its pools.
//
// Notes
// - The host (the track node) gives the sequencer the launcher's slot choices for follow actions, its node
//   messages, its launcher event ring and the launcher status record; a test gives a stand-in.
// - Launch quantization 0 ("default") is the document's; a document default of 0 too counts as "bar".
// - Recording into a slot only emits the record command (kind 9) and its stop (kind 10); the track's recording
//   path reads them from the raw output.

#include "engine/slave/model/clip/TrackSequencerHost.h"
#include "engine/slave/model/launcher/LaunchActions.h"
#include "engine/slave/model/sequencer/EventSequencerProcessor.h"

namespace vnl::core {

class MatrixSlotNode;
struct GridTick;
struct TransportBlockState;

/// The track sequencer; see the notes at the top of this header.
class alignas(64) TrackSequencerProcessor final : public SequencerProcessor {
public:
    /// A follow action on a clip without loop waits at least this long (a quarter beat).
    static constexpr BeatTime kShortestFollowDelay = 0x40000000;
    enum Mode : int32 { kArrangement = 0, kLauncherClip = 1, kStopped = 2, kRecording = 3 };
    enum Message : int32 { kQueuedMessage = 22, kQueuedStopMessage = 23, kQueuedReturnMessage = 24, kAppliedMessage = 25 };
    enum LauncherCode : int32 { kClipStarted = 4, kSlotRecordStarted = 5, kReturnedToArrangement = 8 };

    TrackSequencerProcessor();
    ~TrackSequencerProcessor() override;

    engine::Inport* inport(uint32) override { return nullptr; }
    engine::Outport* getOutport(uint32 index) override { return index == 0 ? &mOutput : nullptr; }
    uint32 inportCount() const override { return 0; }
    uint32 outportCount() const override { return 1; }
    bool connectInput(uint32, engine::Outport*) override { return false; }
    engine::ProcessCallback getProcessCallback() override {
        return engine::ProcessCallback::bind<&TrackSequencerProcessor::process>(this);
    }

    void setHost(TrackSequencerHost* host) noexcept { mHost = host; }
    void setTransport(const TransportBlockState* transport) noexcept { mTransport = transport; }
    /// The state the track starts in (model thread, before the processor runs).
    void setInitialState(int32 mode, ClipEventNode* currentClip) noexcept;
    void setArmed(bool armed) noexcept { mArmed = armed; }
    void setArmOverride(bool value) noexcept { mArmOverride = value; }

    // ---- Requests (audio thread, from the track node's arguments)
    /// Makes `action` the pending one, replacing any other.
    void install(const LaunchAction& action) noexcept {
        mPending.install(action);
        mIdle = false;
    }
    /// Launches `clip` (none: stops the track) at its launch point.
    void createLaunchClipAction(ClipEventNode* clip) noexcept;
    void createLaunchClipFromBeatTimeAction(ClipEventNode* clip, BeatTime beatTime, bool shouldQuantize) noexcept;
    void createLaunchArrangementAction() noexcept;
    void createRecordIntoSlotAction(MatrixSlotNode* slot) noexcept;
    void cancelPendingAction() noexcept { mPending.cancel(); }
    /// Before a launcher clip goes away.
    void clipRemoved(ClipEventNode* clip) noexcept;
    /// A launcher slot left the track's column: a pending recording into it is cancelled and a recording into it
    /// no longer names it (its node is deleted later).
    void slotRemoved(const MatrixSlotNode* slot) noexcept;
    void requestResync() noexcept {
        mResyncRequested = true;
        mIdle = false;
    }

    /// The block (audio thread).
    void process(engine::ProcessContext& context);
    /// Whether the block of `context` would rest and change nothing but clear the output: nothing to do, the launch
    /// phase already unlocked while the transport stands, the idle status already published.
    bool blockChangesNothing(const engine::ProcessContext& context) const noexcept;
    /// blockChangesNothing() without the transport's part, for a transport that plays or not: the answer stands
    /// until a block runs or a request comes, so the track's holder can keep it.
    bool restsWhile(bool playing) const noexcept {
        return mIdle && modeRests(playing) && (playing || !mPhaseLocked);
    }

    int32 mode() const noexcept { return mMode; }
    bool isPlaying() const noexcept { return mPlaying; }
    int32 playingCount() const noexcept { return mPlayingCount; }
    ClipEventNode* currentClip() const noexcept { return mCurrentClip; }
    ClipEventNode* previousClip() const noexcept { return mPreviousClip; }
    MatrixSlotNode* recordingSlot() const noexcept { return mRecordingSlot; }
    /// The pending action, or null.
    const LaunchAction* pendingAction() const noexcept { return mPending.get(); }
    const FollowActionState& followAction() const noexcept { return mFollowAction; }
    BeatTime launchPosition() const noexcept { return mLaunchPosition; }
    engine::EventOutport& output() noexcept { return mOutput; }

private:
    struct Tick {
        BeatTime mPosition = 0;
        EventTime mTime = 0;
        int32 mFrame = 0;
        /// The transport's grid tick, when the tick is one.
        const GridTick* mGrid = nullptr;
    };

    bool transportPlaying() const noexcept;
    /// Whether the block has nothing to do: no request, pending action, follow action or transport event, and the
    /// track stopped or in an arrangement already playing as the transport does.
    bool rests(bool playing) const noexcept;
    /// No stop, resync, pending action or follow action.
    bool nothingRequested() const noexcept;
    /// The mode has nothing to start or stop while the transport is `playing` or not: stopped, or in the
    /// arrangement that plays whenever the transport does (a start finds it not playing).
    bool modeRests(bool playing) const noexcept {
        return mMode == kStopped || (mMode == kArrangement && (mPlaying || !playing));
    }
    /// mIdle as the fields say it now.
    bool idleNow() const noexcept;
    BeatTime playPositionAt(int32 frame) const noexcept;
    BeatTime beatTimeAt(int32 frame) const noexcept;
    void emit(int32 kind, EventTime time, BeatTime position, BeatTime timelinePosition = 0, BeatTime leadIn = 0,
              BeatTime preRoll = 0, EngineObjectNode* node = nullptr);
    void stopCurrent(EventTime time, BeatTime position, BeatTime leadIn, BeatTime preRoll);
    void applyPendingAction(const Tick* tick, bool startFromLoopStart, BeatTime leadIn, BeatTime preRoll);
    void launchClip(const Tick* tick, ClipEventNode* clip, bool startFromLoopStart, BeatTime startOffset,
                    BeatTime leadIn, BeatTime preRoll, bool keepPending);
    void startClip(const Tick* tick, ClipEventNode* clip, BeatTime startOffset, bool setLaunchPosition,
                   BeatTime leadIn, BeatTime preRoll, bool keepPending);
    void launchArrangement(const Tick* tick);
    void recordIntoSlot(const Tick* tick, MatrixSlotNode* slot);
    void restartCurrentClip();
    void armFollowAction(EventTime time, BeatTime position, int32 code, BeatTime delay);
    void announceFollowTarget();
    ClipEventNode* chooseFollowTarget(int32 code) noexcept;
    void advanceFollowAction(int32 fromFrame, int32 toFrame);
    void fireFollowAction(const Tick& tick, const FollowActionState& action);
    void publishStatus();
    void setStatus(int32 state, BeatTime start) noexcept;

    engine::EventOutport mOutput;
    // What blockChangesNothing reads, on the output's line.
    const TransportBlockState* mTransport = nullptr;
    int32 mMode = kStopped;
    bool mPlaying = false;
    bool mPhaseLocked = false;
    /// nothingRequested() and the idle status published, held so that a resting block reads this line only. Worked
    /// out at the end of every block; a request that makes nothingRequested() false clears it.
    bool mIdle = false;
    int32 mPlayingCount = 0;
    PendingLaunchAction mPending;
    FollowActionState mFollowAction;
    TrackSequencerHost* mHost = nullptr;
    engine::ProcessContext* mContext = nullptr;
    ClipEventNode* mCurrentClip = nullptr;
    ClipEventNode* mPreviousClip = nullptr;
    MatrixSlotNode* mRecordingSlot = nullptr;
    bool mResyncRequested = true;
    bool mStopRequested = false;
    bool mArmOverride = false;
    bool mArmed = false;
    BeatTime mLaunchPosition = 0;
    struct Snapshot {
        bool mLoopEnabled = false;
        BeatTime mLoopStart = 0;
        BeatTime mLoopEnd = 0;
        BeatTime mPlayStart = 0;
        BeatTime mPlayStop = 0;
        friend bool operator==(const Snapshot&, const Snapshot&) noexcept = default;
    };
    Snapshot mSnapshot;
    int32 mClipChangeCount = 0;
    BeatTime mPhaseOffset = 0;
    TrackSequencerHost::LauncherStatus mStatus;
    base::core::uint64 mDropped = 0;

    static Snapshot snapshotOf(const ClipEventNode& clip) noexcept;
};

/// The track lane sequencer; see the notes at the top of this header.
class alignas(64) TrackLaneSequencerProcessor final : public SequencerProcessor {
public:
    TrackLaneSequencerProcessor();
    ~TrackLaneSequencerProcessor() override;

    engine::Inport* inport(uint32 index) override { return index == 0 ? &mInput : nullptr; }
    engine::Outport* getOutport(uint32 index) override { return index == 0 ? &mOutput : nullptr; }
    uint32 inportCount() const override { return 1; }
    uint32 outportCount() const override { return 1; }
    bool isInputOptional(uint32) const override { return true; }
    engine::ProcessCallback getProcessCallback() override {
        return engine::ProcessCallback::bind<&TrackLaneSequencerProcessor::process>(this);
    }

    void setArrangementLane(EventTimelineNode* lane) noexcept { mArrangementLane = lane; }
    void process(engine::ProcessContext& context);
    engine::EventInport& input() noexcept { return mInput; }
    engine::EventOutport& output() noexcept { return mOutput; }

private:
    engine::EventInport mInput;
    engine::EventOutport mOutput;
    EventTimelineNode* mArrangementLane = nullptr;
};

} // namespace vnl::core
