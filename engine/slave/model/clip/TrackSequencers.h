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
#include "engine/slave/model/sequencer/LaneDelay.h"

#include <array>
#include <memory>

namespace engine {
class Arguments;
class AudioOutport;
class EventOutport;
class ProcessContext;
} // namespace engine

namespace vnl::core {

using base::core::int32;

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

/// A track's sequencer processors; see the top of this header. On a line of its own: a quiet block reads this line
/// and one line of each processor.
class alignas(64) TrackSequencers {
public:
    /// `host` (borrowed) hears the track sequencer; `arrangementActive` is the track's starting mode.
    TrackSequencers(TrackSequencerHost& host, float sampleRate, int32 maxFrames, int32 delay, bool arrangementActive,
                    bool armed);
    ~TrackSequencers();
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
    void processNoteLane(engine::ProcessContext& context) noexcept;

    /// The clips' audio (2 channels) and notes.
    engine::AudioOutport& audioOutport() noexcept;
    engine::EventOutport& noteOutport() noexcept;
    /// Whether the last block left the outputs of the track sequencer, the lane and the clip sequencer empty (and the
    /// clip sequencer's state output without a change); while it does, a block that would change nothing is skipped.
    bool outputsQuiet() const noexcept { return mOutputsQuiet; }
    /// Whether the note lane's last block left its audio silent and its notes empty without running its players
    /// (NoteLaneSequencerChain::leftQuiet); it reads a field the lane writes only on change, on its outputs' line.
    bool noteLaneQuiet() const noexcept;
    TrackSequencerProcessor& trackSequencer() noexcept { return *mTrackSequencer; }
    TrackLaneSequencerProcessor& laneSequencer() noexcept { return *mLaneSequencer; }
    ClipSequencerProcessor& clipSequencer() noexcept { return *mClipSequencer; }
    NoteLaneSequencerChain& noteLane() noexcept { return *mNoteLane; }

private:
    std::unique_ptr<TrackSequencerProcessor> mTrackSequencer;
    std::unique_ptr<TrackLaneSequencerProcessor> mLaneSequencer;
    std::unique_ptr<ClipSequencerProcessor> mClipSequencer;
    std::unique_ptr<NoteLaneSequencerChain> mNoteLane;
    /// Model thread only.
    bool mNotePlayersMade = false;
    /// See outputsQuiet(); only processSequencers writes those outputs.
    bool mOutputsQuiet = false;
    /// The transport the three processors were last handed (processSequencers).
    const TransportBlockState* mTransport = nullptr;
};

} // namespace vnl::core
