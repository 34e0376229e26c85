/*
 * Scales a matched MIDI value by its largest possible value and posts the result to the control,
 * either as an absolute value or as the pressure of a press or release.
 */
#include "engine/slave/model/hardware/DirectMidiAdjustmentMappings.h"

namespace vnl::engine_configuration {

double normalizedControlValue(base::core::uint64 value, base::core::int64 maxValue) noexcept {
    // Both operands become doubles before dividing, so the fraction survives: 64 of 127 gives
    // about 0.504, and 127 of 127 exactly 1.0.
    return static_cast<double>(value) / static_cast<double>(static_cast<base::core::uint64>(maxValue));
}

void DirectMidiAbsoluteHardwareControlAdjustmentMapping::apply(base::core::uint64 value, base::core::int64 maxValue,
                                                               base::core::int64 timeNanos) noexcept {
    postToControl(HardwareControllerEventKind::AbsoluteValue, timeNanos, normalizedControlValue(value, maxValue));
}

void DirectMidiButtonPressedOrReleasedWithPressureMapping::apply(base::core::uint64 value, base::core::int64 maxValue,
                                                                 base::core::int64 timeNanos) noexcept {
    postToControl(getIsPress() ? HardwareControllerEventKind::Pressed : HardwareControllerEventKind::Released,
                  timeNanos, normalizedControlValue(value, maxValue));
}

} // namespace vnl::engine_configuration
