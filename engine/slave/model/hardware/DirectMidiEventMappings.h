/*
 * Declares the mappings that post a fixed event when a message matches. The base class's
 * handleEvent evaluates the compiled expression and calls fire on a match, so each class only
 * supplies the event. Since fire receives just the time, nothing from the message can influence
 * what is posted.
 */
#pragma once

#include "engine/slave/model/hardware/DirectMidiEventMapping.h"
#include "schema/vantel_engine_configuration/DirectMidiButtonPressedOrReleasedMappingBase.h"
#include "schema/vantel_engine_configuration/DirectMidiHardwareControlTouchOrReleaseMappingBase.h"
#include "schema/vantel_engine_configuration/DirectMidiRelativeHardwareControlAdjustValueMappingBase.h"

namespace vnl::engine_configuration {

/// "direct_midi_button_pressed_or_released_mapping": Pressed ("is_press") or Released, pressure 1.
class DirectMidiButtonPressedOrReleasedMapping : public DirectMidiButtonPressedOrReleasedMappingBase {
public:
    DirectMidiButtonPressedOrReleasedMapping() = default;
    // Press and release need a mapping each, because one object posts only the kind its flag
    // selects.
    void fire(base::core::int64 timeNanos) noexcept override;
};

/// "direct_midi_hardware_control_touch_or_release_mapping": BeginTouch ("is_touch") or EndTouch.
class DirectMidiHardwareControlTouchOrReleaseMapping : public DirectMidiHardwareControlTouchOrReleaseMappingBase {
public:
    DirectMidiHardwareControlTouchOrReleaseMapping() = default;
    void fire(base::core::int64 timeNanos) noexcept override;
};

/// "direct_midi_relative_hardware_control_adjust_value_mapping": RelativeAdjustment by "adjustment".
class DirectMidiRelativeHardwareControlAdjustValueMapping
    : public DirectMidiRelativeHardwareControlAdjustValueMappingBase {
public:
    DirectMidiRelativeHardwareControlAdjustValueMapping() = default;
    // Posts once per matching message, so repeated messages each send the same step again.
    void fire(base::core::int64 timeNanos) noexcept override;
};

} // namespace vnl::engine_configuration
