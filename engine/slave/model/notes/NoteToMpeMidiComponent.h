#pragma once

// The note-to-MPE component: note events in, MPE MIDI out (as wrapped MIDI note events) while its enable input is
// true; otherwise its notes pass unchanged.
//
// Notes
// - Inputs: 0 notes, 1 enable (bool parameter), 2 pitch-bend range in semitones (int parameter); output 0 notes.
// - The first switch to MPE and every change of the range send the configuration messages again; switching MPE
//   off only bypasses the converter.
// - A port query for an index other than 0-2 answers "no port" (code 29) instead of failing.

#include "base/core/Types.h"
#include "engine/core/port/Inport.h"
#include "engine/core/port/Outport.h"
#include "engine/slave/model/ComponentNode.h"
#include "engine/slave/model/notes/NoteToMidiConverter.h"
#include "schema/vantel_common_atoms/NoteToMpeMidiComponentBase.h"

namespace vnl::common_atoms {

/// The node of a NoteToMpeMidiComponent.
class alignas(64) NoteToMpeMidiComponentNode final : public vnl::core::ComponentNode {
public:
    /// Room of the note output, made once since the audio thread cannot grow it: a block's full chord on reused
    /// channels takes up to eight messages a note (the configuration, the channel's reset, the note).
    static constexpr uint32 kOutputCapacity = 1024;
    /// The code of a port index the node does not have.
    static constexpr int32 kNoPortCode = 29;

    /// A node bound to `component` (may be null in tests); throws std::bad_alloc.
    explicit NoteToMpeMidiComponentNode(vnl::core::Component* component);

    /// Index 0: the note output; null otherwise.
    engine::Outport* getOutport(uint32 index) override;
    /// 0 notes, 1 enable, 2 range; other indexes are ignored. Refreshes the callback.
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// The routine while the note input is connected; none otherwise.
    engine::ProcessCallback getProcessCallback() override;
    /// 3.
    int32 inportLayoutCount() override { return 3; }
    /// 1.
    int32 outportLayoutCount() override { return 1; }
    /// 12, 25 and 24 for inputs 0-2; 29 (no port) for any other index.
    int32 inportLayoutCode(int32 index) override;
    /// 12.
    int32 outportLayoutCode(int32 index) override;

    /// The converter (test access).
    const NoteToMidiConverter& converter() const noexcept { return mConverter; }

private:
    void process(engine::ProcessContext& context) noexcept;

    engine::EventOutport mNotesOut;
    engine::EventInport mNotesIn;
    engine::DiscreteParameterInport mEnable;
    engine::DiscreteParameterInport mRange;
    bool mMpe = false;
    NoteToMidiConverter mConverter;
};

/// "note_to_mpe_midi_component": a NoteToMpeMidiComponentNode.
class NoteToMpeMidiComponent : public NoteToMpeMidiComponentBase {
public:
    /// A new node; throws std::bad_alloc.
    vnl::core::EngineObjectNode* createNode() override;
};

} // namespace vnl::common_atoms
