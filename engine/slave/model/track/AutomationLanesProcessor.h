#pragma once

// Aims: decides, block by block, which automation each of a track's lanes plays: the arrangement's own automation
// while the arrangement plays, and the clip automation of the clip that plays on the track. It reads the clip
// sequencer's voice commands and the track lane's commands, merged by time, writes start and stop commands into the
// lanes' clip layers, and then lets every lane play its block. The track's processor serves the lanes of its track;
// the transport's serves the one lane of the transport's time signature, with the master track's commands.
//
// Notes
// - The arrangement owns the absolute layer while it plays: its start starts layer 0 of every lane on the lane's
//   arrangement timeline, its stop stops it, and an evaluation while it stands sets the value at the position.
//   Clip starts then start only the relative layers, and a layer that could not start with its clip (held by the
//   arrangement, or a lane set up later) starts at the next block start at which it is free, from the clip's
//   current position.
// - The playing clip follows the clip sequencer's starts and stops per playback slot; it stays current until both
//   slots have stopped. Its position is the start's position inside the clip plus the beats played since. A clip
//   is held only while a slot plays it: once its last slot stops, the clip may go away, so the playing clip becomes
//   the one the other slot still plays.
// - A clip command and an arrangement command at the same time: the arrangement's goes first unless the clip's is
//   a stop.
// - A time-signature lane belongs to the transport's processor wherever the lane lives: the track's passes over it.
// - Audio thread only; nothing is allocated.

#include "engine/core/core/MusicalTime.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/slave/model/NodeChildContainer.h"
#include "engine/slave/model/sequencer/SequencerEvents.h"
#include "engine/slave/model/sequencer/SequencerIdling.h"

#include <array>

namespace engine {
class EventBufferBase;
} // namespace engine

namespace vnl::core {

class AutomationLaneNode;
class ClipEventNode;
class ClipContentTimelineNode;

/// The lanes a processor serves in a block: AutomationLaneNodes.
struct AutomationLaneList {
    EngineObjectNode* const* mBegin = nullptr;
    EngineObjectNode* const* mEnd = nullptr;
    /// True for the transport's list: only its time-signature lanes are served; false: all others.
    bool mTimeSignature = false;
};

/// What the track's and the transport's processors share (see the top of this header).
class AutomationLanesProcessor {
public:
    /// Before `clip` goes away: it is no longer the playing clip.
    void forgetClip(const ClipEventNode* clip) noexcept;

    bool arrangementPlaying() const noexcept { return mArrangementPlaying; }
    ClipEventNode* playingClip() const noexcept { return mPlayingClip; }
    engine::BeatTime clipPosition() const noexcept { return mClipPosition; }

protected:
    /// Runs one block: `clipCommands` (the clip sequencer's voice commands) and `arrangementCommands` (the track
    /// lane's commands) may be null.
    void processLanes(engine::ProcessContext& context, const engine::EventBufferBase* clipCommands,
                      const engine::EventBufferBase* arrangementCommands, const AutomationLaneList& lanes) noexcept;
    /// A block with no lane to serve and no command to follow: only the playing clip moves on.
    void restBlock(const engine::ProcessContext& context) noexcept {
        if (mPlayingClip != nullptr)
            mClipPosition += context.mBlockSpan;
    }

private:
    /// Calls `f` with every lane of this block's list that the processor serves.
    template <typename F> void forEachLane(F&& f) const;
    void applyClipCommand(const engine::ClipEvent& e) noexcept;
    void applyArrangementCommand(const engine::ClipEvent& e) noexcept;
    /// Starts, at frame 0, layer 0 of the lanes with a new chain or timeline while the arrangement plays.
    void startPendingArrangements() noexcept;
    /// Starts, at frame 0, the clip layers that are free and not playing yet.
    void startFreeLayers() noexcept;

    // What the resting block reads comes first, so that an owner can put it on a line it reads anyway.
    /// Borrowed; null when no clip plays.
    ClipEventNode* mPlayingClip = nullptr;
    engine::BeatTime mClipPosition = 0;
    engine::ProcessContext* mContext = nullptr;
    const AutomationLaneList* mLanes = nullptr;
    std::array<int32, 2> mPlayingCounts{};
    /// The clip each playback slot plays (borrowed), from its start to its stop.
    std::array<ClipEventNode*, 2> mSlotClips{};
    bool mArrangementPlaying = false;
};

/// The automation lanes processor of one track.
class TrackAutomationLanesProcessor : public AutomationLanesProcessor {
public:
    /// Runs one block (see processLanes); `lanes` holds AutomationLaneNodes. Inline: most tracks have no lane, and
    /// while their sequencers rest they hand no commands (null), so the block is the rest step alone.
    void process(engine::ProcessContext& context, const engine::EventBufferBase* clipCommands,
                 const engine::EventBufferBase* arrangementCommands, const NodeChildContainerBase& lanes) noexcept {
        if (lanes.empty() && clipCommands == nullptr && arrangementCommands == nullptr && sequencerIdlingEnabled()) {
            restBlock(context);
            return;
        }
        processList(context, clipCommands, arrangementCommands, lanes);
    }

private:
    void processList(engine::ProcessContext& context, const engine::EventBufferBase* clipCommands,
                     const engine::EventBufferBase* arrangementCommands, const NodeChildContainerBase& lanes) noexcept;
};

/// The automation lanes processor of the transport: one lane, the one that drives the time signature.
class TransportAutomationLanesProcessor : public AutomationLanesProcessor {
public:
    /// The lane (borrowed), or null.
    void setLane(AutomationLaneNode* lane) noexcept { mLane = lane; }
    AutomationLaneNode* lane() const noexcept { return mLane; }
    /// Runs one block with the master track's commands (either may be null); without a lane only the commands'
    /// bookkeeping runs.
    void process(engine::ProcessContext& context, const engine::EventBufferBase* clipCommands,
                 const engine::EventBufferBase* arrangementCommands) noexcept;

private:
    AutomationLaneNode* mLane = nullptr;
    /// mLane as this block's list.
    EngineObjectNode* mList = nullptr;
};

} // namespace vnl::core
