/*
 * Gets a value and its bit width from the mapping's matcher and passes both on to the subclass's
 * apply; without a matcher, a match or a usable width, the message counts as not handled.
 */
#include "engine/slave/model/hardware/DirectMidiHardwareControlAdjustmentMapping.h"

#include "engine/slave/model/hardware/MidiEventValueMatcher.h"

namespace vnl::engine_configuration {

bool DirectMidiHardwareControlAdjustmentMapping::handleEvent(const engine::MidiEvent& event, bool,
                                                             base::core::int64 timeNanos) noexcept {
    MidiEventValueMatcher* matcher = getMidiEventValueMatcher();
    base::core::uint64 value = 0;
    base::core::int32 bitCount = 0;
    if (matcher == nullptr || !matcher->match(event, value, bitCount))
        return false;
    if (!isUsableValueBitCount(bitCount))
        return false;
    // The largest number the width can hold: 7 bits give 127, 14 bits give 16383.
    const base::core::int64 maxValue = static_cast<base::core::int32>((base::core::uint32{1} << bitCount) - 1);
    apply(value, maxValue, timeNanos);
    return true;
}

} // namespace vnl::engine_configuration
