#pragma once

// What the track sequencer needs of its track: the launcher's follow-action slot choices, node messages, launcher
// events and the launcher status. Kept apart from the sequencer so the track's own code can implement it without
// the sequencer records (whose clip command shares its name with the model's clip class).

#include "engine/core/core/MusicalTime.h"

namespace vnl::core {

using base::core::int32;
using engine::BeatTime;

class ClipEventNode;

/// What the track sequencer needs of its track.
class TrackSequencerHost {
public:
    /// The launcher status the track's feedback shows.
    struct LauncherStatus {
        int32 mState = 0;
        BeatTime mStart = 0;
        int32 mCounter = 0;
        bool mFollowPending = false;
        BeatTime mRemaining = 0;
        friend bool operator==(const LauncherStatus&, const LauncherStatus&) noexcept = default;
    };

    virtual ~TrackSequencerHost() = default;
    /// Node message 22 (`clip` queued, may be null), 23 (stop queued), 24 (return queued) or 25 (action applied).
    virtual void postSequencerMessage(int32 message, ClipEventNode* clip) noexcept = 0;
    /// A launcher event: 4 a clip started (null: stopped), 5 recording into a slot started, 8 back to arrangement.
    virtual void pushLauncherEvent(int32 code, ClipEventNode* clip) noexcept = 0;
    /// The clip a follow action of `code` (2 to 20) plays after `current`; null: none (the track stops).
    virtual ClipEventNode* followTarget(int32 code, ClipEventNode* /*current*/, ClipEventNode* previous) noexcept {
        return code == 2 ? previous : nullptr;
    }
    /// The status after a block; publishing the one published last changes nothing, so an idle sequencer may
    /// leave it out.
    virtual void publishLauncherStatus(const LauncherStatus& status) noexcept { (void)status; }
    /// `clip` was launched at the grid tick of `time` (24.8 frames), `position`, bar `bar` and tick `tick`.
    virtual void clipLaunchedOnGrid(ClipEventNode& clip, int32 time, BeatTime position, int32 bar,
                                    int32 tick) noexcept {
        (void)clip, (void)time, (void)position, (void)bar, (void)tick;
    }
};

} // namespace vnl::core
