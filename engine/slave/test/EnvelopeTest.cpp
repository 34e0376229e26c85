// The envelope processors: AHDSR stage by stage against hand-computed levels and gate events, and the exponential
// decay's attack and fall.

#include "engine/core/processor/ProcessorPortSupport.h"
#include "engine/slave/model/dynamics/EnvelopeProcessors.h"
#include "engine/slave/test/DynamicsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vnl::common_atoms {
namespace {

using engine::BoolEvent;
using engine::test::Signal;
using namespace vnl::common_atoms::test;

/// An AHDSR with constant settings: attack, hold, decay, sustain, release in seconds, straight curves.
struct Envelope {
    Envelope()
        : processor(record({engine::kBoolParameterCode, 0, 0, 0, 0, 0, 0, 0, 0}, {0, engine::kBoolParameterCode})) {
        processor.connectInput(0, &gate.mPort);
        for (uint32 i = 0; i < 8; ++i) {
            settings[i].setConstant(0.0f);
            processor.connectInput(i + 1, settings[i].port());
        }
    }
    void set(float attack, float hold, float decay, float sustain, float release) {
        settings[0].setConstant(attack);
        settings[2].setConstant(hold);
        settings[3].setConstant(decay);
        settings[5].setConstant(sustain);
        settings[6].setConstant(release);
    }
    /// The active events of the last block as (time, value).
    std::vector<std::pair<int32, bool>> activeEvents() {
        std::vector<std::pair<int32, bool>> events;
        const engine::EventBufferBase& buffer = *static_cast<engine::EventOutport*>(processor.getOutport(1))->buffer();
        for (uint32 i = 0; i < buffer.count(); ++i) {
            events.emplace_back(buffer.timeAt(i), static_cast<const BoolEvent*>(buffer.slot(i))->mValue);
        }
        return events;
    }
    AhdsrAtomProcessor processor;
    EventSource<BoolEvent> gate{engine::kBoolParameterCode};
    Signal settings[8] = {Signal(1), Signal(1), Signal(1), Signal(1), Signal(1), Signal(1), Signal(1), Signal(1)};
};

TEST(EnvelopeTest, AhdsrWalksItsStagesInFourFrameSteps) {
    Envelope envelope;
    // At 65,536 Hz a four-frame step is 2^-14 s, so every increment is exact: attack 32 steps (above the 0.0011 s
    // no-attack limit), hold 2, decay 4 to the sustain 0.5, release 4.
    constexpr double kRate2 = 65536.0;
    constexpr float kStep = 1.0f / 16384.0f;
    envelope.set(32 * kStep, 2 * kStep, 4 * kStep, 0.5f, 4 * kStep);
    auto block = context(256, kRate2);
    EXPECT_TRUE(run(envelope.processor, block));
    EXPECT_TRUE(out(envelope.processor).isConstantZero()); // idle

    envelope.gate.set({{5 * 256, true}}); // taken in the step at frame 4
    run(envelope.processor, block);
    EXPECT_EQ(envelope.activeEvents(), (std::vector<std::pair<int32, bool>>{{engine::kCarriedOverTime, false},
                                                                             {4 * 256, true}}));
    std::vector<float> steps = {0.0f, 0.0f}; // frames 0-3 idle, then the attack from frame 4
    for (int32 s = 1; s <= 32; ++s) {
        steps.push_back(static_cast<float>(s) / 32.0f);
    }
    for (float value : {1.0f, 1.0f, 0.875f, 0.75f, 0.625f, 0.5f, 0.5f, 0.5f}) {
        steps.push_back(value);
    }
    const engine::AudioBuffer& level = out(envelope.processor);
    for (size_t s = 1; s + 1 < steps.size(); ++s) {
        for (int32 k = 0; k < 4; ++k) {
            const float expected = steps[s - 1] * (0.75f - 0.25f * static_cast<float>(k)) +
                                   steps[s] * (0.25f + 0.25f * static_cast<float>(k));
            ASSERT_NEAR(level.sample(4 * static_cast<int32>(s - 1) + k, 0), expected, 1e-6f)
                << "step " << s << " frame " << k;
        }
    }
    EXPECT_EQ(envelope.processor.stage(), AhdsrAtomProcessor::kSustain);
    // The gate stays open as a carried-over value: nothing restarts, and the sustain comes in constant form.
    envelope.gate.mPort.keepLastEvent();
    run(envelope.processor, block);
    EXPECT_TRUE(out(envelope.processor).isConstantValue(0.5f));
    EXPECT_EQ(envelope.processor.stage(), AhdsrAtomProcessor::kSustain);

    envelope.gate.set({{0, false}});
    run(envelope.processor, block);
    EXPECT_EQ(envelope.processor.stage(), AhdsrAtomProcessor::kIdle);
    // Release step 2 of 4: from 0.5 × 0.75 towards 0.5 × 0.5.
    EXPECT_NEAR(out(envelope.processor).sample(4, 0), 0.375f * 0.75f + 0.25f * 0.25f, 1e-6f);
    EXPECT_EQ(envelope.activeEvents().back(), (std::pair<int32, bool>{3 * 4 * 256, false}));
}

TEST(EnvelopeTest, AhdsrZeroTimesJumpAndAClosedGateAtLevelZeroEndsTheActiveState) {
    Envelope envelope;
    envelope.set(0.001f, 0.0f, 0.0f, 0.25f, 0.0f); // no attack; hold, decay and release of 0 jump
    envelope.gate.set({{0, true}});
    auto block = context();
    run(envelope.processor, block);
    const engine::AudioBuffer& level = out(envelope.processor);
    EXPECT_EQ(level.sample(3, 0), 1.0f); // hold reached in the first step
    for (int32 f = 0; f < kFrames; ++f) {
        ASSERT_TRUE(std::isfinite(level.sample(f, 0))) << f;
    }
    EXPECT_EQ(level.sample(kFrames - 1, 0), 0.25f);
    envelope.set(0.001f, 0.0f, 0.0f, 0.25f, -1.0f);
    envelope.gate.set({{0, false}});
    run(envelope.processor, block);
    EXPECT_EQ(envelope.processor.stage(), AhdsrAtomProcessor::kIdle);
    EXPECT_EQ(level.sample(7, 0), 0.0f);

    // Open and close within one block before any level: the close still ends the active state.
    Envelope quiet;
    quiet.set(1.0f, 0.0f, 0.1f, 0.5f, 0.1f);
    quiet.gate.set({{4 * 256, true}, {5 * 256, false}});
    auto single = context(4);
    run(quiet.processor, single);
    const auto events = quiet.activeEvents();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[events.size() - 2], (std::pair<int32, bool>{4 * 256, true}));
    EXPECT_EQ(events.back(), (std::pair<int32, bool>{5 * 256, false}));
    quiet.processor.deactivate();
    EXPECT_EQ(quiet.processor.level(), 0.0f);
}

