#pragma once

// The engine class of "note_clip_event": its fade records (38-byte records) reach the node whole (key 8).

#include "engine/slave/model/sequencer/ClipEvent.h"
#include "schema/vantel_core/NoteClipEventBase.h"

namespace vnl::core {

class NoteClipEvent : public NoteClipEventBase {
public:
    NoteClipEvent() = default;
    void setEngineClipFadeEvents(const std::vector<base::core::uint8>& value) override;
};

} // namespace vnl::core
