#pragma once

// Aims: the sequencer processors of one track in their order (track sequencer, track lane, clip sequencer, note
// lane chain), wired to each other, behind a header that names none of their records, so the track's code (which
// sees the model's clip class) can own and run them.
//
// Notes
// - Built on the model thread with the track; run once per block on the audio thread by the track node.
// - The note lane starts without its clip players: the track makes them on the model thread when a clip first comes
//   below it (makeNotePlayers) and hands them over (takeNotePlayers).

#include "engine/core/core/MusicalTime.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/slave/model/sequencer/LaneDelay.h"
#include "engine/slave/model/sequencer/SequencerIdling.h"

#include <array>
#include <memory>

namespace engine {
class Arguments;
class AudioOutport;
class EventOutport;
} // namespace engine

namespace vnl::core {

using base::core::int32;
using base::core::uint32;
using engine::BeatTime;

class ClipEventNode;
class ClipSequencerProcessor;
class EventTimelineNode;
class MatrixSlotNode;
class NoteLanePlayer;
class NoteLaneSequencerChain;
class TrackLaneSequencerProcessor;
class TrackSequencerHost;
class TrackSequencerProcessor;
struct TransportBlockState;

/// The gain-line rings of the note lane's four players (NoteLaneSequencerChain::DelayRings).
using NoteLaneDelayRings = std::array<LaneDelay::Ring, 4>;
/// The note lane's four clip players (NoteLaneSequencerChain::Players).
using NoteLanePlayers = std::array<std::unique_ptr<NoteLanePlayer>, 4>;

/// A track's sequencer processors; see the top of this header. One line's worth (its owner puts it on a line of its
/// own): a quiet block reads this line only, and a playing arrangement with nothing in reach this line and two of the
/// clip sequencer. Every request that can give a resting processor work comes through here (the processors' own
/// accessors are for reading), so the holder can keep the processors' answers to "would the block change anything"
/// between blocks.
class TrackSequencers {
public:
    /// `host` (borrowed) hears the track sequencer; `arrangementActive` is the track's starting mode.
    TrackSequencers(TrackSequencerHost& host, float sampleRate, int32 maxFrames, int32 delay, bool arrangementActive,
                    bool armed);
    ~TrackSequencers();
    /// Frees the processors now (the note lane's players before the clips they prime); the holder is not run again.
    void release() noexcept;
    TrackSequencers(const TrackSequencers&) = delete;
    TrackSequencers& operator=(const TrackSequencers&) = delete;

    /// The arrangement clip lane of the track (borrowed).
    void setArrangementLane(EventTimelineNode* lane) noexcept;
    /// The note lane's delay in frames ("track_sequencer_delay"), with rings for the players' gain lines
    /// (NoteLaneSequencerChain::setDelay).
    void setDelay(int32 frames, NoteLaneDelayRings& rings) noexcept;
    /// The note lane's players for a track sequencer delay of `delay` frames; afterwards notePlayersMade() (model
    /// thread; throws std::bad_alloc).
    NoteLanePlayers makeNotePlayers(int32 delay);
    /// Whether makeNotePlayers ran (model thread).
    bool notePlayersMade() const noexcept { return mNotePlayersMade; }
    /// The note lane takes `players` when it has none; the rest stays for the caller's thread to free. Allocates
    /// nothing.
    void takeNotePlayers(NoteLanePlayers& players) noexcept;
    void setArmed(bool armed) noexcept;
    /// A live note input overrides the arm for the arrangement's record start (TrackSequencerProcessor).
    void setArmOverride(bool value) noexcept;
    /// The launcher finds its place again in the next block.
    void requestResync() noexcept;
    /// The track stopped or started running: the launcher finds its place again in the next block it runs, unless
    /// that block follows the last one it ran, on the same transport (the track left one group and joined another
    /// between two blocks). A restart would move clips that play on to where the grid puts them, and a raw clip
    /// is not there once the tempo has changed since it started (the transport's first block has its own).
    void requestResyncIfBehind() noexcept;
    /// The state the track starts in (model thread, before the processors run).
    void setInitialState(int32 mode, ClipEventNode* currentClip) noexcept;
    /// Launch requests (TrackSequencerProcessor::createLaunch...Action). Audio thread.
    void launchClip(ClipEventNode* clip) noexcept;
    void launchClipFromBeatTime(ClipEventNode* clip, BeatTime beatTime, bool shouldQuantize) noexcept;
    void launchArrangement() noexcept;
    void recordIntoSlot(MatrixSlotNode* slot) noexcept;
    /// A queued matrix action under its track-node key (QueuedMatrixActions.h: 0-3 install, 7 cancels the
    /// pending action); false, with nothing changed, for another key or a record without the entries it needs.
    /// Audio thread.
    bool queueAction(int32 key, const engine::Arguments* arguments) noexcept;
    /// Before the launcher clip `clip` goes away: it stops when it plays and nothing keeps pointing at it.
    /// Audio thread.
    void forgetClip(ClipEventNode* clip) noexcept;
    /// A launcher slot left the track's column (its node goes later). Audio thread.
    void forgetSlot(const MatrixSlotNode* slot) noexcept;
    /// One block of every processor, in order.
    void process(engine::ProcessContext& context, const TransportBlockState* transport) noexcept;
    /// The same block split in two: the track sequencer, the track lane and the clip sequencer, then the note lane.
    void processSequencers(engine::ProcessContext& context, const TransportBlockState* transport) noexcept;
    void processNoteLane(engine::ProcessContext& context) noexcept {
        // The lane's own quiet check, on this line: quiet sequencers left its input (the clip sequencer's commands)
        // empty.
        if (mLaneQuiet && mOutputsQuiet && context.mFrames <= mMaxFrames && sequencerIdlingEnabled())
            return;
        runNoteLane(context);
    }

