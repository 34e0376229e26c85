#pragma once

// Aims: the engine classes of the note sources. Each builds its node (NoteSourceNodes.h) from its members; the
// few members that change afterwards reach the node as keyed records.
//
// Notes
// - "control_surface_note_input_id", "midi_device_name" and "midi_device_index" are read once, when the node is
//   built: a different input is a new object.
// - A control-script node takes "include_in_all_inputs" from the model when it is built (the attribute defaults
//   to true), so a script that starts excluded stays excluded.
// - The selectable kinds (track, device, device chain outputs) share SelectableNoteSource's node.

#include "schema/vantel_core/ComputerKeyboardSourceBase.h"
#include "schema/vantel_core/ControlScriptNoteSourceBase.h"
#include "schema/vantel_core/DirectMidiNoteSourceBase.h"
#include "schema/vantel_core/OmniNoteSourceBase.h"
#include "schema/vantel_core/OnscreenKeyboardSourceBase.h"
#include "schema/vantel_core/SelectableNoteSourceBase.h"

namespace vnl::core {

/// "computer_keyboard_source".
class ComputerKeyboardSource : public ComputerKeyboardSourceBase {
public:
    EngineObjectNode* createNode() override;
};

/// "onscreen_keyboard_source".
class OnscreenKeyboardSource : public OnscreenKeyboardSourceBase {
public:
    EngineObjectNode* createNode() override;
};

/// "omni_note_source": the merge of every live input.
class OmniNoteSource : public OmniNoteSourceBase {
public:
    EngineObjectNode* createNode() override;
};

/// "control_script_note_source".
class ControlScriptNoteSource : public ControlScriptNoteSourceBase {
public:
    EngineObjectNode* createNode() override;
    void setIncludeInAllInputs(bool value) override;
};

/// "direct_midi_note_source".
class DirectMidiNoteSource : public DirectMidiNoteSourceBase {
public:
    EngineObjectNode* createNode() override;
};

/// "selectable_note_source" and its kinds.
class SelectableNoteSource : public SelectableNoteSourceBase {
public:
    EngineObjectNode* createNode() override;
    void setMidiChannel(base::core::int32 value) override;
    void setAbsoluteDelayForRecordingCompensation(base::core::int32 value) override;
};

} // namespace vnl::core
