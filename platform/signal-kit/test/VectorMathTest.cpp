/*
 * Measures the vector math kernels against the double-precision C library. A table pairs each
 * kernel with its reference function and input ranges, and the parameterized fixture runs every
 * entry on each kernel set the processor accepts. One test sweeps the ranges at all three accuracy
 * classes; the other requires identical results whatever the length, offset or buffer. The kernel
 * set is a global choice, so the fixture saves it before a test and puts it back afterwards.
 * Special inputs and empty lengths are tested separately, on whichever set is active.
 */
#include "platform/signal-kit/VectorMath.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace signalkit {
namespace {

using VectorFunction = void (*)(const float*, float*, int, Accuracy);

/// One function under test: the kit's kernel, the double-precision reference and the inputs to sweep.
struct FunctionCase {
    // Also becomes the suffix of the generated test name, so it must be unique in the table and
    // made of characters GoogleTest allows there.
    const char* name;
    VectorFunction function;
    double (*reference)(double);
    // The first range has a second use: the position test draws its 19 inputs from it.
    std::vector<std::pair<double, double>> ranges;
};

/// Names the case in test output.
void PrintTo(const FunctionCase& c, std::ostream* os) {
    *os << c.name;
}

/// Error of `value` against the exact `expected`, in units in the last place of `expected` as a float.
double ulpError(float value, double expected) {
    // A float has 23 fraction bits, so the unit is 2^(exponent - 23): for 10 the exponent is 3 and
    // the unit 2^-20. Below FLT_MIN the spacing stays at 2^-149, and that branch also keeps zero
    // away from ilogb.
    const double magnitude = std::fabs(expected);
    const double ulp = magnitude < FLT_MIN ? std::ldexp(1.0, -149) : std::ldexp(1.0, std::ilogb(magnitude) - 23);
    return std::fabs(static_cast<double>(value) - expected) / ulp;
}

/// True when `value` meets `accuracy` against the exact `expected`.
bool meets(Accuracy accuracy, float value, double expected, double* measured) {
    // The lowest class is judged by relative error, the others in units in the last place. The
    // 1e-300 floor avoids dividing by zero when the exact result is 0: an output of 0 then
    // measures 0, while a nonzero float measures far over the limit. A NaN output fails in each
    // class because its comparison is false.
    switch (accuracy) {
    case Accuracy::Bits11:
        *measured = std::fabs(static_cast<double>(value) - expected) / std::max(std::fabs(expected), 1e-300);
        return *measured <= std::ldexp(1.0, -11);
    case Accuracy::Bits21:
        *measured = ulpError(value, expected);
        // Four units at 1.0 are 4 × 2^-23 = 2^-21, which matches the 21 bits.
        return *measured <= 4.0;
    case Accuracy::Bits24:
        *measured = ulpError(value, expected);
        return *measured <= 1.0;
    }
    return false;
}

/// 4001 evenly spaced inputs per range plus the ends.
std::vector<float> inputsFor(const FunctionCase& c) {
    std::vector<float> inputs;
    for (const auto& [low, high] : c.ranges) {
        constexpr int steps = 4000;
        for (int i = 0; i <= steps; ++i) {
            // Interpolated in double and rounded to float once, so rounding does not build up
            // along the range.
            inputs.push_back(static_cast<float>(low + (high - low) * i / steps));
        }
    }
    return inputs;
}

// The table is built on the first call, so test registration does not depend on the initialization
// order of globals. The ranges reach for difficult spots while keeping results finite: exp stays
// between -87 and 88, where its results are normal floats, tan comes close to its pole at π/2, and
// log passes through 1, where its result crosses zero.
const std::vector<FunctionCase>& functionCases() {
    static const std::vector<FunctionCase> cases = {
        {"sin", vectorSin, [](double x) { return std::sin(x); }, {{-10, 10}, {-1e4, 1e4}, {1e-6, 1e-3}}},
        {"cos", vectorCos, [](double x) { return std::cos(x); }, {{-10, 10}, {-1e4, 1e4}}},
        {"tan", vectorTan, [](double x) { return std::tan(x); }, {{-1.5, 1.5}, {-1e4, 1e4}, {1.56, 1.5707}}},
        {"exp", vectorExp, [](double x) { return std::exp(x); }, {{-87, 88}, {-1, 1}}},
        {"log", vectorLog, [](double x) { return std::log(x); }, {{1e-30, 1e-20}, {1e-3, 10}, {0.9, 1.1}, {1, 1e30}}},
        {"log10", vectorLog10, [](double x) { return std::log10(x); }, {{1e-30, 1e-20}, {1e-3, 10}, {1, 1e30}}},
        {"atan", vectorAtan, [](double x) { return std::atan(x); }, {{-10, 10}, {-1e6, 1e6}}},
        {"sinh", vectorSinh, [](double x) { return std::sinh(x); }, {{-1, 1}, {-88.72, 88.72}, {88.4, 88.72}}},
        {"cosh", vectorCosh, [](double x) { return std::cosh(x); }, {{-1, 1}, {-88.72, 88.72}, {88.4, 88.72}}},
        {"tanh", vectorTanh, [](double x) { return std::tanh(x); }, {{-1, 1}, {-20, 20}}},
    };
    return cases;
}

/// Runs each test on every kernel set this processor has, restoring the chosen set afterwards.
class VectorMathTest : public ::testing::TestWithParam<FunctionCase> {
protected:
    void SetUp() override { mOriginal = kernelSet(); }
    // GoogleTest runs this even after a failed ASSERT has left the test body, so a kernel set
    // chosen there does not leak into later tests.
    void TearDown() override { useKernelSet(mOriginal); }

