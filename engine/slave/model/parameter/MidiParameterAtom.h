#pragma once

// The engine class of "midi_parameter_atom": a parameter whose automation is sent as MIDI messages. It has no
// value of its own: its value comes from automation only.

#include "schema/vantel_core/MidiParameterAtomBase.h"

namespace vnl::core {

/// "midi_parameter_atom".
class MidiParameterAtom : public MidiParameterAtomBase {
public:
    /// A MidiParameterAtomNode.
    EngineObjectNode* createNode() override;
    /// The creator of MidiParameterAtomProcessor.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// Stores, then posts key 23 with the ordinal.
    void setMidiValueType(MidiParameterType* value) override;
    /// Stores, then posts key 22.
    void setMidiChannel(int32 value) override;
    /// Stores, then posts key 24.
    void setTypeParameter(int32 value) override;
};

} // namespace vnl::core
