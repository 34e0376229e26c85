/*
 * Declares the mappings that carry a value taken from the MIDI message itself, unlike those that
 * fire a fixed event. The shared handleEvent does the matching and calls apply with the raw value
 * and the maximum for its bit width, so these classes only choose the event kind and scale.
 */
#pragma once

#include "engine/slave/model/hardware/DirectMidiHardwareControlAdjustmentMapping.h"
#include "schema/vantel_engine_configuration/DirectMidiAbsoluteHardwareControlAdjustmentMappingBase.h"
#include "schema/vantel_engine_configuration/DirectMidiButtonPressedOrReleasedWithPressureMappingBase.h"

namespace vnl::engine_configuration {

/// "direct_midi_absolute_hardware_control_adjustment_mapping": AbsoluteValue value / maxValue.
class DirectMidiAbsoluteHardwareControlAdjustmentMapping
    : public DirectMidiAbsoluteHardwareControlAdjustmentMappingBase {
public:
    DirectMidiAbsoluteHardwareControlAdjustmentMapping() = default;
    void apply(base::core::uint64 value, base::core::int64 maxValue, base::core::int64 timeNanos) noexcept override;
};

/// "direct_midi_button_pressed_or_released_with_pressure_mapping": Pressed ("is_press") or Released with the
/// pressure value / maxValue.
class DirectMidiButtonPressedOrReleasedWithPressureMapping
    : public DirectMidiButtonPressedOrReleasedWithPressureMappingBase {
public:
    DirectMidiButtonPressedOrReleasedWithPressureMapping() = default;
    // The value does not decide between press and release: a mapping set to press posts Pressed
    // even when the value is 0.
    void apply(base::core::uint64 value, base::core::int64 maxValue, base::core::int64 timeNanos) noexcept override;
};

/// value / maxValue, both as unsigned numbers.
double normalizedControlValue(base::core::uint64 value, base::core::int64 maxValue) noexcept;

} // namespace vnl::engine_configuration
