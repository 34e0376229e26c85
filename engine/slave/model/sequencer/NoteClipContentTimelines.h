#pragma once

// The engine classes of audio and instrument clip contents: their nodes; audio clips add the loop fade time.

#include "engine/slave/model/sequencer/NoteClipContentTimeline.h"
#include "schema/vantel_core/AudioNoteClipContentTimelineBase.h"
#include "schema/vantel_core/InstrumentNoteClipContentTimelineBase.h"

namespace vnl::core {

class AudioNoteClipContentTimeline : public AudioNoteClipContentTimelineBase {
public:
    AudioNoteClipContentTimeline() = default;
    EngineObjectNode* createNode() override;
    void setLoopFadeTime(double value) override;
};

class InstrumentNoteClipContentTimeline : public InstrumentNoteClipContentTimelineBase {
public:
    InstrumentNoteClipContentTimeline() = default;
    EngineObjectNode* createNode() override;
};

} // namespace vnl::core
