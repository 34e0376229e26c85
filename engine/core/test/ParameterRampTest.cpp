/*
 * Checks ParameterRamp, which moves a linear value to a target over a given number of frames while
 * an output value either equals it or chases it along a curve. The tests call init first, because
 * the curve coefficient and the minimum step are derived from the sample rate, then place the
 * value, set a target and render. They also read the ramp's members directly, so they pin its
 * inner state as well as its samples.
 */
#include "engine/core/dsp/ParameterRamp.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/test/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace engine {
namespace {

constexpr double kSampleRate = 48000.0;

using BufferPtr = OwnedAudioBuffer;

TEST(ParameterRampTest, InitSetsTheCurve) {
    ParameterRamp ramp;
    ramp.init(kSampleRate, 2.0);
    EXPECT_EQ(ramp.mCurveExponent, 7.0);
    EXPECT_EQ(ramp.mMinStepFactor, 0.10000000149011612);
    // With exp(7) at about 1096.6, a rate of 48000 and a second argument of 2.0, the coefficient
    // is about 0.0114 and the minimum step about 4.17e-6.
    EXPECT_DOUBLE_EQ(ramp.mCurveCoefficient, std::exp(7.0) / (kSampleRate * 2.0));
    EXPECT_DOUBLE_EQ(ramp.mMinStep, 2.0 * 0.10000000149011612 / kSampleRate);
    // Curve 0 is a case of its own: the formula above would give 1 / 96000, but a coefficient of 1
    // closes the whole gap in one frame and leaves no need for a minimum step.
    ramp.setCurve(0.0);
    EXPECT_EQ(ramp.mCurveCoefficient, 1.0);
    EXPECT_EQ(ramp.mMinStep, 0.0);
    ramp.clear();
    EXPECT_EQ(ramp.mSampleRate, 0.0);
    EXPECT_EQ(ramp.mCurveExponent, 0.0);
}

TEST(ParameterRampTest, LinearRampReachesItsTargetOverTheGivenFrames) {
    struct Case {
        double from;
        double to;
        int32 frames;
    };
    for (const Case& c : {Case{0.0, 1.0, 100}, Case{1.0, -1.0, 37}, Case{0.5, 0.5, 10}, Case{-2.0, 3.0, 1}}) {
        ParameterRamp ramp;
        ramp.init(kSampleRate, 1.0);
        ramp.disableCurve();
        ramp.reset(c.from);
        ramp.setTarget(c.to, c.frames);
        std::vector<float> out(c.frames + 20);
        EXPECT_TRUE(ramp.render(out.data(), 0, static_cast<int32>(out.size())));
        const double increment = (c.to - c.from) / c.frames;
        // The expected value is summed frame by frame because c.from + f * increment could round
        // differently and fail the exact comparison.
        double linear = c.from;
        for (int32 f = 0; f < c.frames; ++f) {
            linear += increment;
            EXPECT_EQ(out[f], static_cast<float>(linear)) << c.frames << " " << f;
        }
        for (std::size_t f = c.frames; f < out.size(); ++f) {
            EXPECT_EQ(out[f], out[c.frames - 1]) << f;
        }
        EXPECT_NEAR(ramp.value(), c.to, 1e-12);
        EXPECT_EQ(ramp.mStepsLeft, 0);
        EXPECT_EQ(ramp.mOutput, ramp.mLinear);
    }
}

TEST(ParameterRampTest, JumpIsWrittenOnceThenTheRampIsConstant) {
    ParameterRamp ramp;
    ramp.init(kSampleRate, 1.0);
    ramp.disableCurve();
    ramp.reset(0.0);
    BufferPtr buffer(AudioBuffer::create(64, 1));

    // Settled: one constant, carrying the value into the block without a change.
    ramp.renderBuffer(*buffer, 64);
    EXPECT_TRUE(buffer->isConstantZero());

    ramp.setTarget(1.0, 0);
    ramp.renderBuffer(*buffer, 64);
    // The block holding the jump keeps one value per frame although its samples are all 1; the
    // constant form returns with the next block.
    ASSERT_EQ(buffer->frameStride(), 1);
    for (int32 f = 0; f < 64; ++f) {
        EXPECT_EQ(buffer->sample(f, 0), 1.0f);
    }
    ramp.renderBuffer(*buffer, 64);
    EXPECT_TRUE(buffer->isConstantValue(1.0f));

    std::vector<float> out(8, 0.0f);
    // The arguments are a first frame and an end frame that is not written, so 2 and 6 touch
    // out[2] to out[5].
    EXPECT_FALSE(ramp.render(out.data(), 2, 6));
    EXPECT_EQ(out, (std::vector<float>{0, 0, 1, 1, 1, 1, 0, 0}));
}

TEST(ParameterRampTest, CurveChasesTheRampAndLandsOnIt) {
    ParameterRamp ramp;
    ramp.init(kSampleRate, 1.0);
    ramp.reset(0.0);
    ramp.setTarget(1.0, 0);
    std::vector<float> out(1);
    ramp.render(out.data(), 0, 1);
    EXPECT_NEAR(out[0], std::exp(7.0) / kSampleRate, 1e-7);

    // Every frame moves by at least the minimum step until the last, which lands exactly.
    double previous = ramp.mOutput;
    int32 frames = 1;
    while (ramp.mOutput != 1.0 && frames < 48000 * 20) {
        ramp.render(out.data(), 0, 1);
        if (ramp.mOutput != 1.0) {
            EXPECT_GE(ramp.mOutput - previous, ramp.mMinStep * (1.0 - 1e-9));
        }
        previous = ramp.mOutput;
        ++frames;
    }
    EXPECT_EQ(ramp.mOutput, 1.0);
    // At the minimum step of 0.1 / 48000 per frame a gap of 1 would take 480000 frames, or 10
    // seconds, which bounds the slowest possible chase.
    EXPECT_LE(frames, static_cast<int32>(kSampleRate * 10));
    BufferPtr buffer(AudioBuffer::create(16, 1));
    ramp.renderBuffer(*buffer, 16);
    EXPECT_TRUE(buffer->isConstantValue(1.0f));
}

TEST(ParameterRampTest, GapBelowTheMinimumStepLandsAtOnce) {
    ParameterRamp ramp;
    ramp.init(kSampleRate, 1.0);
    ramp.reset(0.5);
    // Moves only the linear value, leaving the output half a minimum step behind, so one frame has
    // to close the gap without overshooting.
    ramp.resetLinear(0.5 + ramp.mMinStep / 2);
    std::vector<float> out(4);
    ramp.render(out.data(), 0, 4);
    EXPECT_EQ(ramp.mOutput, ramp.mLinear);
    EXPECT_EQ(out[0], static_cast<float>(ramp.mLinear));
    ramp.snap();
    EXPECT_TRUE(ramp.isSettled());
}

TEST(ParameterRampTest, RenderingAllocatesNothing) {
    ParameterRamp ramp;
    ramp.init(kSampleRate, 1.0);
    ramp.setTarget(0.75, 300);
    BufferPtr buffer(AudioBuffer::create(128, 1));
    // Four blocks make 512 frames, so the 300-frame ramp ends inside the third and the check
    // covers rendering during and after it.
    test::runRealtime([&] {
        for (int block = 0; block < 4; ++block) {
            ramp.renderBuffer(*buffer, 128);
        }
    });
}

} // namespace
} // namespace engine
