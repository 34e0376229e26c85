// The dynamics processors against hand-computed gain curves and time constants: the soft-knee gain computer and
// its published level range, the limiter, the level detector and the feedback compressor.

#include "engine/slave/model/dynamics/DynamicsProcessors.h"
#include "engine/slave/test/DynamicsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vnl::common_atoms {
namespace {

using engine::test::Signal;
using namespace vnl::common_atoms::test;

/// A parent node offering a level-range record.
class RangeParent : public engine::Processor, public LevelRangeSource {
public:
    engine::Outport* getOutport(uint32) override { return nullptr; }
    engine::Inport* inport(uint32) override { return nullptr; }
    uint32 inportCount() const override { return 0; }
    uint32 outportCount() const override { return 0; }
    LevelRangeTarget levelRangeTarget() const noexcept override { return mTarget; }
    LevelRangeTarget mTarget;
    float mRecord[2] = {5.0f, 5.0f};
};

/// A gain computer with its seven inputs as constants.
struct GainComputer {
    GainComputer() : processor(record({0, 0, 0, 0, 0, 0, 0}, {0})) {
        for (uint32 i = 0; i < 7; ++i) {
            processor.connectInput(i, inputs[i].port());
        }
    }
    float gainFor(float x, float t1, float s1, float k1, float t2, float s2, float k2) {
        const float values[7] = {x, t1, s1, k1, t2, s2, k2};
        for (int i = 0; i < 7; ++i) {
            inputs[i].setConstant(values[i]);
        }
        auto block = context();
        run(processor, block);
        return out(processor).sample(kFrames - 1, 0);
    }
    DynamicsGainComputerAtomProcessor processor;
    Signal inputs[7] = {Signal(1), Signal(1), Signal(1), Signal(1), Signal(1), Signal(1), Signal(1)};
};

TEST(DynamicsTest, GainComputerStaticCurve) {
    struct Row {
        float x, t1, s1, k1, t2, s2, k2;
        float decibels; ///< hand-computed gain
    };
    const Row rows[] = {
        {-20.0f, -40.0f, 1.0f, 0.0f, -10.0f, 0.5f, 0.0f, 0.0f},   // between the thresholds: unity
        {0.0f, -40.0f, 1.0f, 0.0f, -10.0f, 0.5f, 0.0f, -5.0f},    // 10 dB over, ratio 2:1 above
        {-50.0f, -40.0f, 2.0f, 0.0f, -10.0f, 0.5f, 0.0f, 20.0f},  // 10 dB under, expander slope 2
        {-40.0f, -40.0f, 1.0f, 6.0f, 0.0f, 0.0f, 0.0f, 1.5f},     // at T1 inside a 6 dB knee: 0.25 / 6 × 36
        {-46.0f, -40.0f, 1.0f, 6.0f, 0.0f, 0.0f, 0.0f, 6.0f},     // where knee and line meet
        {-8.0f, -200.0f, 0.0f, 0.0f, -10.0f, 0.75f, 4.0f, -1.6875f}, // 2 dB over, 4 dB knee: 0.25 / 4 × 6² × 0.75
        {12.0f, -40.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},      // slopes 0: exactly 1.0
    };
    GainComputer computer;
    for (const Row& row : rows) {
        const float gain = computer.gainFor(row.x, row.t1, row.s1, row.k1, row.t2, row.s2, row.k2);
        EXPECT_NEAR(gain, std::pow(10.0f, row.decibels / 20.0f), 1e-4f * std::pow(10.0f, row.decibels / 20.0f))
            << "x " << row.x;
    }
    EXPECT_EQ(computer.gainFor(12.0f, -40.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f), 1.0f);
}

TEST(DynamicsTest, GainComputerPublishesCompleteGroupsOnTheMeterTick) {
    GainComputer computer;
    RangeParent parent;
    parent.mTarget = {true, parent.mRecord};
    computer.processor.setParent(&parent);
    for (uint32 i = 1; i < 7; ++i) {
        computer.inputs[i].setConstant(0.0f);
    }
    // Frames 0-3 hold -30 … -27, frame 4 (an incomplete group) holds +10.
    computer.inputs[0].setFrames(5, [](int32 f, int32) { return f < 4 ? -30.0f + static_cast<float>(f) : 10.0f; });
    auto block = context(5);
    run(computer.processor, block);
    EXPECT_EQ(parent.mRecord[0], 5.0f); // no tick: nothing written yet
    EXPECT_EQ(computer.processor.runningMaximum(), -27.0f);
    block.setTick(true);
    run(computer.processor, block);
    EXPECT_EQ(parent.mRecord[0], -30.0f);
    EXPECT_EQ(parent.mRecord[1], -27.0f);
    EXPECT_EQ(computer.processor.runningMinimum(), DynamicsGainComputerAtomProcessor::kNoMinimum);
    // Disabled: nothing written, the extremes restart every block.
    parent.mTarget.mEnabled = false;
    run(computer.processor, block);
    EXPECT_EQ(parent.mRecord[0], -30.0f);
    EXPECT_EQ(computer.processor.runningMaximum(), DynamicsGainComputerAtomProcessor::kNoMaximum);
    computer.processor.deactivate();
    EXPECT_EQ(parent.mRecord[0], 0.0f);
    EXPECT_EQ(parent.mRecord[1], 0.0f);
}

struct Limiter {
    Limiter() : processor(record({0, 0, 0}, {0})) {
        processor.connectInput(0, level.port());
        processor.connectInput(1, ceiling.port());
        processor.connectInput(2, release.port());
    }
    LimiterGainComputerAtomProcessor processor;
    Signal level{1};
    Signal ceiling{1};
    Signal release{1};
};

TEST(DynamicsTest, LimiterDropsAtOnceAndRecoversWithTheReleaseTimeConstant) {
    Limiter limiter;
    limiter.ceiling.setConstant(1.0f);
    limiter.release.setConstant(0.0f);
    limiter.level.setFrames(kFrames, [](int32 f, int32) { return f == 0 ? 2.0f : 0.5f; });
    auto block = context();
    run(limiter.processor, block);
    EXPECT_EQ(out(limiter.processor).sample(0, 0), 0.5f);
    EXPECT_EQ(out(limiter.processor).sample(1, 0), 1.0f);

    // After the release time the gain has covered 90 % of the way back.
    // 0.05 s at 48 kHz: three blocks of 800 frames.
    limiter.release.setConstant(0.05f);
    limiter.level.setConstant(4.0f);
    run(limiter.processor, block);
    EXPECT_EQ(limiter.processor.gain(), 0.25f);
    limiter.level.setConstant(0.0f);
    auto longBlock = context(800);
    for (int i = 0; i < 3; ++i) {
        run(limiter.processor, longBlock);
    }
    EXPECT_NEAR(1.0f - limiter.processor.gain(), 0.1f * 0.75f, 0.01f * 0.075f);
}

TEST(DynamicsTest, LimiterNeverLatchesNaN) {
    Limiter limiter;
    limiter.ceiling.setConstant(0.0f);
    limiter.level.setConstant(0.0f);
    limiter.release.setConstant(0.01f);
    auto block = context();
    run(limiter.processor, block);
    EXPECT_FALSE(std::isnan(limiter.processor.gain()));
    limiter.ceiling.setConstant(1.0f);
    limiter.level.setConstant(0.5f);
    run(limiter.processor, block);
    EXPECT_EQ(limiter.processor.gain(), 1.0f);
}

struct Detector {
    explicit Detector(int32 signalCode = 0) : processor(record({signalCode, 0, 0, engine::kIntEventCode}, {0})),
                                              signal(engine::channelCountOfCode(signalCode)) {
        processor.connectInput(0, signal.port());
        processor.connectInput(1, attack.port());
        processor.connectInput(2, release.port());
        processor.connectInput(3, &mode.mPort);
    }
    GainDetectorAtomProcessor processor;
    Signal signal;
    Signal attack{1};
    Signal release{1};
    EventSource<engine::IntEvent> mode{engine::kIntEventCode};
};

TEST(DynamicsTest, DetectorLevelsInPeakAndRmsMode) {
    struct Row {
        int32 mode;
        int32 signalCode;
        float left, right;
        float decibels;
    };
    const Row rows[] = {
        {GainDetectorAtomProcessor::kPeak, 0, 1.0f, 0.0f, 0.0f},
        {GainDetectorAtomProcessor::kRms, 0, 1.0f, 0.0f, 0.0f},
        {GainDetectorAtomProcessor::kPeak, 0, 0.0f, 0.0f, -300.0f},
        {GainDetectorAtomProcessor::kRms, 0, 0.0f, 0.0f, -150.0f},
        {GainDetectorAtomProcessor::kPeak, 1, 0.25f, -0.5f, 20.0f * std::log10(0.5f)},
        {GainDetectorAtomProcessor::kRms, 1, 0.5f, 0.5f, 10.0f * std::log10(0.25f)},
    };
    for (const Row& row : rows) {
        Detector detector(row.signalCode);
        detector.attack.setConstant(0.0f);
        detector.release.setConstant(0.0f);
        detector.signal.setConstant({row.left, row.right});
        detector.mode.set({{0, row.mode}});
        auto block = context();
        run(detector.processor, block);
        EXPECT_NEAR(out(detector.processor).sample(0, 0), row.decibels, 1e-3f) << row.mode << " " << row.left;
    }
}

TEST(DynamicsTest, DetectorAttackTimeConstantAndKeptMode) {
    Detector detector;
    const float attack = 0.01f;
    detector.attack.setConstant(attack);
    detector.release.setConstant(0.0f);
    detector.signal.setConstant(1.0f);
    detector.mode.set({{0, GainDetectorAtomProcessor::kRms}});
    // 480 frames are one time constant: 1 − 1/e of the way.
    auto oneTimeConstant = context(static_cast<int32>(attack * kRate));
    run(detector.processor, oneTimeConstant);
    const float power = std::pow(10.0f, out(detector.processor).sample(oneTimeConstant.mFrames - 1, 0) / 10.0f);
    EXPECT_NEAR(power, 1.0f - std::exp(-1.0f), 0.01f * (1.0f - std::exp(-1.0f)));
    // A block without a mode event keeps RMS.
    detector.mode.set({});
    auto block = context();
    run(detector.processor, block);
    EXPECT_EQ(detector.processor.mode(), GainDetectorAtomProcessor::kRms);
    // A negative time is instant, not a runaway coefficient.
    detector.release.setConstant(-1.0f);
    detector.signal.setConstant(0.0f);
    run(detector.processor, block);
    EXPECT_NEAR(out(detector.processor).sample(0, 0), -150.0f, 1e-3f);
}

TEST(DynamicsTest, DetectorRecoversFromANonFiniteSampleOrTime) {
    struct Row {
        const char* name;
        int32 mode;
        float bad;        ///< one sample of the signal, the rest 0.5
        float badAttack;  ///< the attack time at that frame, the rest 0
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Row rows[] = {
        {"NaN sample, peak", GainDetectorAtomProcessor::kPeak, nan, 0.0f},
        {"NaN sample, rms", GainDetectorAtomProcessor::kRms, nan, 0.0f},
        {"infinite sample, peak", GainDetectorAtomProcessor::kPeak, inf, 0.0f},
        {"sample whose power overflows, rms", GainDetectorAtomProcessor::kRms, 1e30f, 0.0f},
        {"NaN attack time", GainDetectorAtomProcessor::kPeak, 0.75f, nan},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Detector detector;
        detector.release.setConstant(0.001f);
        detector.mode.set({{0, row.mode}});
        detector.signal.setFrames(kFrames, [&](int32 f, int32) { return f == 3 ? row.bad : 0.5f; });
        detector.attack.setFrames(kFrames, [&](int32 f, int32) { return f == 3 ? row.badAttack : 0.0f; });
        auto block = context();
        run(detector.processor, block);
        for (int32 f = 0; f < kFrames; ++f) {
            ASSERT_TRUE(std::isfinite(out(detector.processor).sample(f, 0))) << f;
        }
        // A steady 0.5 with instant attack and a short release: back at its level within a few blocks.
        detector.signal.setConstant(0.5f);
        detector.attack.setConstant(0.0f);
        for (int32 b = 0; b < 50; ++b) {
            run(detector.processor, block);
        }
        const float expected = row.mode == GainDetectorAtomProcessor::kRms ? 10.0f * std::log10(0.25f)
                                                                            : 20.0f * std::log10(0.5f);
        EXPECT_NEAR(out(detector.processor).sample(kFrames - 1, 0), expected, 1e-3f);
    }
}

TEST(DynamicsTest, FeedbackCompressorPassesAtAmountZeroAndSettlesTowardsTheThreshold) {
    FeedbackCompressorAtomProcessor compressor(record({1, 0, 0, 0, 0, 0, 0}, {1, 0}));
    Signal signal(2);
    Signal threshold(1);
    Signal amount(1);
    Signal attack(1);
    Signal release(1);
    compressor.connectInput(0, signal.port());
    compressor.connectInput(1, threshold.port());
    compressor.connectInput(2, amount.port());
    compressor.connectInput(5, attack.port());
    compressor.connectInput(6, release.port());
    signal.setFrames(kFrames, [](int32 f, int32 c) { return (f % 2 == 0 ? 0.8f : -0.8f) * (c == 0 ? 1.0f : 0.5f); });
    threshold.setConstant(0.25f);
    amount.setConstant(0.0f);
    attack.setConstant(0.001f);
    release.setConstant(0.1f);
    auto block = context();
    run(compressor, block);
    EXPECT_EQ(out(compressor).sample(17, 0), -0.8f);
    EXPECT_EQ(out(compressor).sample(17, 1), -0.4f);
    EXPECT_EQ(out(compressor, 1).sample(17, 0), 1.0f);
    // Full amount: g settles where the detector's (|l| + |r|) / 2 × g meets threshold / g, g = √(0.25 / 0.6).
    amount.setConstant(1.0f);
    attack.setConstant(0.0f);
    release.setConstant(0.001f);
    for (int i = 0; i < 40; ++i) {
        run(compressor, block);
    }
    EXPECT_NEAR(compressor.gain(), std::sqrt(0.25f / 0.6f), 0.02f);
    // Output 1 holds the gain before each frame's update, output 0 the signal under the updated gain squared.
    const float updated = out(compressor, 1).sample(101, 0);
    EXPECT_FLOAT_EQ(out(compressor).sample(100, 0), 0.8f * updated * updated);
    EXPECT_THROW(FeedbackCompressorAtomProcessor(record({0, 0, 0, 0, 0, 0, 0}, {1, 0})), std::invalid_argument);
}

TEST(DynamicsTest, FeedbackCompressorCoversNinetyPercentOfAStepInItsAttackAndReleaseTimes) {
    // A threshold of 0 under a signal makes the target gain 1 − amount whatever the gain is, silence makes it 1:
    // the gain moves from 1 to 0.5 under the attack time and back under the release time, 90 % of the way in
    // each, so the frames until it crosses 90 % of each way time the two constants.
    struct Case {
        float attack;
        float release;
    };
    for (const Case c : {Case{0.01f, 0.05f}, Case{0.05f, 0.004f}}) {
        FeedbackCompressorAtomProcessor compressor(record({0, 0, 0, 0, 0, 0, 0}, {0, 0}));
        Signal signal(1);
        Signal threshold(1);
        Signal amount(1);
        Signal attack(1);
        Signal release(1);
        compressor.connectInput(0, signal.port());
        compressor.connectInput(1, threshold.port());
        compressor.connectInput(2, amount.port());
        compressor.connectInput(5, attack.port());
        compressor.connectInput(6, release.port());
        threshold.setConstant(0.0f);
        amount.setConstant(0.5f);
        attack.setConstant(c.attack);
        release.setConstant(c.release);
        auto block = context();
        // Frames from the step until output 1 (the gain before each frame's update) is past `bound`.
        const auto framesUntil = [&](auto past) {
            for (int32 frame = 0; frame < 20 * static_cast<int32>(kRate); frame += kFrames) {
                run(compressor, block);
                for (int32 f = 0; f < kFrames; ++f) {
                    if (past(out(compressor, 1).sample(f, 0))) {
                        return frame + f;
                    }
                }
            }
            return -1;
        };
        signal.setConstant(0.5f);
        const int32 attackFrames = framesUntil([](float g) { return g <= 0.5f + 0.1f * 0.5f; });
        EXPECT_NEAR(attackFrames, c.attack * kRate, 2.0) << c.attack; // float rounding: a frame either way
        for (int32 b = 0; b < 100; ++b) {
            run(compressor, block); // settled before the release starts
        }
        const float settled = compressor.gain();
        EXPECT_NEAR(settled, 0.5f, 1e-4f);
        signal.setConstant(0.0f);
        const int32 releaseFrames = framesUntil([&](float g) { return g >= settled + 0.9f * (1.0f - settled); });
        EXPECT_NEAR(releaseFrames, c.release * kRate, 2.0) << c.release;
    }
}

TEST(DynamicsTest, TenPercentCoefficientCoversNinetyPercentAndStaysInRange) {
    const float c = tenPercentCoefficient(0.1f, kRate);
    EXPECT_NEAR(std::pow(static_cast<double>(c), 0.1 * kRate), 0.1, 1e-3);
    EXPECT_EQ(tenPercentCoefficient(0.0f, kRate), 0.0f);
    EXPECT_EQ(tenPercentCoefficient(-1.0f, kRate), 0.0f);
    EXPECT_EQ(tenPercentCoefficient(std::nanf(""), kRate), 0.0f);
}

} // namespace
} // namespace vnl::common_atoms