TEST(EnvelopeTest, ExponentialDecayRisesToTheTriggerAndFallsToOnePercent) {
    ExponentialDecayAtomProcessor decay(record({engine::kFloatEventCode, 0, 0}, {0}));
    EventSource<engine::FloatEvent> trigger{engine::kFloatEventCode};
    Signal time(1);
    decay.connectInput(0, &trigger.mPort);
    decay.connectInput(1, time.port());
    time.setConstant(0.01f); // 480 frames to 1 %
    trigger.set({{10 * 256, 0.8f}});
    auto block = context(kFrames);
    run(decay, block);
    const engine::AudioBuffer& level = out(decay);
    EXPECT_EQ(level.sample(9, 0), 0.0f);
    EXPECT_EQ(level.sample(10, 0), 0.8f);
    const double d = std::pow(0.01, 1.0 / 480.0);
    EXPECT_NEAR(level.sample(11, 0), 0.8 * d, 1e-6);
    trigger.set({});
    auto rest = context(480 - 117 - 128);
    run(decay, block);
    run(decay, rest);
    EXPECT_NEAR(decay.level(), 0.008, 1e-4);

    trigger.set({{0, 2.0f}});
    run(decay, block);
    EXPECT_EQ(level.sample(kFrames - 1, 0), ExponentialDecayAtomProcessor::kAttackGoal);
}

} // namespace
} // namespace vnl::common_atoms
