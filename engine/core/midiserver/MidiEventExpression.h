#pragma once

// Aims: the small expression language over one MIDI event that the application writes: it decides whether a
// message matches a mapping and extracts values from it. A tree arrives in prefix form (an int32 code, then its
// operands) and is read into MidiEventExpression nodes that evaluate to an int32.
//
// Notes:
// - Codes 0-18 are the operators (two operands, 2 "not" one), 19-21 literals (1, 0, an int32 that follows),
//   22-26 the variables of the event's message; the time is not visible. The table of codes lives in the source.
// - Input comes from the application: an unknown code is an IOException, trees nest at most kMaxDepth levels, and
//   evaluation never fails (division and remainder by 0, and INT_MIN / -1, give 0; shifts use the low 5 bits).
// - Integers are read in the stream's byte order (little-endian on the MIDI service connection and in the model's
//   expression byte arrays).

#include "base/core/InputStream.h"
#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "engine/core/include/engine/event/Event.h"

#include <vector>

namespace engine {

/// One node of an expression tree; nodes are shared through counted references, a parent holding its children.
class MidiEventExpression : public base::core::Object {
public:
    /// The deepest nesting read: deeper input is refused before the reader's stack is at risk.
    static constexpr int32 kMaxDepth = 64;
    /// The number of codes (0 to kCodeCount - 1).
    static constexpr int32 kCodeCount = 27;

    /// The node's value for `event`.
    virtual int32 evaluate(const MidiEvent& event) const noexcept = 0;
};

/// Reads one complete tree; IOException for an unknown code or a tree deeper than kMaxDepth, EOSException when
/// the stream ends inside it.
base::core::SmartPtr<MidiEventExpression> readMidiEventExpression(base::core::InputStream& input);
/// The same over little-endian bytes; bytes after the tree are ignored.
base::core::SmartPtr<MidiEventExpression> parseMidiEventExpression(const std::vector<uint8>& bytes);

} // namespace engine
