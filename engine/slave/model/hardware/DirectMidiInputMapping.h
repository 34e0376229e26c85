#pragma once

// Aims: a direct MIDI mapping turns the messages of one MIDI input that it recognises into events of one hardware
// control, on the thread that delivers the input, so the project moves in the same block and the application
// learns what the hardware did. The event mappings match whole messages with an expression; the adjustment
// mappings take a value out of one or two messages with a value matcher.
//
// Notes:
// - A mapping is registered with its input by the DirectMidiInputMappings that it is inserted into; it records
//   where, so that its removal unlinks exactly that entry (also from an input that was closed since) before the
//   reference held for the input goes.
// - Everything the input calls (process, handleEvent, fire, apply, decode, match) runs under the input's processor
//   lock inside the MIDI message lock, and neither allocates nor throws.

#include "engine/core/midiserver/MidiDevices.h"
#include "engine/slave/model/hardware/HardwareControllerEvent.h"
#include "schema/vantel_engine_configuration/DirectMidiInputMappingBase.h"

namespace vnl::engine_configuration {

/// The engine class of "direct_midi_input_mapping"; see the notes at the top of this header.
class DirectMidiInputMapping : public DirectMidiInputMappingBase, public engine::MidiSystem::MidiEventProcessor {
public:
    DirectMidiInputMapping() = default;
    ~DirectMidiInputMapping() override;

    /// False at once for a message also used as note input unless the mapping applies to those; else handleEvent.
    bool process(const engine::MidiEvent& event, bool usedAsNoteInput, base::core::int64 timeNanos) noexcept override;
    /// True when the mapping used the message (and posted its event).
    virtual bool handleEvent(const engine::MidiEvent& event, bool usedAsNoteInput,
                             base::core::int64 timeNanos) noexcept = 0;

    /// Takes the input's reference and, when input `inputIndex` exists and is open, appends this mapping to its
    /// identified-controls list (control kind not 0) or its indexed-controls list.
    void registerWithInput(base::core::int32 inputIndex);
    /// Unlinks the mapping from the input it was appended to and releases the input's reference (when taken).
    void unregisterFromInput();
    /// The input the mapping is linked into, or null.
    engine::MidiSystem::MidiInput* registeredInput() const { return mInput; }

protected:
    /// Posts an event of the mapped control to both rings; nothing without a control.
    void postToControl(HardwareControllerEventKind kind, base::core::int64 timeNanos, double value) const noexcept;
    /// The kind byte of the mapped control's "control_id" (0 without a control).
    base::core::uint8 mappedControlKind() const noexcept;

private:
    engine::MidiSystem::MidiInput* mInput = nullptr;
    bool mIdentified = false;
    bool mHeldForInput = false;
};

} // namespace vnl::engine_configuration
