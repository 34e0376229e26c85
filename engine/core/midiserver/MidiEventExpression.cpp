/*
 * Turns a byte stream into a tree of expression nodes and evaluates that tree against one MIDI
 * message. The reader works recursively, taking an operator before its operands, and the code it
 * reads decides which kind of node is built. Evaluation walks from the root without changing the
 * tree: variables take bytes from the message, literals return a stored number, and operators
 * combine their children's results, with truth expressed as 1 or 0. Malformed input is rejected
 * while reading, so evaluation needs no error path.
 */
#include "engine/core/midiserver/MidiEventExpression.h"

#include "base/core/Exception.h"
#include "base/core/MemoryStreams.h"
#include "base/core/StringBuilder.h"

#include <limits>

namespace engine {

namespace {

using base::core::SmartPtr;
using base::core::uint32;

int32 status(const MidiEvent& e) noexcept {
    return e.mMessage & 0xFF;
}

/// The operators over two values; the tree node for each wraps one of these.
enum class Op : int32 {
    // The positions are the codes in the stream, so inserting an entry renumbers those after it.
    // readTree() also relies on the order: whatever lies from Event onwards is a variable, and
    // what its switch does not handle before that takes two operands.
    And = 0, Or, Not, Equals, NotEquals, LessThan, LessThanEquals, GreaterThan, GreaterThanEquals, BitAnd, BitOr,
    BitXOr, Plus, Minus, Multiply, Divide, Remainder, ShiftLeft, ShiftRight,
    One, Zero, Literal, Event, Status, Data1, Data2, Channel,
};

int32 apply(Op op, int32 a, int32 b) noexcept {
    // Sums, differences, products and left shifts are done unsigned because signed overflow is
    // undefined; they wrap instead, so 2147483647 + 1 gives -2147483648.
    const auto ua = static_cast<uint32>(a);
    const auto ub = static_cast<uint32>(b);
    // This quotient would be 2147483648, one more than an int32 holds, which makes both / and %
    // undefined for the pair.
    const bool overflow = a == std::numeric_limits<int32>::min() && b == -1;
    switch (op) {
    case Op::Equals: return a == b;
    case Op::NotEquals: return a != b;
    case Op::LessThan: return a < b;
    case Op::LessThanEquals: return a <= b;
    case Op::GreaterThan: return a > b;
    case Op::GreaterThanEquals: return a >= b;
    case Op::BitAnd: return a & b;
    case Op::BitOr: return a | b;
    case Op::BitXOr: return a ^ b;
    case Op::Plus: return static_cast<int32>(ua + ub);
    case Op::Minus: return static_cast<int32>(ua - ub);
    case Op::Multiply: return static_cast<int32>(ua * ub);
    case Op::Divide: return b == 0 || overflow ? 0 : a / b;
    case Op::Remainder: return b == 0 || overflow ? 0 : a % b;
    case Op::ShiftLeft: return static_cast<int32>(ua << (ub & 31));
    // Shifts the signed value, so the sign is kept: -8 shifted by 1 gives -4, and a count of 33
    // acts as 1.
    case Op::ShiftRight: return a >> (b & 31);
    default: return 0;
    }
}

class BinaryExpression final : public MidiEventExpression {
public:
    BinaryExpression(Op op, SmartPtr<MidiEventExpression> left, SmartPtr<MidiEventExpression> right)
        : mOp(op), mLeft(std::move(left)), mRight(std::move(right)) {}

