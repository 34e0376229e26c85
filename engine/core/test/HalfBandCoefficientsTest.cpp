/*
 * Checks a half-band filter built from two parallel chains of all-pass stages, whose coefficients
 * and state sit in vectors of four floats. Lanes 0 and 1 are the two channels of the first path,
 * lanes 2 and 3 the same channels of the second. The design object loads coefficients and clears
 * or copies state; the helpers here run its stages as a 2:1 decimator and compute its response
 * from the loaded coefficients. Selecting a design clears the state in use, so state has to be
 * copied after that.
 */
#include "engine/core/dsp/HalfbandAllpassDesign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace engine {
namespace {

constexpr double kPi = std::numbers::pi;

struct Lanes {
    float v[4];
};

Lanes lanes(__m128 vector) {
    Lanes result;
    // The struct is only aligned for floats, so the store has to be the unaligned one.
    _mm_storeu_ps(result.v, vector);
    return result;
}

void expectLanes(__m128 vector, float l0, float l1, float l2, float l3) {
    const Lanes l = lanes(vector);
    EXPECT_EQ(l.v[0], l0);
    EXPECT_EQ(l.v[1], l1);
    EXPECT_EQ(l.v[2], l2);
    EXPECT_EQ(l.v[3], l3);
}

void expectZero(__m128 vector) {
    expectLanes(vector, 0.0f, 0.0f, 0.0f, 0.0f);
}

/// Fills every state of all six stages with non-zero values.
void dirtyStates(HalfbandAllpassDesign& filter) {
    // The three values differ, so a later check can tell which field survived and that it was left
    // alone.
    filter.mPreviousInput = _mm_set1_ps(9.0f);
    for (auto& stage : filter.mStages) {
        stage.mOutput = _mm_set1_ps(1.0f);
        stage.mInput = _mm_set1_ps(2.0f);
    }
}

/// Runs the stages in use over one lane vector: y = (x − y1) × coefficient + x1, then x1 = x, y1 = y.
__m128 runStages(HalfbandAllpassDesign& filter, __m128 x) {
    for (uint32 i = 0; i < filter.mStageCount; ++i) {
        HalfbandAllpassDesign::Stage& stage = filter.mStages[i];
        // One all-pass section, (c + z⁻¹) / (1 + c·z⁻¹). With c = 0.5 and cleared state, an input
        // of 1 gives 0.5, and a following 0 gives (0 - 0.5) × 0.5 + 1 = 0.75. The stored values
        // may change only after this line has used them.
        const __m128 y = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(x, stage.mOutput), stage.mCoefficients), stage.mInput);
        stage.mInput = x;
        stage.mOutput = y;
        x = y;
    }
    return x;
}

/// A 2:1 decimator over two channels: the first path takes the even input samples, the second the odd sample
/// before them (kept as the previous input), and each output is half the sum of the paths.
std::vector<std::pair<float, float>> decimate(HalfbandAllpassDesign& filter, const std::vector<float>& left,
                                              const std::vector<float>& right) {
    std::vector<std::pair<float, float>> out;
    // Takes whole pairs, so a last odd sample is dropped, and `right` must be at least as long as
    // `left`. The odd samples and stage states stay in the filter, which lets a second call
    // continue the first one's output.
    for (std::size_t n = 0; n + 1 < left.size(); n += 2) {
        const Lanes previous = lanes(filter.mPreviousInput);
        const __m128 input = _mm_setr_ps(left[n], right[n], previous.v[0], previous.v[1]);
        // Replaced only after the previous odd samples were placed in lanes 2 and 3 of this input.
        filter.mPreviousInput = _mm_setr_ps(left[n + 1], right[n + 1], 0.0f, 0.0f);
        const Lanes y = lanes(runStages(filter, input));
        out.emplace_back(0.5f * (y.v[0] + y.v[2]), 0.5f * (y.v[1] + y.v[3]));
    }
    return out;
}

/// |(A(z²) + z⁻¹ B(z²)) / 2| at `frequency` (cycles per input sample), from the coefficients a filter holds.
double magnitude(const HalfbandAllpassDesign& filter, double frequency) {
    const std::complex<double> z = std::polar(1.0, 2.0 * kPi * frequency);
    // The stages run once per two input samples, so a stage's delay counts as z⁻² at the input
    // rate.
    const std::complex<double> z2inv = 1.0 / (z * z);
    std::complex<double> a = 1.0;
    std::complex<double> b = 1.0;
    for (uint32 i = 0; i < filter.mStageCount; ++i) {
        // Lanes 0 and 2 are enough, as the two channels of a path share their coefficient.
        const Lanes c = lanes(filter.mStages[i].mCoefficients);
        a *= (static_cast<double>(c.v[0]) + z2inv) / (1.0 + static_cast<double>(c.v[0]) * z2inv);
        b *= (static_cast<double>(c.v[2]) + z2inv) / (1.0 + static_cast<double>(c.v[2]) * z2inv);
    }
    return std::abs(0.5 * (a + b / z));
}

