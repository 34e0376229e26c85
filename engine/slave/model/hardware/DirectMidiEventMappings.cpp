/*
 * Each fire posts one event whose kind and amount come from the mapping's stored settings; the
 * message only triggers it.
 */
#include "engine/slave/model/hardware/DirectMidiEventMappings.h"

namespace vnl::engine_configuration {

void DirectMidiButtonPressedOrReleasedMapping::fire(base::core::int64 timeNanos) noexcept {
    postToControl(getIsPress() ? HardwareControllerEventKind::Pressed : HardwareControllerEventKind::Released,
                  timeNanos, 1.0);
}

void DirectMidiHardwareControlTouchOrReleaseMapping::fire(base::core::int64 timeNanos) noexcept {
    postToControl(getIsTouch() ? HardwareControllerEventKind::BeginTouch : HardwareControllerEventKind::EndTouch,
                  timeNanos, 0.0);
}

void DirectMidiRelativeHardwareControlAdjustValueMapping::fire(base::core::int64 timeNanos) noexcept {
    // The adjustment is passed on unscaled, so its sign and size reach the control as stored:
    // -0.25 is posted as -0.25.
    postToControl(HardwareControllerEventKind::RelativeAdjustment, timeNanos, getAdjustment());
}

} // namespace vnl::engine_configuration
