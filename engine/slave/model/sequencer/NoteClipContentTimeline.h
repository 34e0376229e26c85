#pragma once

// The engine class of "note_clip_content_timeline": the packed playback records, resolved on the model thread and
// handed to the node whole (key 2).
//
// Notes
// - Kind-3 records name a sample reference and an onset timeline by lookup id; the engine writes the media item and
//   the onset timeline's node into them. The record vector holds a media handle per item and a reference to each
//   onset timeline, so nothing a record points at goes away while the records live.

#include "engine/slave/model/sequencer/ClipContentTimeline.h"
#include "engine/slave/model/sequencer/ClipTimelineNodes.h"
#include "schema/vantel_core/NoteClipContentTimelineBase.h"

namespace vnl::core {

class NoteClipContentTimeline : public NoteClipContentTimelineBase {
public:
    NoteClipContentTimeline() = default;
    void setEnginePlaybackEvents(const std::vector<base::core::uint8>& value) override;
    /// The records of "engine_playback_events" with their kind-3 fields resolved.
    std::unique_ptr<PlaybackRecords> resolveRecords();

protected:
    /// Gives a new node its records and helper.
    void completeNoteNode(NoteClipContentTimelineNode& node);
};

} // namespace vnl::core