    /// The kernel sets this processor can run.
    static std::vector<KernelSet> runnableSets() {
        std::vector<KernelSet> sets{KernelSet::Sse2};
        const KernelSet original = kernelSet();
        // Support is found by trying the switch, which changes the active set; the original is
        // therefore restored before returning.
        if (useKernelSet(KernelSet::Avx2)) {
            sets.push_back(KernelSet::Avx2);
        }
        useKernelSet(original);
        return sets;
    }

    KernelSet mOriginal = KernelSet::Sse2;
};

TEST_P(VectorMathTest, MeetsEachAccuracyClassAgainstDoublePrecision) {
    const FunctionCase& c = GetParam();
    const std::vector<float> inputs = inputsFor(c);
    std::vector<float> outputs(inputs.size());
    for (KernelSet set : runnableSets()) {
        ASSERT_TRUE(useKernelSet(set));
        for (Accuracy accuracy : {Accuracy::Bits11, Accuracy::Bits21, Accuracy::Bits24}) {
            c.function(inputs.data(), outputs.data(), static_cast<int>(inputs.size()), accuracy);
            int failures = 0;
            double worst = 0;
            for (std::size_t i = 0; i < inputs.size(); ++i) {
                double measured = 0;
                // The reference receives the rounded float input, so the error measured is the
                // kernel's own and not that of rounding the input.
                const double expected = c.reference(inputs[i]);
                // The counter only advances on a miss, because && skips it otherwise. The first
                // three misses are printed in detail, and the rest show only in the final count.
                if (!meets(accuracy, outputs[i], expected, &measured) && ++failures <= 3) {
                    ADD_FAILURE() << c.name << "(" << inputs[i] << ") = " << outputs[i] << ", exact " << expected
                                  << ", error " << measured << " (kernel set " << static_cast<int>(set) << ", accuracy "
                                  << static_cast<int>(accuracy) << ")";
                }
                worst = std::max(worst, measured);
            }
            EXPECT_EQ(failures, 0) << c.name << " worst error " << worst;
        }
    }
}

TEST_P(VectorMathTest, ResultDoesNotDependOnPositionLengthOrPlace) {
    // Every length up to 19 covers the whole-vector loop and each partial tail of both kernel sets.
    const FunctionCase& c = GetParam();
    std::vector<float> inputs;
    for (int i = 0; i < 19; ++i) {
        // Dividing by 19 leaves out the upper end: for sin the inputs run from -10 to about 8.95.
        inputs.push_back(static_cast<float>(c.ranges[0].first + (c.ranges[0].second - c.ranges[0].first) * i / 19.0));
    }
    for (KernelSet set : runnableSets()) {
        ASSERT_TRUE(useKernelSet(set));
        std::vector<float> whole(inputs.size());
        c.function(inputs.data(), whole.data(), static_cast<int>(inputs.size()), Accuracy::Bits24);
        for (int length = 1; length <= static_cast<int>(inputs.size()); ++length) {
            // Steps of 5 give the starts 0, 5, 10 and 15, which fall on four different positions
            // within a group of four.
            for (int offset = 0; offset + length <= static_cast<int>(inputs.size()); offset += 5) {
                // The extra element holds -7 and must survive; it catches a kernel that stores a
                // full vector for a partial tail.
                std::vector<float> part(length + 1, -7.0f);
                c.function(inputs.data() + offset, part.data(), length, Accuracy::Bits24);
                for (int k = 0; k < length; ++k) {
                    // Exact equality is intended: an element computed in the tail must equal the
                    // same element computed in the main loop.
                    ASSERT_EQ(part[k], whole[offset + k]) << c.name << " length " << length << " offset " << offset;
                }
                ASSERT_EQ(part[length], -7.0f) << c.name << " wrote past length " << length;
            }
        }
        std::vector<float> inPlace = inputs;
        c.function(inPlace.data(), inPlace.data(), static_cast<int>(inPlace.size()), Accuracy::Bits24);
        EXPECT_EQ(inPlace, whole) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Functions, VectorMathTest, ::testing::ValuesIn(functionCases()),
                         [](const ::testing::TestParamInfo<FunctionCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(VectorMathSpecialValuesTest, FollowTheCLibrary) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        VectorFunction function;
        float input;
        float expected; // NaN: expect NaN
    };
    // The expected values apply at every accuracy class, so even Bits11 must return exactly 3 for
    // log10(1000).
    const Case cases[] = {
        {vectorLog, 0.0f, -inf},   {vectorLog, -1.0f, NAN},      {vectorLog, inf, inf},
        {vectorLog10, 0.0f, -inf}, {vectorLog10, 1000.0f, 3.0f}, {vectorLog10, -2.0f, NAN},
        {vectorExp, -inf, 0.0f},   {vectorExp, 100.0f, inf},     {vectorExp, 0.0f, 1.0f},
        {vectorTanh, inf, 1.0f},   {vectorTanh, -inf, -1.0f},    {vectorAtan, inf, 1.5707964f},
        {vectorSin, 0.0f, 0.0f},   {vectorCos, 0.0f, 1.0f},      {vectorSin, NAN, NAN},
        {vectorCosh, 0.0f, 1.0f},  {vectorSinh, 0.0f, 0.0f},     {vectorTan, 0.0f, 0.0f},
    };
    for (Accuracy accuracy : {Accuracy::Bits11, Accuracy::Bits21, Accuracy::Bits24}) {
        for (const Case& c : cases) {
            // The starting value matches none of the expected results, so a kernel that writes
            // nothing fails.
            float out = 123.0f;
            c.function(&c.input, &out, 1, accuracy);
            // NaN never compares equal, so it needs its own check. The equality in the other
            // branch accepts either sign of zero.
            if (std::isnan(c.expected)) {
                EXPECT_TRUE(std::isnan(out)) << "input " << c.input << " gave " << out;
            } else {
                EXPECT_EQ(out, c.expected) << "input " << c.input;
            }
        }
    }
}

TEST(VectorMathLengthTest, ZeroOrNegativeLengthWritesNothing) {
    const float input[4] = {1, 2, 3, 4};
    float output[4] = {-1, -1, -1, -1};
    // Exponentials are positive, so any element written would differ from the -1 fill.
    vectorExp(input, output, 0, Accuracy::Bits24);
    vectorExp(input, output, -4, Accuracy::Bits24);
    for (float value : output) {
        EXPECT_EQ(value, -1.0f);
    }
}

} // namespace
} // namespace signalkit
