#include "engine/slave/model/routing/NoteSources.h"

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/analysis/NoteLedAtom.h"
#include "engine/slave/model/midi/MidiComponents.h"
#include "engine/slave/model/routing/NoteSourceNodes.h"
#include "engine/slave/model/routing/RoutingSupport.h"

namespace vnl::core {

EngineObjectNode* ComputerKeyboardSource::createNode() {
    return new ComputerKeyboardSourceNode(this, getNoteLed());
}

EngineObjectNode* OnscreenKeyboardSource::createNode() {
    return new OnscreenKeyboardSourceNode(this, getNoteLed());
}

EngineObjectNode* OmniNoteSource::createNode() {
    return new OmniNoteSourceNode(this, getNoteLed());
}

EngineObjectNode* ControlScriptNoteSource::createNode() {
    return new ControlScriptNoteSourceNode(this, getControlSurfaceNoteInputId(), getIncludeInAllInputs(),
                                           getNoteLatch(), getArpeggiator(), getNoteLed());
}

void ControlScriptNoteSource::setIncludeInAllInputs(bool value) {
    if (value == getIncludeInAllInputs())
        return;
    ControlScriptNoteSourceBase::setIncludeInAllInputs(value);
    postToNode(this, ControlScriptNoteSourceNode::kIncludeInAllInputsKey, engine::Arguments::ofBool(value));
}

EngineObjectNode* DirectMidiNoteSource::createNode() {
    return new DirectMidiNoteSourceNode(this, getMidiDeviceName(), getMidiDeviceIndex());
}

EngineObjectNode* SelectableNoteSource::createNode() {
    return new SelectableNoteSourceNode(this, getMidiChannel(), getAbsoluteDelayForRecordingCompensation());
}

void SelectableNoteSource::setMidiChannel(base::core::int32 value) {
    if (value == getMidiChannel())
        return;
    SelectableNoteSourceBase::setMidiChannel(value);
    postToNode(this, SelectableNoteSourceNode::kChannelKey, engine::Arguments::ofInt(value));
}

void SelectableNoteSource::setAbsoluteDelayForRecordingCompensation(base::core::int32 value) {
    if (value == getAbsoluteDelayForRecordingCompensation())
        return;
    SelectableNoteSourceBase::setAbsoluteDelayForRecordingCompensation(value);
    postToNode(this, SelectableNoteSourceNode::kRecordingDelayKey, engine::Arguments::ofInt(value));
}

} // namespace vnl::core