std::vector<float> sine(double frequency, std::size_t count, double phase = 0.0) {
    std::vector<float> samples(count);
    for (std::size_t n = 0; n < count; ++n) {
        samples[n] = static_cast<float>(std::sin(2.0 * kPi * frequency * static_cast<double>(n) + phase));
    }
    return samples;
}

TEST(HalfbandAllpassDesignTest, FourStagesOfSetOne) {
    HalfbandAllpassDesign filter;
    dirtyStates(filter);
    filter.select(4, 1);
    EXPECT_EQ(filter.mStageCount, 4u);
    expectLanes(filter.mStages[0].mCoefficients, 0.07711508f, 0.07711508f, 0.26596853f, 0.26596853f);
    expectLanes(filter.mStages[1].mCoefficients, 0.48207062f, 0.48207062f, 0.66510415f, 0.66510415f);
    expectLanes(filter.mStages[3].mCoefficients, 0.94125146f, 0.94125146f, 0.9820054f, 0.9820054f);
    expectZero(filter.mPreviousInput);
    // Selecting clears the states of the four stages it uses, and the previous input above.
    for (uint32 i = 0; i < 4; ++i) {
        expectZero(filter.mStages[i].mOutput);
        expectZero(filter.mStages[i].mInput);
    }
    // Stages not in use keep whatever they held.
    expectLanes(filter.mStages[4].mInput, 2.0f, 2.0f, 2.0f, 2.0f);
}

TEST(HalfbandAllpassDesignTest, EachStageCountLoadsItsRow) {
    struct Case {
        uint32 stages;
        uint32 set;
        uint32 stage;
        float a;
        float b;
    };
    const Case cases[] = {
        {4, 0, 0, 0.03583279f, 0.13409014f}, {4, 0, 3, 0.8271248f, 0.9415031f},   {3, 0, 1, 0.4125907f, 0.6043586f},
        {3, 1, 2, 0.9176943f, 0.97631145f},  {2, 0, 1, 0.54535365f, 0.8344119f},  {2, 1, 0, 0.12073212f, 0.39036217f},
        {1, 0, 0, 0.23647103f, 0.71454215f}, {1, 1, 0, 0.23647103f, 0.71454215f},
    };
    // With one stage both sets load the same pair; with two, three or four stages the set makes a
    // difference.
    for (const Case& c : cases) {
        HalfbandAllpassDesign filter;
        filter.select(c.stages, c.set);
        EXPECT_EQ(filter.mStageCount, c.stages);
        SCOPED_TRACE(testing::Message() << c.stages << " stages, set " << c.set);
        expectLanes(filter.mStages[c.stage].mCoefficients, c.a, c.a, c.b, c.b);
    }
}

TEST(HalfbandAllpassDesignTest, NoStagesClearsOnlyThePreviousInput) {
    HalfbandAllpassDesign filter;
    dirtyStates(filter);
    // With no stage in use there is no stage state to clear, so the dirty values must remain.
    filter.select(0, 0);
    EXPECT_EQ(filter.mStageCount, 0u);
    expectZero(filter.mPreviousInput);
    expectLanes(filter.mStages[0].mOutput, 1.0f, 1.0f, 1.0f, 1.0f);
}

TEST(HalfbandAllpassDesignTest, ResetSelectsFourStagesOfSetZero) {
    HalfbandAllpassDesign filter;
    filter.select(2, 1);
    dirtyStates(filter);
    filter.reset();
    EXPECT_EQ(filter.mStageCount, 4u);
    expectLanes(filter.mStages[0].mCoefficients, 0.03583279f, 0.03583279f, 0.13409014f, 0.13409014f);
    // Stage 3 was not in use under the two-stage design, so clearing it shows that the reset works
    // with the new count of four.
    expectZero(filter.mStages[3].mOutput);
    expectZero(filter.mPreviousInput);
}

TEST(HalfbandAllpassDesignTest, SetCoefficientsAndClearStateTouchOnlyStagesInUse) {
    HalfbandAllpassDesign filter;
    filter.select(2, 0);
    dirtyStates(filter);
    // Three values are given for two stages in use, so a[2] and b[2] must not be loaded.
    const float a[] = {0.1f, 0.2f, 0.3f};
    const float b[] = {0.4f, 0.5f, 0.6f};
    filter.setCoefficients(a, b);
    expectLanes(filter.mStages[1].mCoefficients, 0.2f, 0.2f, 0.5f, 0.5f);
    expectZero(filter.mStages[2].mCoefficients);
    filter.clearState();
    expectZero(filter.mPreviousInput);
    expectZero(filter.mStages[1].mOutput);
    expectZero(filter.mStages[1].mInput);
    expectLanes(filter.mStages[2].mOutput, 1.0f, 1.0f, 1.0f, 1.0f);
}

