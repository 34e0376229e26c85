#pragma once

#include "engine/slave/model/hardware/DirectMidiRelativeHardwareControlAdjustmentMapping.h"
#include "schema/vantel_engine_configuration/DirectMidiRelativeHardwareControl2sComplementAdjustmentMappingBase.h"
#include "schema/vantel_engine_configuration/DirectMidiRelativeHardwareControlBinOffsetAdjustmentMappingBase.h"
#include "schema/vantel_engine_configuration/DirectMidiRelativeHardwareControlSignedBit2AdjustmentMappingBase.h"
#include "schema/vantel_engine_configuration/DirectMidiRelativeHardwareControlSignedBitAdjustmentMappingBase.h"

namespace vnl::engine_configuration {

/// Two's complement: above half the value counts down from max + 1 (7 bits: 1 is +1, 127 is -1).
class DirectMidiRelativeHardwareControl2sComplementAdjustmentMapping
    : public DirectMidiRelativeHardwareControl2sComplementAdjustmentMappingBase {
public:
    DirectMidiRelativeHardwareControl2sComplementAdjustmentMapping() = default;

protected:
    base::core::int64 steps(base::core::int64 value, base::core::int64 maxValue,
                            base::core::int64 half) const noexcept override;
};

/// Binary offset: half is 0 (7 bits: 63 is -1, 65 is +1).
class DirectMidiRelativeHardwareControlBinOffsetAdjustmentMapping
    : public DirectMidiRelativeHardwareControlBinOffsetAdjustmentMappingBase {
public:
    DirectMidiRelativeHardwareControlBinOffsetAdjustmentMapping() = default;

protected:
    base::core::int64 steps(base::core::int64 value, base::core::int64 maxValue,
                            base::core::int64 half) const noexcept override;
};

/// Signed bit: above half, value - half steps down (7 bits: 1 is +1, 65 is -1).
class DirectMidiRelativeHardwareControlSignedBitAdjustmentMapping
    : public DirectMidiRelativeHardwareControlSignedBitAdjustmentMappingBase {
public:
    DirectMidiRelativeHardwareControlSignedBitAdjustmentMapping() = default;

protected:
    base::core::int64 steps(base::core::int64 value, base::core::int64 maxValue,
                            base::core::int64 half) const noexcept override;
};

/// Signed bit, the other way round: above half, value - half steps up; else value steps down (65 is +1, 1 is -1).
class DirectMidiRelativeHardwareControlSignedBit2AdjustmentMapping
    : public DirectMidiRelativeHardwareControlSignedBit2AdjustmentMappingBase {
public:
    DirectMidiRelativeHardwareControlSignedBit2AdjustmentMapping() = default;

protected:
    base::core::int64 steps(base::core::int64 value, base::core::int64 maxValue,
                            base::core::int64 half) const noexcept override;
};

} // namespace vnl::engine_configuration
