#pragma once

// Aims: the engine classes of the note destinations: each builds its node (NoteDestinationNodes.h); the source
// list is kept by DestinationIoBus. A device MIDI destination ("device_midi_note_destination") only mirrors its
// engine-side counterpart and builds no node.

#include "schema/vantel_core/DirectMidiNoteDestinationBase.h"
#include "schema/vantel_core/EngineDeviceMidiNoteDestinationBase.h"
#include "schema/vantel_core/TrackNoteDestinationBase.h"

namespace vnl::core {

/// "track_note_destination": the track's note input.
class TrackNoteDestination : public TrackNoteDestinationBase {
public:
    EngineObjectNode* createNode() override;
};

/// "engine_device_midi_note_destination": a device's MIDI note input.
class EngineDeviceMidiNoteDestination : public EngineDeviceMidiNoteDestinationBase {
public:
    EngineObjectNode* createNode() override;
};

/// "direct_midi_note_destination": a MIDI output port.
class DirectMidiNoteDestination : public DirectMidiNoteDestinationBase {
public:
    EngineObjectNode* createNode() override;
};

} // namespace vnl::core
