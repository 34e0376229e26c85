#pragma once

#include "engine/core/include/engine/event/Event.h"
#include "schema/vantel_engine_configuration/MidiEventValueMatcherBase.h"

namespace vnl::engine_configuration {

/// The engine class of "midi_event_value_matcher": recognises the messages that carry a control's value and takes
/// the value out of them. Called on the MIDI delivery thread; never allocates or throws.
class MidiEventValueMatcher : public MidiEventValueMatcherBase {
public:
    /// The widest value a matcher delivers: its maximum (2^bits - 1) must fit a positive int32.
    static constexpr base::core::int32 kMaxValueBits = 31;

    MidiEventValueMatcher() = default;

    /// True when `event` completes a value: `value` and its width `bitCount` (at least 1) are set.
    virtual bool match(const engine::MidiEvent& event, base::core::uint64& value,
                       base::core::int32& bitCount) noexcept = 0;
};

/// True for a value width a matcher or mapping can work with (1 to 31 bits).
constexpr bool isUsableValueBitCount(base::core::int32 bits) noexcept {
    return bits >= 1 && bits <= MidiEventValueMatcher::kMaxValueBits;
}

} // namespace vnl::engine_configuration
