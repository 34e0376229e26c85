#pragma once

#include "base/core/SmartPtr.h"
#include "engine/core/midiserver/MidiEventExpression.h"
#include "engine/slave/model/hardware/MidiEventValueMatcher.h"
#include "schema/vantel_engine_configuration/SequencedMidiEventValueMatcherBase.h"
#include "schema/vantel_engine_configuration/SingleMidiEventValueMatcherBase.h"

namespace vnl::engine_configuration {

/// "single_midi_event_value_matcher": the event-matcher expression selects the message, the value expression
/// gives the value, of which the low "value_bit_count" bits are kept. A bit count outside 1-31 matches nothing.
class SingleMidiEventValueMatcher : public SingleMidiEventValueMatcherBase {
public:
    SingleMidiEventValueMatcher() = default;

    /// Compiles both expressions; unreadable data is logged and leaves the matcher matching nothing.
    void onRead(const solvane::core::ReadOptions& options) override;
    bool match(const engine::MidiEvent& event, base::core::uint64& value,
               base::core::int32& bitCount) noexcept override;

private:
    base::core::SmartPtr<engine::MidiEventExpression> mEventMatcher;
    base::core::SmartPtr<engine::MidiEventExpression> mValueExpression;
};

/// "sequenced_midi_event_value_matcher": a value in two messages (a 14-bit controller as two 7-bit ones). After
/// the first matcher matched, only the second is asked until it matches; then the two parts are joined.
class SequencedMidiEventValueMatcher : public SequencedMidiEventValueMatcherBase {
public:
    SequencedMidiEventValueMatcher() = default;

    bool match(const engine::MidiEvent& event, base::core::uint64& value,
               base::core::int32& bitCount) noexcept override;

    /// True while the first part is held.
    bool waitingForSecond() const { return mWaitingForSecond; }

private:
    bool mWaitingForSecond = false;
    base::core::uint32 mFirstValue = 0;
    base::core::int32 mFirstBitCount = 0;
};

} // namespace vnl::engine_configuration