    /// The clips' audio (2 channels) and notes.
    engine::AudioOutport& audioOutport() const noexcept;
    engine::EventOutport& noteOutport() const noexcept;
    /// Whether the last block left the outputs of the track sequencer, the lane and the clip sequencer empty (and the
    /// clip sequencer's state output without a change); while it does, a block that would change nothing is skipped.
    bool outputsQuiet() const noexcept { return mOutputsQuiet; }
    /// Whether the note lane's last block left its audio silent and its notes empty without running its players
    /// (NoteLaneSequencerChain::leftQuiet); it reads a field the lane writes only on change, on its outputs' line.
    bool noteLaneQuiet() const noexcept { return mLaneQuiet; }
    /// The processors (as reached through a pointer: a const holder still hands them out to be run).
    TrackSequencerProcessor& trackSequencer() const noexcept { return *mTrackSequencer; }
    TrackLaneSequencerProcessor& laneSequencer() const noexcept { return *mLaneSequencer; }
    ClipSequencerProcessor& clipSequencer() const noexcept { return *mClipSequencer; }
    NoteLaneSequencerChain& noteLane() const noexcept { return *mNoteLane; }

private:
    /// Drops the held answers of the track sequencer (a request may give it work).
    void dropRest() noexcept;
    void runNoteLane(engine::ProcessContext& context) noexcept;

    std::unique_ptr<TrackSequencerProcessor> mTrackSequencer;
    std::unique_ptr<TrackLaneSequencerProcessor> mLaneSequencer;
    std::unique_ptr<ClipSequencerProcessor> mClipSequencer;
    std::unique_ptr<NoteLaneSequencerChain> mNoteLane;
    /// Model thread only.
    bool mNotePlayersMade = false;
    /// See outputsQuiet(); only processSequencers writes those outputs.
    bool mOutputsQuiet = false;
    /// With the outputs quiet, the track sequencer's restsWhile(true) and restsWhile(false) after the last block
    /// that ran it; a request clears both.
    bool mRestsPlaying = false;
    bool mRestsStopped = false;
    /// The clip sequencer's blockChangesNothing held part after the last block that ran it.
    bool mClipStopped = false;
    /// The note lane's leftQuiet() after its last block; setDelay and takeNotePlayers clear it, as they clear the
    /// lane's.
    bool mLaneQuiet = false;
    /// requestResyncIfBehind was called since the last block.
    bool mResyncIfBehind = false;
    /// The longest block the note lane takes without running.
    int32 mMaxFrames = 0;
    /// The low bits of the block counter of the last block processSequencers saw (the holder keeps to one line).
    uint32 mLastBlock = 0;
    /// The transport the three processors were last handed (processSequencers).
    const TransportBlockState* mTransport = nullptr;
};

} // namespace vnl::core
