#pragma once

// The clip sequencer of a track: turns the playback commands of the track lane sequencer into voice commands for
// the note lane's clip players.
//
// Aims
// - Every clip that must sound, launched or reached on the arrangement lane, starts in one of two playback slots,
//   so an incoming audio clip sounds while the outgoing one fades out. Loop passes become stop/start pairs of the
//   slot's loop voice at the exact frame of the loop end (a crossfade voice for audio clips with a loop fade).
// - Delayed starts, stop warnings and pending stops are countdowns in beats, cut into the block at their frames.
// - Audio thread only: the commands of a range are collected in a fixed list; nothing allocates per block.
//
// Notes
// - Outport 0: voice commands (kinds 0-3, 12, 13). Outport 1: whether an audio clip plays (bool, persisting).
//   Outport 2: loop restarts of the launcher clip in slot 0 (kind 4).
// - A clip whose loop is enabled with a length of 0 plays nothing (it is not started).
// - While the arrangement plays, a slot whose clip changed its loop or its start since the slot took them ends its
//   pass at the block's first grid tick and goes on where the clip now puts that tick (the loop resync).
// - The arrangement lane is played with the event sequencer template; its clip events are the "events".

#include "engine/slave/model/sequencer/EventSequencerProcessor.h"
#include "engine/slave/model/sequencer/SequencerIdling.h"

#include <array>
#include <optional>

