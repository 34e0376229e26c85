#pragma once

// The engine classes of the two note clips: their nodes, and the audio clip's fade-in, which moves its playback
// start earlier when negative.

#include "engine/slave/model/sequencer/NoteClipEvent.h"
#include "schema/vantel_core/AudioNoteClipEventBase.h"
#include "schema/vantel_core/InstrumentNoteClipEventBase.h"

namespace vnl::core {

class AudioNoteClipEvent : public AudioNoteClipEventBase {
public:
    AudioNoteClipEvent() = default;
    EngineObjectNode* createNode() override;
    void setFadeInTime(double value) override;
};

class InstrumentNoteClipEvent : public InstrumentNoteClipEventBase {
public:
    InstrumentNoteClipEvent() = default;
    EngineObjectNode* createNode() override;
};

} // namespace vnl::core
