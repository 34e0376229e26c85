#pragma once

#include "engine/slave/model/hardware/DirectMidiHardwareControlAdjustmentMapping.h"
#include "schema/vantel_engine_configuration/DirectMidiRelativeHardwareControlAdjustmentMappingBase.h"

namespace vnl::engine_configuration {

/// The engine class of "direct_midi_relative_hardware_control_adjustment_mapping": an encoder value, decoded by
/// the subclass into signed steps, becomes a RelativeAdjustment of steps / "num_steps_for_one_rotation"
/// rotations. No event for 0 steps, nor for a rotation of 0 steps.
class DirectMidiRelativeHardwareControlAdjustmentMapping
    : public DirectMidiRelativeHardwareControlAdjustmentMappingBase {
public:
    DirectMidiRelativeHardwareControlAdjustmentMapping() = default;

    void apply(base::core::uint64 value, base::core::int64 maxValue, base::core::int64 timeNanos) noexcept override;
    /// The fraction of a rotation that `value` (of at most `maxValue`) stands for; 0 for none.
    double decode(base::core::uint64 value, base::core::int64 maxValue) const noexcept;

protected:
    /// The signed steps of `value`; `half` is (maxValue + 1) / 2.
    virtual base::core::int64 steps(base::core::int64 value, base::core::int64 maxValue,
                                    base::core::int64 half) const noexcept = 0;
};

} // namespace vnl::engine_configuration
