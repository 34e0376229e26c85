/*
 * Takes a control's value out of MIDI messages, either from one message or from two that are
 * joined. The sequenced matcher asks its two child matchers in turn and keeps the first part in
 * its own fields between calls, so its answer depends on the messages seen before.
 */
#include "engine/slave/model/hardware/MidiEventValueMatchers.h"

#include "engine/slave/model/hardware/DirectMidiEventMapping.h"

namespace vnl::engine_configuration {

using base::core::int32;
using base::core::uint32;
using base::core::uint64;

void SingleMidiEventValueMatcher::onRead(const solvane::core::ReadOptions& options) {
    // The base must read first, since both expressions are compiled from the attributes it fills
    // in.
    SingleMidiEventValueMatcherBase::onRead(options);
    mEventMatcher = compileMappingExpression(getEventMatcherExpressionData(), "event_matcher_expression_data");
    mValueExpression = compileMappingExpression(getValueExpressionData(), "value_expression_data");
}

bool SingleMidiEventValueMatcher::match(const engine::MidiEvent& event, uint64& value, int32& bitCount) noexcept {
    const int32 bits = getValueBitCount();
    if (mEventMatcher == nullptr || mValueExpression == nullptr || !isUsableValueBitCount(bits))
        return false;
    if (mEventMatcher->evaluate(event) == 0)
        return false;
    // The width check above keeps the shift below 32. With 7 bits the mask is 127, so a result of
    // 200 is cut to 72.
    const uint32 mask = (uint32{1} << bits) - 1;
    value = static_cast<uint32>(mValueExpression->evaluate(event)) & mask;
    bitCount = bits;
    return true;
}

bool SequencedMidiEventValueMatcher::match(const engine::MidiEvent& event, uint64& value, int32& bitCount) noexcept {
    uint64 part = 0;
    int32 partBits = 0;
    if (!mWaitingForSecond) {
        MidiEventValueMatcher* first = getFirstValueMatcher();
        if (first != nullptr && first->match(event, part, partBits) && isUsableValueBitCount(partBits)) {
            mFirstValue = static_cast<uint32>(part);
            mFirstBitCount = partBits;
            mWaitingForSecond = true;
        }
        // The first part alone never completes a value, so the answer is false even when it has
        // just been stored.
        return false;
    }
    MidiEventValueMatcher* second = getSecondValueMatcher();
    if (second == nullptr || !second->match(event, part, partBits) || !isUsableValueBitCount(partBits))
        return false;
    // The next message starts a new pair. With two 7-bit parts, 1 then 5, the result is 133 (1 *
    // 128 + 5) when the first message holds the high bits, otherwise 641 (5 * 128 + 1).
    mWaitingForSecond = false;
    // Each part is 1 to 31 bits wide, so neither shift reaches 32; a joined width above 31 is refused by the
    // mapping that asked.
    if (getAreMostSignificantBitInFirstEvent())
        value = static_cast<uint32>(mFirstValue << partBits) | static_cast<uint32>(part);
    else
        value = static_cast<uint32>(static_cast<uint32>(part) << mFirstBitCount) | mFirstValue;
    bitCount = mFirstBitCount + partBits;
    return true;
}

} // namespace vnl::engine_configuration
