/*
 * Four ways to turn an encoder's raw value into signed steps, called by decode with half as the
 * middle of the range.
 */
#include "engine/slave/model/hardware/DirectMidiRelativeAdjustmentMappings.h"

namespace vnl::engine_configuration {

using base::core::int64;

int64 DirectMidiRelativeHardwareControl2sComplementAdjustmentMapping::steps(int64 value, int64 maxValue,
                                                                            int64 half) const noexcept {
    // For 7 bits half is 64: 64 stays +64, while 65 gives 65 - 127 - 1 = -63.
    return value > half ? value - maxValue - 1 : value;
}

int64 DirectMidiRelativeHardwareControlBinOffsetAdjustmentMapping::steps(int64 value, int64,
                                                                         int64 half) const noexcept {
    // With half 64, 0 gives -64 and 127 gives +63.
    return value - half;
}

int64 DirectMidiRelativeHardwareControlSignedBitAdjustmentMapping::steps(int64 value, int64,
                                                                         int64 half) const noexcept {
    // With half 64, 64 itself still counts as +64 and 127 gives -63.
    return value > half ? -(value - half) : value;
}

int64 DirectMidiRelativeHardwareControlSignedBit2AdjustmentMapping::steps(int64 value, int64,
                                                                          int64 half) const noexcept {
    // With half 64, 64 itself gives -64 and 127 gives +63.
    return value > half ? value - half : -value;
}

} // namespace vnl::engine_configuration