    int32 evaluate(const MidiEvent& event) const noexcept override {
        const int32 left = mLeft->evaluate(event);
        // The right side is evaluated just when the left has not settled the answer. The result is
        // a truth value, unlike the bitwise operators: 4 and 2 give 1 here but 0 with BitAnd.
        if (mOp == Op::And)
            return left != 0 && mRight->evaluate(event) != 0;
        if (mOp == Op::Or)
            return left != 0 || mRight->evaluate(event) != 0;
        return apply(mOp, left, mRight->evaluate(event));
    }

private:
    Op mOp;
    SmartPtr<MidiEventExpression> mLeft;
    SmartPtr<MidiEventExpression> mRight;
};

class NotExpression final : public MidiEventExpression {
public:
    explicit NotExpression(SmartPtr<MidiEventExpression> operand) : mOperand(std::move(operand)) {}
    int32 evaluate(const MidiEvent& event) const noexcept override { return mOperand->evaluate(event) == 0; }

private:
    SmartPtr<MidiEventExpression> mOperand;
};

class LiteralExpression final : public MidiEventExpression {
public:
    explicit LiteralExpression(int32 value) : mValue(value) {}
    int32 evaluate(const MidiEvent&) const noexcept override { return mValue; }

private:
    int32 mValue;
};

class VariableExpression final : public MidiEventExpression {
public:
    explicit VariableExpression(Op variable) : mVariable(variable) {}

    // The message holds the status in its lowest byte, then the two data bytes. For 0x643C91,
    // Status is 0x91, Data1 is 0x3C (60), Data2 is 0x64 (100), Channel is 1, and Event puts the
    // status on top as 0x913C64.
    int32 evaluate(const MidiEvent& event) const noexcept override {
        const int32 data1 = (event.mMessage >> 8) & 0xFF;
        const int32 data2 = (event.mMessage >> 16) & 0xFF;
        switch (mVariable) {
        case Op::Event: return status(event) << 16 | data1 << 8 | data2;
        case Op::Status: return status(event);
        case Op::Data1: return data1 & 0x7F;
        case Op::Data2: return data2 & 0x7F;
        // Channel: status bytes from 0xF0 up are system messages without a channel and give 0, the
        // same value as the first channel.
        default: return status(event) >= 0xF0 ? 0 : status(event) & 0x0F;
        }
    }

private:
    Op mVariable;
};

// The root has depth 1, so level 64 is accepted and level 65 throws before its code is read. As an
// example, the integers 3, 24, 21, 60 build "Data1 equals 60".
SmartPtr<MidiEventExpression> readTree(base::core::InputStream& input, int32 depth) {
    if (depth > MidiEventExpression::kMaxDepth)
        throw base::core::IOException("MIDI event expression nested too deep");
    const int32 code = input.readInt32();
    if (code < 0 || code >= MidiEventExpression::kCodeCount)
        throw base::core::IOException(
            base::core::StringBuilder().append("Invalid MIDI event Expression type ").append(code));
    const auto op = static_cast<Op>(code);
    switch (op) {
    case Op::Not: return SmartPtr<MidiEventExpression>(new NotExpression(readTree(input, depth + 1)));
    case Op::One: return SmartPtr<MidiEventExpression>(new LiteralExpression(1));
    case Op::Zero: return SmartPtr<MidiEventExpression>(new LiteralExpression(0));
    case Op::Literal: return SmartPtr<MidiEventExpression>(new LiteralExpression(input.readInt32()));
    default: break;
    }
    if (code >= static_cast<int32>(Op::Event))
        return SmartPtr<MidiEventExpression>(new VariableExpression(op));
    // Read in two statements because the order in which constructor arguments are evaluated is
    // unspecified; nested in the call, the operands could be swapped.
    SmartPtr<MidiEventExpression> left = readTree(input, depth + 1);
    SmartPtr<MidiEventExpression> right = readTree(input, depth + 1);
    return SmartPtr<MidiEventExpression>(new BinaryExpression(op, std::move(left), std::move(right)));
}

} // namespace

SmartPtr<MidiEventExpression> readMidiEventExpression(base::core::InputStream& input) {
    return readTree(input, 1);
}

SmartPtr<MidiEventExpression> parseMidiEventExpression(const std::vector<uint8>& bytes) {
    base::core::VectorInputStream input(&bytes, base::core::LittleEndian);
    return readMidiEventExpression(input);
}

} // namespace engine
