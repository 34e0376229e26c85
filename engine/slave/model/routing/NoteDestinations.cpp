/*
 * Creates the graph node for each kind of note destination; the direct MIDI kind also passes its
 * device name and index, which the node's constructor uses to open the output.
 */
#include "engine/slave/model/routing/NoteDestinations.h"

#include "engine/slave/model/routing/NoteDestinationNodes.h"

namespace vnl::core {

EngineObjectNode* TrackNoteDestination::createNode() {
    return new NoteDestinationNode(this);
}

EngineObjectNode* EngineDeviceMidiNoteDestination::createNode() {
    return new EngineDeviceMidiNoteDestinationNode(this);
}

EngineObjectNode* DirectMidiNoteDestination::createNode() {
    return new DirectMidiNoteDestinationNode(this, getMidiDeviceName(), getMidiDeviceIndex());
}

} // namespace vnl::core
