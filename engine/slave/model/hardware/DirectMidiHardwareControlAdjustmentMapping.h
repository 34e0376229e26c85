#pragma once

#include "engine/slave/model/hardware/DirectMidiInputMapping.h"
#include "schema/vantel_engine_configuration/DirectMidiHardwareControlAdjustmentMappingBase.h"

namespace vnl::engine_configuration {

/// The engine class of "direct_midi_hardware_control_adjustment_mapping": the value matcher takes a value out of
/// the messages; the subclass turns it into its event. A value wider than 31 bits posts nothing.
class DirectMidiHardwareControlAdjustmentMapping : public DirectMidiHardwareControlAdjustmentMappingBase {
public:
    DirectMidiHardwareControlAdjustmentMapping() = default;

    bool handleEvent(const engine::MidiEvent& event, bool usedAsNoteInput,
                     base::core::int64 timeNanos) noexcept override;
    /// Posts the subclass's event for `value` of at most `maxValue`.
    virtual void apply(base::core::uint64 value, base::core::int64 maxValue, base::core::int64 timeNanos) noexcept = 0;
};

} // namespace vnl::engine_configuration
