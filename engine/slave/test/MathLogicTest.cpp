// The math and logic atom processors: element-wise truth tables over every channel layout (scalar second operand
// included), comparisons with NaN, the not and select masks, unary functions and domain conversions.

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/logic/LogicAtoms.h"
#include "engine/slave/model/logic/LogicProcessors.h"
#include "engine/slave/model/math/MathAtoms.h"
#include "engine/slave/model/math/MathProcessors.h"
#include "engine/slave/model/atoms/SignalDomainConversion.h"
#include "engine/slave/test/DynamicsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace vnl::common_atoms {
namespace {

using engine::test::Signal;
using namespace vnl::common_atoms::test;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// As a float this mask is a NaN and does not equal even itself, so results holding it are compared
// through their bits.
const float kTrue = std::bit_cast<float>(0xFFFFFFFFu);

// The patterns repeat after 7 and 5 frames, so a pair of values recurs after 35, and each channel
// is shifted. A routine that mixes up frames or channels therefore gives a wrong number.
float valueA(int32 f, int32 c) { return 0.5f + 0.25f * static_cast<float>(f % 7) - 0.3f * static_cast<float>(c); }
// The smallest value is 1.25 - 0.5 = 0.75 and higher channels add to it, so the divide case has no
// zero divisor.
float valueB(int32 f, int32 c) { return 1.25f - 0.125f * static_cast<float>(f % 5) + 0.2f * static_cast<float>(c); }

// Pairs a processor factory with the scalar formula it must match. `make` returns a new object
// that the caller has to own.
struct TwoOpCase {
    const char* name;
    std::function<engine::Processor*(const engine::ProcessorConstructionRecord&)> make;
    std::function<float(float, float)> op;
    float tolerance; ///< relative
};

// Divide alone has a relative tolerance, 1.5 / 4096 or about 0.00037, because it works with an
// approximate reciprocal. For the others the small absolute margin in the checks is all there is.
std::vector<TwoOpCase> twoOpCases() {
    return {
        {"add", [](auto& r) { return new AddProcessor(r); }, [](float a, float b) { return a + b; }, 0.0f},
        {"subtract", [](auto& r) { return new SubtractProcessor(r); }, [](float a, float b) { return a - b; }, 0.0f},
        {"multiply", [](auto& r) { return new MultiplyProcessor(r); }, [](float a, float b) { return a * b; }, 0.0f},
        {"divide", [](auto& r) { return new DivideAtomProcessor(r); }, [](float a, float b) { return a / b; },
         1.5f / 4096.0f},
        {"max", [](auto& r) { return new MaxProcessor(r); }, [](float a, float b) { return std::max(a, b); }, 0.0f},
        {"min", [](auto& r) { return new MinProcessor(r); }, [](float a, float b) { return std::min(a, b); }, 0.0f},
    };
}

/// Output and second-input codes of the layouts every two-operand routine must cover.
struct Layout {
    int32 outputCode;
    int32 secondCode;
};
// The second code either equals the output code or is 0, a mono operand that is applied to all
// output channels. A new channel layout needs both forms here.
constexpr Layout kLayouts[] = {{0, 0}, {1, 1}, {1, 0}, {2, 2}, {2, 0}, {3, 3}, {3, 0}};

TEST(MathLogicTest, TwoOperandRoutinesComputeEveryChannelOfEveryLayout) {
    for (const TwoOpCase& op : twoOpCases()) {
        for (const Layout& layout : kLayouts) {
            const int32 channels = engine::channelCountOfCode(layout.outputCode);
            const int32 secondChannels = engine::channelCountOfCode(layout.secondCode);
            // The factory's raw pointer is owned at once, so a failing ASSERT that leaves the test
            // still frees the processor.
            std::unique_ptr<engine::Processor> processor(
                op.make(record({layout.outputCode, layout.secondCode}, {layout.outputCode})));
            Signal a(channels);
            Signal b(secondChannels);
            processor->connectInput(0, a.port());
            processor->connectInput(1, b.port());
            a.setFrames(kFrames, valueA);
            b.setFrames(kFrames, valueB);
            auto block = context();
            ASSERT_TRUE(run(*processor, block));
            const engine::AudioBuffer& result = out(*processor);
            // The inputs vary by frame, so a constant result would mean the per-frame routine had
            // not run.
            ASSERT_FALSE(result.isConstant());
            const std::string where = std::string(op.name) + " channels " + std::to_string(channels) + "/" +
                                      std::to_string(secondChannels);
            for (int32 f = 0; f < kFrames; ++f) {
                for (int32 c = 0; c < channels; ++c) {
                    // A scalar operand is read from channel 0 throughout. For add at frame 3,
                    // channel 1, a is 0.95 and the scalar b is 0.875, giving 1.825; a stereo b
                    // would be 1.075 and give 2.025.
                    const float expected = op.op(valueA(f, c), valueB(f, secondChannels == 1 ? 0 : c));
                    ASSERT_NEAR(result.sample(f, c), expected, std::fabs(expected) * op.tolerance + 1e-6f)
                        << where << " frame " << f << " channel " << c;
                }
            }
            // Both operands constant: the constant form of op on every channel.
            a.setConstant(0.25f);
            b.setConstant(0.5f);
            ASSERT_TRUE(run(*processor, block));
            ASSERT_TRUE(out(*processor).isConstant()) << where;
            for (int32 c = 0; c < channels; ++c) {
                // The exact quotient of 0.25 and 0.5 is 0.5, so the factor 0.5 turns divide's
                // relative tolerance into an absolute one. For the other operations that term is
                // zero.
                EXPECT_NEAR(out(*processor).sample(0, c), op.op(0.25f, 0.5f), 0.5f * op.tolerance + 1e-7f) << where;
            }
        }
    }
}

// A constant zero scalar decides the product by itself: the output is marked as constant silence
// although the first operand changes from frame to frame.
TEST(MathLogicTest, ScalarProductOfConstantSilenceIsConstantSilence) {
    MultiplyProcessor multiply(record({1, 0}, {1}));
    EXPECT_TRUE(multiply.secondInputIsScalar());
    Signal a(2);
    Signal scalar(1);
    multiply.connectInput(0, a.port());
    multiply.connectInput(1, scalar.port());
    a.setFrames(kFrames, valueA);
    scalar.setConstant(0.0f);
    auto block = context();
    run(multiply, block);
    EXPECT_TRUE(out(multiply).isConstantZero());
}

TEST(MathLogicTest, DivideUsesTheApproximateReciprocal) {
    DivideAtomProcessor divide(record({0, 0}, {0}));
    Signal a(1);
    Signal b(1);
    divide.connectInput(0, a.port());
    divide.connectInput(1, b.port());
    a.setConstant(1.0f);
    b.setConstant(3.0f);
    auto block = context();
    run(divide, block);
    // The error bound is relative, so it is scaled by the expected 1/3 to about 0.00012.
    EXPECT_NEAR(out(divide).sample(0, 0), 1.0f / 3.0f, 1.5f / 4096.0f / 3.0f);
    // Dividing by zero must give infinity. A Newton step added to sharpen the reciprocal would
    // multiply zero by infinity and turn this into NaN.
    b.setConstant(0.0f);
    run(divide, block);
    EXPECT_TRUE(std::isinf(out(divide).sample(0, 0)));
}

// Ordinals 0 to 4 are equal, greater, less, greater or equal, and less or equal; 5 to 9 are their
// negations in the same order. NaN makes the first five false and so the last five true: "not
// greater" (6) holds for NaN while "less or equal" (4) does not.
TEST(MathLogicTest, CompareTruthTableIncludingNaN) {
    struct Row {
        float a;
        float b;
        bool expected[10];
    };
    const Row rows[] = {
        {2.0f, 1.0f, {false, true, false, true, false, true, false, true, false, true}},
        {1.0f, 2.0f, {false, false, true, false, true, true, true, false, true, false}},
        {1.0f, 1.0f, {true, false, false, true, true, false, true, true, false, false}},
        {kNaN, 1.0f, {false, false, false, false, false, true, true, true, true, true}},
    };
    for (const Layout& layout : {Layout{0, 0}, Layout{1, 1}, Layout{1, 0}, Layout{3, 0}}) {
        const int32 channels = engine::channelCountOfCode(layout.outputCode);
        CompareProcessor compare(record({layout.outputCode, layout.secondCode}, {layout.outputCode}));
        Signal a(channels);
        Signal b(engine::channelCountOfCode(layout.secondCode));
        compare.connectInput(0, a.port());
        compare.connectInput(1, b.port());
        auto block = context();
        for (const Row& row : rows) {
            for (int32 ordinal = 0; ordinal < 10; ++ordinal) {
                std::unique_ptr<engine::Arguments> key(engine::Arguments::ofInt(ordinal));
                compare.setArguments(CompareProcessor::kComparisonKey, key.get());
                // The first operand holds one value but is written frame by frame while the second
                // is constant, so the mixed form is what runs here.
                a.setFrames(kFrames, [&](int32, int32) { return row.a; });
                b.setConstant(row.b);
                run(compare, block);
                // Reading the last frame shows that the routine reaches the end of the block.
                for (int32 c = 0; c < channels; ++c) {
                    // Both masks are checked bit for bit, because the true mask is a NaN and a
                    // float comparison with it would fail.
                    ASSERT_EQ(bits(out(compare).sample(kFrames - 1, c)), row.expected[ordinal] ? 0xFFFFFFFFu : 0u)
                        << row.a << " vs " << row.b << " ordinal " << ordinal << " channels " << channels;
                }
            }
        }
        // An ordinal outside the enumeration is refused; the comparison stays.
        std::unique_ptr<engine::Arguments> bad(engine::Arguments::ofInt(10));
        compare.setArguments(CompareProcessor::kComparisonKey, bad.get());
        // The loop above ended on ordinal 9, so 9 is the value that must survive the refused 10.
        EXPECT_EQ(compare.comparison(), 9);
    }
}

TEST(MathLogicTest, NotInvertsMasksAndTreatsNonZeroAsTrue) {
    NotAtomProcessor invert(record({1}, {1}));
    Signal input(2);
    invert.connectInput(0, input.port());
    auto block = context();
    // Truth goes by value, not by bits: -0.0 has its sign bit set and still counts as false, while
    // 1.0 and the all-ones mask count as true.
    const float values[] = {kTrue, 0.0f, -0.0f, 1.0f};
    const std::uint32_t expected[] = {0u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0u};
    input.setFrames(kFrames, [&](int32 f, int32) { return values[f % 4]; });
    run(invert, block);
    for (int32 f = 0; f < kFrames; ++f) {
        ASSERT_EQ(bits(out(invert).sample(f, 0)), expected[f % 4]) << f;
        ASSERT_EQ(bits(out(invert).sample(f, 1)), expected[f % 4]) << f;
    }
    // The constant form must give a constant as well, here the all-zero mask.
    input.setConstant(kTrue);
    run(invert, block);
    EXPECT_TRUE(out(invert).isConstantZero());
}

// The result is (input 0 and not condition) or (input 1 and condition), taken bit by bit. The
// condition is thus a mask and not a truth value, so 1.0 does not mean true here as it does for
// the not processor.
TEST(MathLogicTest, SelectTakesBitsWhereTheConditionHasThem) {
    SelectAtomProcessor select(record({0, 0, 0}, {0}));
    Signal clear(1);
    Signal set(1);
    Signal condition(1);
    select.connectInput(0, clear.port());
    select.connectInput(1, set.port());
    select.connectInput(2, condition.port());
    auto block = context();
    struct Row {
        float clear, set, condition;
        std::uint32_t expected;
    };
    // The third row works because 1.0 is 0x3F800000 and 2.0 is 0x40000000. In the last row the
    // condition is the sign bit alone, so 0.5 takes the sign of -2.0 and becomes -0.5.
    const Row rows[] = {
        {0.5f, 2.0f, kTrue, bits(2.0f)},
        {0.5f, 2.0f, 0.0f, bits(0.5f)},
        {0.0f, 2.0f, 1.0f, 0u},                       // 1.0 shares no bit with 2.0
        {0.5f, -2.0f, -0.0f, bits(0.5f) | 0x80000000u}, // only the sign bit from input 1
    };
    for (const Row& row : rows) {
        clear.setConstant(row.clear);
        set.setConstant(row.set);
        condition.setConstant(row.condition);
        run(select, block);
        EXPECT_TRUE(out(select).isConstant());
        // Compared as bits so that 0.0 and -0.0 count as different results.
        EXPECT_EQ(bits(out(select).sample(0, 0)), row.expected) << row.condition;
    }
}

TEST(MathLogicTest, UnaryFunctionsAndLimitRange) {
    struct Case {
        const char* name;
        std::function<engine::Processor*(const engine::ProcessorConstructionRecord&)> make;
        float input;
        float expected;
    };
    const Case cases[] = {
        {"abs", [](auto& r) { return new AbsProcessor(r); }, -0.75f, 0.75f},
        {"exp", [](auto& r) { return new ExponentialProcessor(r); }, 1.0f, std::exp(1.0f)},
        {"log", [](auto& r) { return new LogarithmProcessor(r); }, std::exp(2.0f), 2.0f},
        {"sine", [](auto& r) { return new SineProcessor(r); }, 0.5f, std::sin(0.5f)},
        {"tanh", [](auto& r) { return new TanhProcessor(r); }, 0.5f, std::tanh(0.5f)},
        {"reciprocal", [](auto& r) { return new ReciprocalProcessor(r); }, 4.0f, 0.25f},
    };
    for (const Case& test : cases) {
        std::unique_ptr<engine::Processor> processor(test.make(record({1}, {1})));
        Signal input(2);
        processor->connectInput(0, input.port());
        auto block = context();
        input.setFrames(kFrames, [&](int32, int32) { return test.input; });
        run(*processor, block);
        // The last frame of the second channel is read, so a routine that stops early or handles
        // one channel fails. The tolerance is relative: 0.001 of the expected value.
        EXPECT_NEAR(out(*processor).sample(kFrames - 1, 1), test.expected, 1e-3f * std::fabs(test.expected))
            << test.name;
        // The same input in constant form must keep the output constant, so that form is checked
        // apart from the per-frame one.
        input.setConstant(test.input);
        run(*processor, block);
        EXPECT_TRUE(out(*processor).isConstant()) << test.name;
    }
    // The bounds are mono under a stereo value, so one pair of limits serves both channels.
    LimitRangeProcessor limit(record({1, 0, 0}, {1}));
    Signal value(2);
    Signal low(1);
    Signal high(1);
    limit.connectInput(0, value.port());
    limit.connectInput(1, low.port());
    limit.connectInput(2, high.port());
    // The ramp starts at -3.2 in channel 0 and -2.2 in channel 1 and climbs 0.05 a frame, so the
    // channels meet the lower bound at different frames, 44 and 24.
    value.setFrames(kFrames, [](int32 f, int32 c) { return static_cast<float>(f - 64) * 0.05f + c; });
    low.setConstant(-1.0f);
    high.setConstant(1.0f);
    auto block = context();
    run(limit, block);
    for (int32 f = 0; f < kFrames; ++f) {
        for (int32 c = 0; c < 2; ++c) {
            // Limiting picks one of three values and rounds nothing, so equality is exact. The
            // expected value repeats the input formula term for term for that reason.
            ASSERT_EQ(out(limit).sample(f, c), std::clamp(static_cast<float>(f - 64) * 0.05f + c, -1.0f, 1.0f));
        }
    }
    low.setConstant(1.0f);
    high.setConstant(0.0f);
    run(limit, block);
    // The input is -61 × 0.05 + 1 = -2.05; raising it to the lower bound gives 1, then capping at
    // the upper bound gives 0. The expected value is written out because std::clamp is undefined
    // when its bounds are crossed.
    EXPECT_EQ(out(limit).sample(3, 1), 0.0f); // crossed bounds: the maximum wins
}

// Input 0 is added to the products of inputs 1 and 2 and of inputs 3 and 4: 1 + 2 × 3 + 0.5 × 4 =
// 9.
TEST(MathLogicTest, MultiplyAddSumsEveryPair) {
    MultiplyAddProcessor sum(record({1, 1, 1, 1, 1}, {1}));
    Signal inputs[5] = {Signal(2), Signal(2), Signal(2), Signal(2), Signal(2)};
    const float values[5] = {1.0f, 2.0f, 3.0f, 0.5f, 4.0f};
    for (uint32 i = 0; i < 5; ++i) {
        inputs[i].setConstant(values[i]);
        sum.connectInput(i, inputs[i].port());
    }
    auto block = context();
    run(sum, block);
    EXPECT_TRUE(out(sum).isConstantValue(1.0f + 2.0f * 3.0f + 0.5f * 4.0f));
    // One varying input is enough to end the constant form; the four constant ones still add 6 + 2
    // = 8, so frame 10 gives 18.
    inputs[0].setFrames(kFrames, [](int32 f, int32) { return static_cast<float>(f); });
    run(sum, block);
    EXPECT_EQ(out(sum).sample(10, 1), 10.0f + 8.0f);
}

TEST(MathLogicTest, DomainConversionsAgainstTheirFormulas) {
    struct Case {
        int32 from;
        int32 to;
        float input;
        float expected;
        float tolerance;
    };
    // Linear zero lands on a floor of -300 dB instead of minus infinity. Pitch 69 is 440 and
    // twelve steps double it, so 57 is 220. Log10 to decibel runs through the linear value: 1
    // becomes 10, which is 20 dB. The damping coefficient is about 0.999856, so close to 1 that
    // float rounding weighs heavily in the seconds, hence the wide 0.02.
    const Case cases[] = {
        {ordinal(NumericDomain::kDecibel), ordinal(NumericDomain::kLinear), -6.0206f, 0.5f, 1e-4f},
        {ordinal(NumericDomain::kLinear), ordinal(NumericDomain::kDecibel), 0.0f, -300.0f, 1e-2f},
        {ordinal(NumericDomain::kLinear), ordinal(NumericDomain::kDecibel), 1.0f, 0.0f, 1e-5f},
        {ordinal(NumericDomain::kPitch), ordinal(NumericDomain::kLinear), 69.0f, 440.0f, 0.01f},
        {ordinal(NumericDomain::kPitch), ordinal(NumericDomain::kLinear), 57.0f, 220.0f, 0.01f},
        {ordinal(NumericDomain::kLinear), ordinal(NumericDomain::kPitch), 440.0f, 69.0f, 1e-3f},
        {ordinal(NumericDomain::kPitchRelative), ordinal(NumericDomain::kLinear), 12.0f, 2.0f, 1e-4f},
        {ordinal(NumericDomain::kLog), ordinal(NumericDomain::kLinear), 1.0f, std::exp(1.0f), 1e-4f},
        {ordinal(NumericDomain::kLog10), ordinal(NumericDomain::kDecibel), 1.0f, 20.0f, 1e-3f},
        {ordinal(NumericDomain::kCubeRoot), ordinal(NumericDomain::kLinear), 2.0f, 8.0f, 1e-4f},
        {ordinal(NumericDomain::kLinear), ordinal(NumericDomain::kCubeRoot), 27.0f, 3.0f, 1e-4f},
        {ordinal(NumericDomain::kReciprocal), ordinal(NumericDomain::kLinear), 4.0f, 0.25f, 1e-4f},
        // A coefficient that falls by 60 dB in 48,000 frames is one second at 48 kHz, and back.
        {ordinal(NumericDomain::kDampCoefficient60), ordinal(NumericDomain::kLinear), std::pow(0.001f, 1.0f / 48000.0f), 1.0f, 2e-2f},
        {ordinal(NumericDomain::kLinear), ordinal(NumericDomain::kDampCoefficient60), 1.0f, std::pow(0.001f, 1.0f / 48000.0f), 1e-5f},
    };
    for (const Case& test : cases) {
        Signal source(1);
        std::unique_ptr<engine::AudioBuffer, engine::AudioBufferDeleter> destination(
            engine::AudioBuffer::create(kFrames, 1));
        source.setFrames(kFrames, [&](int32, int32) { return test.input; });
        // The sample rate matters to the damping rows, where a coefficient per frame stands for a
        // time in seconds.
        convertSignalDomain(test.from, test.to, *destination, source.buffer(), kFrames, 48000.0f);
        EXPECT_FALSE(destination->isConstant());
        EXPECT_NEAR(destination->sample(kFrames - 1, 0), test.expected, test.tolerance)
            << test.from << " -> " << test.to;
    }
    // Equal domains copy, the constant form included; the processor follows its keys.
    DomainConverterAtomProcessor converter(record({0}, {0}));
    Signal input(1);
    converter.connectInput(0, input.port());
    // No key has been set yet, so source and destination are still the same domain and the
    // constant passes through.
    input.setConstant(0.75f);
    auto block = context();
    run(converter, block);
    EXPECT_TRUE(out(converter).isConstantValue(0.75f));
    std::unique_ptr<engine::Arguments> decibel(engine::Arguments::ofInt(ordinal(NumericDomain::kDecibel)));
    // This changes the source alone. The destination keeps its default, linear, so -6.0206 dB
    // comes out as 0.5.
    converter.setArguments(DomainConverterAtomProcessor::kSourceDomainKey, decibel.get());
    input.setConstant(-6.0206f);
    run(converter, block);
    EXPECT_NEAR(out(converter).sample(0, 0), 0.5f, 1e-4f);
    std::unique_ptr<engine::Arguments> bad(engine::Arguments::ofInt(9));
    // 9 is not a valid domain, so the destination must stay as it was.
    converter.setArguments(DomainConverterAtomProcessor::kDestinationDomainKey, bad.get());
    EXPECT_EQ(converter.destinationDomain(), ordinal(NumericDomain::kLinear));
}

TEST(MathLogicTest, AtomsNameTheirProcessorsAndRefuseUnfitLayouts) {
    base::core::SmartPtr<AddAtom> add(new AddAtom());
    base::core::SmartPtr<NotAtom> invert(new NotAtom());
    // The class name is searched for within the type name, which may carry a namespace or other
    // decoration around it.
    EXPECT_NE(std::string(add->getProcessorCreator()->typeName()).find("AddProcessor"), std::string::npos);
    EXPECT_NE(std::string(invert->getProcessorCreator()->typeName()).find("NotAtomProcessor"), std::string::npos);
    // A stereo second input under a four-channel output would be read as wider than it is.
    EXPECT_THROW(AddProcessor(record({2, 1}, {2})), std::invalid_argument);
    // Select takes no mono condition under stereo inputs, unlike the scalar second operand of the
    // two-operand routines. The constructor throws, so no processor with such a layout comes to
    // exist.
    EXPECT_THROW(SelectAtomProcessor(record({1, 1, 0}, {1})), std::invalid_argument);
}

} // namespace
} // namespace vnl::common_atoms
