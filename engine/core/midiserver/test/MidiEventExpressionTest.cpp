/*
 * Checks the expression parser and evaluator together: codes are packed into bytes as they arrive
 * on the wire, parsed into a tree, and evaluated against one packed MIDI message. A table covers
 * results and arithmetic edge cases, and a second test covers input the parser must refuse.
 */
#include "engine/core/midiserver/MidiEventExpression.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace engine {
namespace {

std::vector<uint8> bytesOf(std::initializer_list<int32> codes) {
    std::vector<uint8> bytes;
    for (int32 code : codes) {
        uint8 le[4];
        std::memcpy(le, &code, 4); // the machine is little-endian, as the wire is
        bytes.insert(bytes.end(), le, le + 4);
    }
    return bytes;
}

int32 evaluate(std::initializer_list<int32> codes, int32 message) {
    return parseMidiEventExpression(bytesOf(codes))->evaluate(MidiEvent{0, message});
}

struct Case {
    const char* name;
    std::initializer_list<int32> codes;
    int32 message;
    int32 expected;
};

TEST(MidiEventExpressionTest, EvaluatesEveryKindOfNode) {
    // Codes stand in prefix order, operator before operands, and 21 takes the next code as a
    // literal. In the first case 0 joins two tests: 3 compares the status with 144 (0x90), and 7
    // checks that the velocity, 0x64 or 100, is above 0. Both hold, so the result is 1; with
    // velocity 0 the second fails.
    const Case cases[] = {
        {"note on with velocity", {0, 3, 23, 21, 144, 7, 25, 21, 0}, 0x640090, 1},
        {"note on without velocity", {0, 3, 23, 21, 144, 7, 25, 21, 0}, 0x000090, 0},
        {"event variable", {22}, 0x643C91, 0x913C64},
        {"channel of a system message", {26}, 0xF8, 0},
        {"channel", {26}, 0x9A, 10},
        {"data bytes keep 7 bits", {13, 24, 25}, 0xFFFF90, 0},
        {"shift by 33 shifts by 1", {17, 21, 3, 21, 33}, 0, 6},
        {"arithmetic shift right", {18, 21, -8, 21, 1}, 0, -4},
        {"or does not need its right side", {1, 21, 5, 15, 19, 20}, 0, 1},
        {"and of zero", {0, 20, 19}, 0, 0},
        {"not", {2, 20}, 0, 1},
        {"wrapping sum", {12, 21, INT_MAX, 19}, 0, INT_MIN},
        {"product keeps the low 32 bits", {14, 21, 65536, 21, 65536}, 0, 0},
        {"division truncates toward zero", {15, 21, -7, 21, 2}, 0, -3},
        {"remainder has the sign of the left side", {16, 21, -7, 21, 2}, 0, -1},
        {"division by zero", {15, 19, 20}, 0, 0},
        {"remainder by zero", {16, 19, 20}, 0, 0},
        {"smallest int divided by -1", {15, 21, INT_MIN, 21, -1}, 0, 0},
        {"smallest int remainder by -1", {16, 21, INT_MIN, 21, -1}, 0, 0},
        {"comparisons are signed", {5, 21, -1, 19}, 0, 1},
        {"bit operators", {11, 9, 21, 0xF0, 23, 21, 1}, 0x9C, 0x91},
    };
    for (const Case& c : cases)
        EXPECT_EQ(evaluate(c.codes, c.message), c.expected) << c.name;
}

TEST(MidiEventExpressionTest, RefusesInputItCannotRead) {
    EXPECT_THROW(evaluate({27}, 0), base::core::IOException);
    EXPECT_THROW(evaluate({-1}, 0), base::core::IOException);
    // The comparison has its left operand only, so the parser runs out of bytes while reading the
    // right one.
    EXPECT_THROW(evaluate({3, 23}, 0), base::core::EOSException);
    // kMaxDepth nested nots plus the constant 1 make a tree one level too deep.
    std::vector<int32> deep(MidiEventExpression::kMaxDepth, 2);
    deep.push_back(19);
    std::vector<uint8> bytes(deep.size() * 4);
    std::memcpy(bytes.data(), deep.data(), bytes.size());
    EXPECT_THROW(parseMidiEventExpression(bytes), base::core::IOException);
    // With one not fewer, the tree is exactly as deep as allowed and must parse.
    deep.erase(deep.begin());
    std::memcpy(bytes.data(), deep.data(), deep.size() * 4);
    // The buffer shrinks by four bytes, so no code from the longer sequence is left at its end.
    bytes.resize(deep.size() * 4);
    EXPECT_EQ(parseMidiEventExpression(bytes)->evaluate(MidiEvent{0, 0}), 0); // 63 nots of 1
}

} // namespace
} // namespace engine
