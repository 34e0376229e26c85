#pragma once

#include "schema/vantel_engine_configuration/DirectMidiInputMappingsBase.h"

namespace vnl::engine_configuration {

/// The engine class of "direct_midi_input_mappings": the mappings of one MIDI input. An inserted mapping is
/// registered with the input named by "midi_input_id" (when it is open); a removed one, and every mapping when the
/// list itself goes, is unregistered. Mappings that arrive with the list when it is read are not registered.
class DirectMidiInputMappings : public DirectMidiInputMappingsBase {
public:
    DirectMidiInputMappings() = default;
    ~DirectMidiInputMappings() override;

    void insertMapping(DirectMidiInputMapping* item, base::core::int32 index) override;
    void removeMapping(DirectMidiInputMapping* item, base::core::int32 index, bool deleted) override;
};

} // namespace vnl::engine_configuration
