/*
 * Divides the signed steps of an encoder value by the steps of one rotation and posts the quotient
 * when it is not 0.
 */
#include "engine/slave/model/hardware/DirectMidiRelativeHardwareControlAdjustmentMapping.h"

namespace vnl::engine_configuration {

using base::core::int64;

double DirectMidiRelativeHardwareControlAdjustmentMapping::decode(base::core::uint64 value,
                                                                  int64 maxValue) const noexcept {
    const base::core::int32 stepsPerRotation = getNumStepsForOneRotation();
    // Guards the division below; apply then gets 0.0 and posts nothing.
    if (stepsPerRotation == 0)
        return 0.0;
    // Values are at most 31 bits wide (the matcher's guard), so they fit int64 with their sign.
    const int64 half = static_cast<base::core::int32>((maxValue + 1) >> 1);
    // With maxValue 127, half is 64; a subclass that reads 127 as -1 yields -1 / 24, about -0.042,
    // for 24 steps per rotation.
    const int64 count = steps(static_cast<int64>(value), maxValue, half);
    return static_cast<double>(count) / static_cast<double>(stepsPerRotation);
}

void DirectMidiRelativeHardwareControlAdjustmentMapping::apply(base::core::uint64 value, int64 maxValue,
                                                               int64 timeNanos) noexcept {
    const double amount = decode(value, maxValue);
    if (amount != 0.0)
        postToControl(HardwareControllerEventKind::RelativeAdjustment, timeNanos, amount);
}

} // namespace vnl::engine_configuration
