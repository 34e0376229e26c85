#pragma once

// Aims: decides, block by block, which automation each of a track's lanes plays: the arrangement's own automation
// while the arrangement plays, and the clip automation of the clip that plays on the track. It reads the clip
// sequencer's voice commands and the track lane's commands, merged by time, writes start and stop commands into the
// lanes' clip layers, and then lets every lane play its block.
//
// Notes
// - The arrangement owns the absolute layer while it plays: clip starts then start only the relative layers, and a
//   layer that could not start with its clip (held by the arrangement, or a lane set up later) starts at the next
//   block start at which it is free, from the clip's current position.
// - The playing clip follows the clip sequencer's starts and stops per playback slot; it stays current until both
//   slots have stopped. Its position is the start's position inside the clip plus the beats played since.
// - A clip command and an arrangement command at the same time: the arrangement's goes first unless the clip's is
//   a stop.
// - Audio thread only; nothing is allocated.

#include "engine/core/core/MusicalTime.h"
#include "engine/slave/model/NodeChildContainer.h"
#include "engine/slave/model/sequencer/SequencerEvents.h"

#include <array>

namespace engine {
class EventBufferBase;
class ProcessContext;
} // namespace engine

namespace vnl::core {

class AutomationLaneNode;
class ClipEventNode;
class ClipContentTimelineNode;

/// The automation lanes processor of one track (see the top of this header).
class TrackAutomationLanesProcessor {
public:
    /// Runs one block: `clipCommands` (the clip sequencer's voice commands) and `arrangementCommands` (the track
    /// lane's commands) may be null; `lanes` holds AutomationLaneNodes.
    void process(engine::ProcessContext& context, const engine::EventBufferBase* clipCommands,
                 const engine::EventBufferBase* arrangementCommands, const NodeChildContainerBase& lanes) noexcept;
    /// Before `clip` goes away: it is no longer the playing clip.
    void forgetClip(const ClipEventNode* clip) noexcept;

    bool arrangementPlaying() const noexcept { return mArrangementPlaying; }
    ClipEventNode* playingClip() const noexcept { return mPlayingClip; }
    engine::BeatTime clipPosition() const noexcept { return mClipPosition; }

private:
    void applyClipCommand(const engine::ClipEvent& e, const NodeChildContainerBase& lanes) noexcept;
    void applyArrangementCommand(const engine::ClipEvent& e, const NodeChildContainerBase& lanes) noexcept;
    /// Starts, at frame 0, the clip layers that are free and not playing yet.
    void startFreeLayers(const NodeChildContainerBase& lanes) noexcept;

    engine::ProcessContext* mContext = nullptr;
    std::array<int32, 2> mPlayingCounts{};
    /// Borrowed; null when no clip plays.
    ClipEventNode* mPlayingClip = nullptr;
    bool mArrangementPlaying = false;
    engine::BeatTime mClipPosition = 0;
    /// This block's arrangement span and evaluate command.
    int32 mArrangementFrom = -1;
    int32 mArrangementTo = 0;
    int32 mEvaluateFrame = -1;
    engine::BeatTime mEvaluatePosition = 0;
};

} // namespace vnl::core