namespace vnl::core {

class ClipEventNode;

/// The value of outport 1.
struct ClipPlayingEvent {
    EventTime mTime = 0;
    bool mValue = false;
};

/// The clip sequencer; see the notes at the top of this header.
class alignas(64) ClipSequencerProcessor final
    : public EventSequencerProcessorImpl<ClipSequencerProcessor, engine::ClipEvent> {
    using Base = EventSequencerProcessorImpl<ClipSequencerProcessor, engine::ClipEvent>;
    friend Base;

public:
    static constexpr int32 kBoolEventCode = 25;
    static constexpr int32 kSlots = 2;
    /// "None" for the countdowns.
    static constexpr BeatTime kNone = INT64_MIN;
    /// A start this close before a loop end begins one loop earlier (an eighth of a beat).
    static constexpr BeatTime kLoopEndTolerance = 0x20000000;
    /// Commands one range collects at most.
    static constexpr int32 kCollected = 16;

    /// The loop a slot plays, taken from the clip when it starts.
    struct LoopRecord {
        bool mEnabled = false;
        BeatTime mStart = 0;
        BeatTime mEnd = 0;
        BeatTime mPlayStart = 0;
        BeatTime mClipStart = 0;
        BeatTime length() const noexcept { return mEnd - mStart; }
    };

    ClipSequencerProcessor();
    ~ClipSequencerProcessor() override;

    engine::Outport* getOutport(uint32 index) override;
    uint32 outportCount() const override { return 3; }
    engine::ProcessCallback getProcessCallback() override {
        return engine::ProcessCallback::bind<&ClipSequencerProcessor::process>(this);
    }

    /// The transport's block state (borrowed; null: no grid ticks, no loop resync).
    void setTransport(const TransportBlockState* transport) noexcept { mTransport = transport; }
    /// The arrangement clip lane of the track (borrowed), attached when arrangement playback starts.
    void setArrangementLane(EventTimelineNode* lane) noexcept { mArrangementLane = lane; }
    /// The block (audio thread).
    void process(engine::ProcessContext& context);
    /// Whether the block of `context` would rest, stopped, and change nothing but clear the outputs and carry the
    /// state output's value on: no slot, delayed start, stop or listener news, and the last block rested too.
    /// Inline: every resting track asks it every block, and it reads one line of the processor.
    bool blockChangesNothing(const engine::ProcessContext& context) const noexcept {
        return sequencerIdlingEnabled() && context.mFrames > 0 && mStoppedAtRest;
    }
    /// The block of `context` when it would only move a playing arrangement on, and true; false, with nothing
    /// changed, otherwise. The caller knows the inport empty and the outputs quiet, and idling on. The last block
    /// left nothing sounding and no loop, slot or countdown, no listener news came since, and the next event (held)
    /// starts past the block.
    bool playOnAtRest(engine::ProcessContext& context) noexcept;
    /// The held part of blockChangesNothing: the last block left the arrangement stopped at rest.
    bool leftStoppedAtRest() const noexcept { return mStoppedAtRest; }
    /// The held part of playOnAtRest: the last block left a playing arrangement at rest.
    bool leftPlayingAtRest() const noexcept { return mPlaysOnAtRest; }

    // ---- EventTimelineListener: news of the played timeline ends the held rest of a playing arrangement.
    void timelineReleased() override;
    void eventAdded(int32 index, EventNode* event) override;
    void eventRemoved(int32 index, EventNode* event) override;
    void allEventsRemoved() override;
    void eventChanged(EventNode* event, bool valueChanged) override;
    void setLoop(CueMarkerTimelineNode* loop) override;

    bool isAudioPlaying() const noexcept { return mSlotAudio[0] || mSlotAudio[1]; }
    bool isArrangementActive() const noexcept { return mArrangementActive; }
    int32 loopPasses() const noexcept { return mLoopPasses; }
    int32 currentSlot() const noexcept { return mCurrentSlot; }
    bool isSlotActive(int32 slot) const noexcept { return mSlotActive[static_cast<std::size_t>(slot & 1)]; }
    ClipEventNode* slotClip(int32 slot) const noexcept { return mSlotClip[static_cast<std::size_t>(slot & 1)]; }
    BeatTime slotPosition(int32 slot) const noexcept { return mSlotPosition[static_cast<std::size_t>(slot & 1)]; }
    engine::EventOutport& stateOutport() noexcept { return mStateOut; }
    engine::EventOutport& loopOutport() noexcept { return mLoopOut; }

    /// `position` folded into `loop` as a start inside the clip plays it; none for an enabled loop of length 0.
    static std::optional<BeatTime> foldIntoLoop(BeatTime position, const LoopRecord& loop) noexcept;
    /// The loop record of `clip` now.
    static LoopRecord loopOf(const ClipEventNode& clip) noexcept;

private:
    // ---- Hooks of the template
    void applyClipEvent(const engine::ClipEvent& e);
    void playSpan(EventTime from, EventTime to) { playRange(from, to); }
    void emitEventValue(EventTime time, EventNode& event);
    void emitInitialValue(EventTime, bool) {}
    void emitStopValue(EventTime) {}
    void endPlayingEvents(EventTime time, const int32* ids, int32 count);
    void updatePlayingEvent(PlayingEvent& playing);
    bool acceptsEvaluate() const noexcept { return false; }

    void beginOwnBlock();
    /// No slot holds a clip and no countdown runs.
    bool slotsRest() const noexcept;
    /// mStoppedAtRest as the fields say it after a block.
    bool stoppedAtRest() const noexcept;
    /// mPlaysOnAtRest as the fields say it after a block (mNextStart aside).
    bool playsOnAtRest() const noexcept;
    /// Whether a block without commands would only move the arrangement's position on: no slot holds a clip, no
    /// countdown runs, and a playing arrangement has no loop, nothing sounding and no event starting in the block.
    bool rests() const noexcept;
    /// The loop resync of the slots at the block's first grid tick (frame `tickFrame`).
    void resyncSlotLoops(int32 tickFrame);
    /// Plays [from, to): the arrangement (when playing) and the slots, cut at the countdowns.
    void playRange(EventTime from, EventTime to);
    void playArrangement(EventTime from, EventTime to);
    void playSlots(EventTime from, EventTime to);
    bool startInSlot(EventTime t, BeatTime r, ClipEventNode* clip, BeatTime b, BeatTime leadIn, BeatTime preRoll);
    /// Stops the slot chooseStopSlot picks.
    void stopSlot(EventTime t, BeatTime r, bool collect);
    /// Stops the slot that plays `clip` (the older pass first when both do); the chosen one when none does.
    void stopSlotOf(const EngineObjectNode* clip, EventTime t, BeatTime r);
    void stopSlotAt(int32 slot, EventTime t, BeatTime r, bool collect);
    /// The countdowns run from the position of the command's frame, `lag` past the command's exact position.
    void schedulePendingStop(BeatTime position, BeatTime leadIn, BeatTime preRoll, BeatTime lag);
    /// How far the position of `e`'s frame lies past `e`'s exact position (a grid tick between frames).
    BeatTime lagBehind(const engine::ClipEvent& e) const noexcept;
    int32 chooseStartSlot(const ClipEventNode& clip) noexcept;
    int32 chooseStopSlot() noexcept;
    /// The time inside [from, to) at which `beats` have elapsed from `from`.
    EventTime dueTime(BeatTime beats, EventTime from, EventTime to) const noexcept;
    void emit(const engine::ClipEvent& event, bool collect);
    void emitAudioPlaying(EventTime time, bool before);
    void flushCollected();
    engine::ClipEvent command(int32 kind, EventTime time, BeatTime position, int32 slot) const noexcept;
    engine::EventOutport mStateOut;
    engine::EventOutport mLoopOut;
    std::array<int32, kSlots> mStartCount{};
    EventTimelineNode* mArrangementLane = nullptr;
    // What the block's rest check reads, on one line.
    alignas(64) std::array<ClipEventNode*, kSlots> mSlotClip{};
    BeatTime mPendingStop = kNone;
    BeatTime mStopWarning = kNone;
    BeatTime mDelayedStart = kNone;
    int32 mCollectedCount = 0;
    /// The last block left the arrangement stopped with no timeline to hear from, nothing sounding, nothing collected,
    /// no slot and no countdown. Only a block changes that: listener news comes only from an attached timeline. Held
    /// here so that a resting block reads none of the base's lines.
    bool mStoppedAtRest = false;
    /// The last block left the arrangement playing with no loop, nothing sounding, nothing collected, no slot and no
    /// countdown; listener news clears it. Held so that such a block reads this line and the position's only.
    bool mPlaysOnAtRest = false;
    /// While mPlaysOnAtRest: the playback start of the lane's next event (none: the largest time).
    BeatTime mNextStart = INT64_MAX;
    std::array<LoopRecord, kSlots> mSlotLoop{};
    std::array<LoopRecord, kSlots> mSlotLoopAtStart{};
    std::array<BeatTime, kSlots> mSlotLoopFade{};
    std::array<int32, kSlots> mVoiceCount{};
    std::array<BeatTime, kSlots> mSlotPosition{};
    std::array<BeatTime, kSlots> mBeatOffset{};
    std::array<bool, kSlots> mCrossfadeStarted{};
    int32 mCurrentSlot = 0;
    std::array<bool, kSlots> mSlotActive{};
    bool mNextStartUsesOther = false;
    std::array<bool, kSlots> mSlotAudio{};
    bool mArrangementActive = false;
    std::array<BeatTime, kSlots> mLeadIn{};
    std::array<BeatTime, kSlots> mPreRoll{};
    ClipEventNode* mDelayedClip = nullptr;
    BeatTime mDelayedPosition = 0;
    int32 mLoopPasses = 0;
    std::array<bool, kSlots> mResyncPending{};
    std::array<BeatTime, kSlots> mResyncPosition{};
    std::array<BeatTime, kSlots> mResyncEnd{};
    const TransportBlockState* mTransport = nullptr;
    int32 mNextPlayingId = 1;
    std::array<engine::ClipEvent, kCollected> mCollected{};
};

} // namespace vnl::core