TEST(HalfbandAllpassDesignTest, DesignsPassTheLowerHalfAndStopTheUpper) {
    struct Case {
        uint32 stages;
        uint32 set;
        double stopFrom;    // the stop band starts here (cycles per input sample) ...
        double attenuation; // ... and is at least this deep (dB)
    };
    const Case cases[] = {
        {4, 0, 0.28, 100.0}, {4, 1, 0.26, 69.0}, {3, 0, 0.28, 78.0}, {2, 1, 0.28, 53.0}, {1, 0, 0.35, 36.0}};
    for (const Case& c : cases) {
        HalfbandAllpassDesign filter;
        filter.select(c.stages, c.set);
        SCOPED_TRACE(testing::Message() << c.stages << " stages, set " << c.set);
        // At 0 both paths are 1 and add up to 1. At 0.5 the odd path's one-sample delay turns its
        // sign, so they cancel. At 0.25 each section gives -1 and the paths stand at right angles,
        // which makes √2 / 2.
        EXPECT_NEAR(magnitude(filter, 0.0), 1.0, 1e-9);
        EXPECT_NEAR(magnitude(filter, 0.1), 1.0, 1e-3);
        // Power-complementary halves: exactly half the power at a quarter of the rate.
        EXPECT_NEAR(magnitude(filter, 0.25), std::sqrt(0.5), 1e-6);
        EXPECT_NEAR(magnitude(filter, 0.5), 0.0, 1e-9);
        // Adding 0.005 repeatedly may miss 0.5 by rounding; that end is checked on its own above.
        for (double f = c.stopFrom; f <= 0.5; f += 0.005) {
            ASSERT_LT(20.0 * std::log10(magnitude(filter, f)), -c.attenuation) << f;
        }
    }
}

TEST(HalfbandAllpassDesignTest, RunningTheStagesDecimatesWithoutAliasing) {
    for (const uint32 set : {0u, 1u}) {
        HalfbandAllpassDesign filter;
        filter.select(4, set);
        // Channel 1 carries a tone in the pass band, channel 2 one in the stop band.
        const std::vector<std::pair<float, float>> out = decimate(filter, sine(0.05, 8000), sine(0.4, 8000, 0.3));
        // 2000 output samples after the filter settled: 200 whole periods of the pass-band tone.
        double passPower = 0.0;
        double stopPeak = 0.0;
        for (std::size_t n = 2000; n < 4000; ++n) {
            passPower += static_cast<double>(out[n].first) * out[n].first;
            stopPeak = std::max(stopPeak, std::abs(static_cast<double>(out[n].second)));
        }
        // The mean square of a sine is half its squared amplitude, so this is the amplitude of the
        // pass-band tone. Decimation doubles its 0.05 cycles per sample to 0.1.
        EXPECT_NEAR(std::sqrt(2.0 * passPower / 2000.0), 1.0, 1e-4) << set;
        // The tone at 0.4 would fold to 0.2 cycles per output sample; its peak must stay below -65
        // dB, about 0.00056.
        EXPECT_LT(stopPeak, std::pow(10.0, -65.0 / 20.0)) << set;
    }
}

TEST(HalfbandAllpassDesignTest, CopiedStateContinuesTheSameOutput) {
    const std::vector<float> left = sine(0.03, 600);
    const std::vector<float> right = sine(0.11, 600, 1.0);
    HalfbandAllpassDesign source;
    source.select(4, 1);
    // 300 is even, so the split falls between two pairs and the same samples go to the same path
    // as in an unbroken run.
    decimate(source, {left.begin(), left.begin() + 300}, {right.begin(), right.begin() + 300});

    HalfbandAllpassDesign copy;
    copy.select(4, 1);
    // Must follow `select`, which would clear the copied state again. The outputs are then
    // compared for exact equality.
    copy.copyState(source);
    const std::vector<float> restLeft(left.begin() + 300, left.end());
    const std::vector<float> restRight(right.begin() + 300, right.end());
    const auto expected = decimate(source, restLeft, restRight);
    const auto continued = decimate(copy, restLeft, restRight);
    ASSERT_EQ(continued.size(), expected.size());
    for (std::size_t n = 0; n < expected.size(); ++n) {
        ASSERT_EQ(continued[n], expected[n]) << n;
    }

    // Coefficients are not copied.
    HalfbandAllpassDesign other;
    // Set 0 differs from the source's set 1, so the checks can tell that the state came over while
    // the coefficients stayed.
    other.select(4, 0);
    other.copyState(source);
    expectLanes(other.mStages[0].mCoefficients, 0.03583279f, 0.03583279f, 0.13409014f, 0.13409014f);
    expectLanes(other.mStages[2].mOutput, lanes(source.mStages[2].mOutput).v[0], lanes(source.mStages[2].mOutput).v[1],
                lanes(source.mStages[2].mOutput).v[2], lanes(source.mStages[2].mOutput).v[3]);
}

} // namespace
} // namespace engine
