#pragma once

// A track's sequencers driven and read by a test that also sees the model's track and clip classes: the launch
// requests and readings the timing tests need, without the sequencer processors' headers (ClipLaunchProbe.cpp
// does the work).

#include "engine/slave/model/sequencer/SequencerEvents.h"

namespace engine {
class EventOutport;
}

namespace vnl::core {
class ClipEventNode;
class MatrixSlotNode;
class TrackSequencers;
} // namespace vnl::core

namespace vnl::core::test {

/// The track sequencer's modes.
enum class LauncherMode : int32 { kArrangement = 0, kLauncherClip = 1, kStopped = 2, kRecording = 3 };

/// Launch requests to a track's sequencers and what they show (see the top of this header).
class LaunchProbe {
public:
    explicit LaunchProbe(TrackSequencers& sequencers) noexcept : mSequencers(sequencers) {}

    /// Launches `clip` at its launch point; none stops the track.
    void launch(ClipEventNode* clip) noexcept;
    void launchFromBeatTime(ClipEventNode* clip, BeatTime beatTime, bool shouldQuantize) noexcept;
    void launchArrangement() noexcept;
    void recordIntoSlot(MatrixSlotNode* slot) noexcept;

    LauncherMode mode() const noexcept;
    bool hasPendingAction() const noexcept;
    ClipEventNode* currentClip() const noexcept;
    ClipEventNode* previousClip() const noexcept;
    MatrixSlotNode* recordingSlot() const noexcept;
    /// The clip the clip sequencer plays in `slot` (0 or 1).
    ClipEventNode* clipInSlot(int32 slot) const noexcept;
    /// The clip sequencer's arrangement position, and whether its last block left a playing arrangement at rest.
    BeatTime arrangementPosition() const noexcept;
    bool arrangementPlaysOnAtRest() const noexcept;

    /// The track sequencer's commands of the last block.
    const engine::EventOutport& commands() const noexcept;
    /// The clip sequencer's voice commands of the last block.
    const engine::EventOutport& voices() const noexcept;
    /// The clip sequencer's loop restarts of the last block.
    const engine::EventOutport& loops() const noexcept;
    /// Whether the clip sequencer plays audio (BoolEvent), a held value carried over into blocks without a change.
    const engine::EventOutport& audioPlaying() const noexcept;

private:
    TrackSequencers& mSequencers;
};

} // namespace vnl::core::test
