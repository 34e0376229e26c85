/*
 * Checks an envelope, an event switch, an impulse generator and a timer by feeding them
 * hand-filled port buffers and comparing their output buffers with values worked out in the test.
 * The fixture sets the sample rate before a test body builds its processor. A test then fills the
 * source ports, calls run() for one block and reads the output ports. Processors keep state from
 * one run to the next, so several tests span many blocks. Event times count from the start of the
 * block in 1/256 frame, so 9 * kOneFrame + 200 lies 200/256 into frame 9.
 */
#include "engine/core/processor/AnalogAdsrProcessor.h"
#include "engine/core/processor/BandlimitedImpulseProcessor.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/processor/EventSwitchProcessor.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/processor/TimerProcessor.h"
#include "engine/core/dsp/SharedConstants.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/core/test/EngineFakes.h"
#include "engine/core/test/FakeIoDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace engine {
namespace {

constexpr double kRate = 48000.0;

/// An engine that is never started, so processors built during the test see its sample rate.
class EnvelopeTimerTest : public ::testing::Test {
protected:
    EnvelopeTimerTest()
        : mDevice(new test::FakeIoDevice()), mEngine(std::make_unique<test::FakeProjectEngine>(mDevice.get())) {
        mEngine->context().setSampleRate(kRate);
    }
    /// Runs `processor` for one block of `frames` frames without allocating.
    static void run(Processor& processor, int32 frames) {
        ProcessContext context;
        context.setFrames(frames);
        const ProcessCallback callback = processor.getProcessCallback();
        test::invokeRealtime(callback, context);
    }

    // Declared before mEngine because the engine is built from this pointer; members are destroyed
    // in reverse order, so the engine also goes first.
    base::core::SmartPtr<test::FakeIoDevice> mDevice;
    std::unique_ptr<test::FakeProjectEngine> mEngine;
};

/// A mono source holding one constant value.
struct ConstantSource {
    // One written sample is enough because the constant flag lets it stand for the whole block.
    // The port has room for 64 frames, the longest block these tests run.
    explicit ConstantSource(float value) : port(1, 64) {
        port.buffer()->samples()[0] = value;
        port.buffer()->setConstant(true);
    }
    AudioOutport port;
};

// ---- Envelope

ProcessorPortLayouts adsrLayouts() {
    // The order fixes the indices used in Adsr: input 0 is the gate, inputs 1 to 4 take attack,
    // decay, sustain and release, and the last input stays unconnected. Output 0 is the envelope
    // audio and output 1 the boolean sounding flag, which the casts in envelope() and flags() rely
    // on.
    return ProcessorPortLayouts{0, PortLayout{kBoolParameterCode, 0, 0, 0, 0, 0},
                                PortLayout{kMonoAudioCode, kBoolParameterCode}};
}

/// The envelope's steps in double precision: the same recurrences, one step per four frames.
struct ReferenceEnvelope {
    // The first three are the fractions of the remaining distance covered per step. The sustain
    // level is the square of its input, so 0.5 settles at 0.25.
    double a, d, r, sustain;
    double env = 0, prevEnv = 0, lastOut = 0;
    bool attackDone = false;

    ReferenceEnvelope(double attack, double decay, double sustainInput, double release)
        : a(rate(attack)), d(rate(decay)), r(rate(release)), sustain(sustainInput * sustainInput) {}
    // A larger input gives a slower stage: 0 yields 4e^6 / 48000 = 0.0336 per step, 0.05 yields
    // 0.0225.
    static double rate(double x) { return 4.0 * std::exp(6.0 - 8.0 * x) / kRate; }
    /// One step with gate level `g`; appends its four frames to `frames`.
    void step(double g, std::vector<double>& frames) {
        // This must run before prevEnv is updated. prevEnv still holds the level from before the
        // previous step, so the attack ends two steps after the one that crosses 1.0. The latch
        // then holds while the gate is on, even as the level decays below 1.0, and a zero gate
        // resets it.
        attackDone = (attackDone || prevEnv > 1.0) && g > 0.0;
        prevEnv = env;
        // The terms are clamped so that they don't fight each other. With the gate at 1.5 the
        // attack pulls up towards 1.5, which lets the level pass 1.0 in finite time. Once the
        // attack is done, its target drops to 0 and the decay pulls down to the sustain level.
        // With the gate at 0, the release alone acts.
        env += std::max(0.0, (attackDone ? 0.0 : g) - env) * a + std::min(0.0, (attackDone ? sustain : 1.5) - env) * d +
               std::min(0.0, g - env) * r;
        for (int k = 1; k <= 4; ++k) {
            // Ramps linearly from the previous step's level, reaching the new one on the fourth
            // frame: a first step to 0.0504 gives 0.0126, 0.0252, 0.0378, 0.0504.
            frames.push_back(lastOut + (env - lastOut) * k / 4.0);
        }
        lastOut = env;
    }
};

struct Adsr {
    Adsr(float attack, float decay, float sustain, float release)
        : processor(adsrLayouts()), gate(kBoolParameterCode, 16), a(attack), d(decay), s(sustain), r(release) {
        // The processor reads these ports through their addresses on later runs, so an Adsr has to
        // stay where it was constructed.
        processor.connectInput(0, &gate);
        processor.connectInput(1, &a.port);
        processor.connectInput(2, &d.port);
        processor.connectInput(3, &s.port);
        processor.connectInput(4, &r.port);
    }
    const AudioBuffer& envelope() { return *static_cast<AudioOutport*>(processor.getOutport(0))->buffer(); }
    const EventBufferBase& flags() { return *static_cast<EventOutport*>(processor.getOutport(1))->buffer(); }

    AnalogAdsrProcessor processor;
    DiscreteParameterOutport gate;
    ConstantSource a, d, s, r;
};

TEST_F(EnvelopeTimerTest, EnvelopeFollowsTheDoublePrecisionSteps) {
    constexpr int32 kFrames = 64;
    Adsr adsr(0.0f, 0.0f, 0.5f, 0.05f);
    ReferenceEnvelope reference(0.0, 0.0, 0.5, 0.05);
    // The flag output already holds one event at time 0 before any block has run.
    ASSERT_EQ(adsr.flags().count(), 1u);
    EXPECT_EQ(adsr.flags().timeAt(0), 0);

    double maxError = 0;
    for (int32 block = 0; block < 40; ++block) {
        // Blocks 1 to 19 carry no gate event at all, yet the reference keeps its gate on, so the
        // processor has to remember the gate across blocks.
        adsr.gate.clear();
        if (block == 0) {
            adsr.gate.pushEvent(BoolEvent{0, true});
        } else if (block == 20) {
            adsr.gate.pushEvent(BoolEvent{kCarriedOverTime, true});
            adsr.gate.pushEvent(BoolEvent{8 * kOneFrame, false});
        }
        run(adsr.processor, kFrames);
        std::vector<double> expected;
        for (int32 s = 0; s < kFrames / 4; ++s) {
            // The gate falls at frame 8, which is the start of step 2, so steps 0 and 1 of block
            // 20 still count as on.
            const bool on = block < 20 || (block == 20 && s < 2);
            reference.step(on ? 1.5 : 0.0, expected);
        }
        EXPECT_FALSE(adsr.envelope().isConstant());
        for (int32 f = 0; f < kFrames; ++f) {
            maxError = std::max(maxError, std::abs(adsr.envelope().sample(f, 0) - expected[f]));
        }
        if (block == 19) {
            // The decay has settled at the square of the sustain input.
            EXPECT_NEAR(adsr.processor.envelope(), 0.25f, 1e-4f);
            EXPECT_TRUE(adsr.processor.isAttackDone());
        }
    }
    EXPECT_LT(maxError, 1e-4);
    // The first step rises by 1.5 × 4e^6 / rate.
    EXPECT_GT(reference.a, 0.0336);
    EXPECT_LT(reference.a, 0.0337);
}

TEST_F(EnvelopeTimerTest, SoundingFlagSwitchesOnWithTheGateAndOffOnceSilent) {
    Adsr adsr(0.0f, 0.0f, 1.0f, 0.0f);
    adsr.gate.pushEvent(BoolEvent{5 * kOneFrame, true});
    run(adsr.processor, 32);
    // Carried-over false first, then true in step 1 (frame 4 to 7), where the gate event lies.
    ASSERT_EQ(adsr.flags().count(), 2u);
    EXPECT_EQ(adsr.flags().timeAt(0), kCarriedOverTime);
    EXPECT_EQ(adsr.flags().timeAt(1), 4 * kOneFrame);
    EXPECT_TRUE(adsr.processor.isSounding());

    adsr.gate.clear();
    adsr.gate.pushEvent(BoolEvent{0, false});
    int32 offTime = -1;
    int32 block = 0;
    for (; block < 50 && offTime < 0; ++block) {
        run(adsr.processor, 32);
        // A second event means the flag changed within this block, and its time is the switch-off
        // time.
        if (adsr.flags().count() == 2) {
            offTime = adsr.flags().timeAt(1);
        }
        // Leaves the false gate event in the port for the next block, so the release continues.
        adsr.gate.keepLastEvent();
    }
    ASSERT_GE(offTime, 0);
    EXPECT_FALSE(adsr.processor.isSounding());
    EXPECT_LE(adsr.processor.envelope(), AnalogAdsrProcessor::kSoundingThreshold);
}

TEST_F(EnvelopeTimerTest, AGatePulseShorterThanAStepStillOpensIt) {
    Adsr adsr(0.0f, 0.5f, 1.0f, 0.5f);
    // The pulse lies wholly inside the single four-frame step. The step must still count as a full
    // gate-on step, rising by 1.5 × 0.0336 = 0.0504 with no release applied.
    adsr.gate.pushEvent(BoolEvent{1 * kOneFrame, true});
    adsr.gate.pushEvent(BoolEvent{2 * kOneFrame, false});
    run(adsr.processor, 4);
    EXPECT_NEAR(adsr.processor.envelope(), 1.5 * ReferenceEnvelope::rate(0.0), 1e-6);
    EXPECT_TRUE(adsr.processor.isSounding());
}

TEST_F(EnvelopeTimerTest, DeactivateSilencesTheEnvelope) {
    Adsr adsr(0.0f, 0.5f, 1.0f, 0.5f);
    adsr.gate.pushEvent(BoolEvent{0, true});
    run(adsr.processor, 16);
    ASSERT_TRUE(adsr.processor.isSounding());
    adsr.processor.deactivate();
    EXPECT_EQ(adsr.processor.envelope(), 0.0f);
    EXPECT_FALSE(adsr.processor.isSounding());
    // Asserted rather than expected, since slot 1 is read below.
    ASSERT_EQ(adsr.flags().count(), 2u);
    EXPECT_EQ(adsr.flags().timeAt(1), 0);
    EXPECT_FALSE(static_cast<const BoolEvent*>(adsr.flags().slot(1))->mValue);
}

// ---- Event switch

TEST_F(EnvelopeTimerTest, EventSwitchPassesEventsWhileTheGateIsOn) {
    struct Case {
        std::vector<BoolEvent> gate;
        std::vector<EventTime> passed;
    };
    // Two events sit just after a gate change in the same frame, so the switch has to compare
    // 1/256-frame times: a gate falling at 9 * kOneFrame blocks the event 200/256 later. With no
    // carried-over event the gate counts as off, so a lone false event at frame 12 lets nothing
    // through, not even earlier events.
    const std::vector<EventTime> events = {2 * kOneFrame, 9 * kOneFrame + 200, 10 * kOneFrame + 128, 15 * kOneFrame};
    const Case cases[] = {
        {{{kCarriedOverTime, false}, {10 * kOneFrame, true}}, {10 * kOneFrame + 128, 15 * kOneFrame}},
        {{{kCarriedOverTime, true}, {9 * kOneFrame, false}}, {2 * kOneFrame}},
        {{{kCarriedOverTime, true}}, events},
        {{{12 * kOneFrame, false}}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        // Built anew per case so that no gate state leaks from the previous one.
        EventSwitchProcessor gateSwitch(ProcessorPortLayouts{0, PortLayout{kFloatEventCode, kBoolParameterCode},
                                                             PortLayout{kFloatEventCode}});
        EventOutport input(kFloatEventCode, 16);
        DiscreteParameterOutport gate(kBoolParameterCode, 16);
        for (EventTime time : events) {
            input.pushEvent(FloatEvent{time, 0.25f});
        }
        for (const BoolEvent& event : c.gate) {
            gate.pushEvent(event);
        }
        gateSwitch.connectInput(0, &input);
        gateSwitch.connectInput(1, &gate);
        run(gateSwitch, 16);
        const EventBufferBase& out = *static_cast<EventOutport*>(gateSwitch.getOutport(0))->buffer();
        ASSERT_EQ(out.count(), c.passed.size());
        for (uint32 i = 0; i < out.count(); ++i) {
            EXPECT_EQ(out.timeAt(i), c.passed[i]);
            EXPECT_EQ(static_cast<const FloatEvent*>(out.slot(i))->mValue, 0.25f);
        }
    }
}

TEST_F(EnvelopeTimerTest, EventSwitchWithUnconnectedInputsPassesNothing) {
    EventSwitchProcessor gateSwitch(
        ProcessorPortLayouts{0, PortLayout{kEventCode, kBoolParameterCode}, PortLayout{kEventCode}});
    run(gateSwitch, 16);
    EXPECT_EQ(static_cast<EventOutport*>(gateSwitch.getOutport(0))->buffer()->count(), 0u);
}

// ---- Band-limited impulses

struct Impulses {
    explicit Impulses(int32 code)
        : processor(ProcessorPortLayouts{0, PortLayout{kFloatEventCode}, PortLayout{code}}), input(kFloatEventCode, 16) {
        processor.connectInput(0, &input);
    }
    const AudioBuffer& out() { return *static_cast<AudioOutport*>(processor.getOutport(0))->buffer(); }
    BandlimitedImpulseProcessor processor;
    EventOutport input;
};

// Returns one kernel tap: `phase` picks the row by the 1/256-frame fraction of the event time, `k`
// is the frame offset from the event's frame, 0 to 15 here.
float tap(int32 phase, int32 k) {
    return SharedConstants::interpolationTable()[phase * SharedConstants::kInterpolationRowLength + k];
}

TEST_F(EnvelopeTimerTest, ImpulsesAddTheKernelOfTheirFractionAndCarryTheTail) {
    constexpr int32 kFrames = 32;
    Impulses impulses(kStereoAudioCode);
    // The 16 extra frames leave room for the kernel of an impulse near the end of a block.
    EXPECT_EQ(impulses.out().maxFrames(), runningInternalBlockSize() + 16);
    EXPECT_EQ(impulses.processor.impulseDelay(), 8);

    run(impulses.processor, kFrames);
    EXPECT_TRUE(impulses.out().isConstantZero());

    // The kernels don't overlap: the first covers frames 4 to 19, the second starts at frame 29
    // and puts 3 of its 16 taps in this block.
    impulses.input.pushEvent(FloatEvent{4 * kOneFrame + 64, 0.5f});
    impulses.input.pushEvent(FloatEvent{(kFrames - 3) * kOneFrame + 200, -2.0f});
    run(impulses.processor, kFrames);
    for (int32 f = 0; f < kFrames; ++f) {
        double expected = 0;
        if (f >= 4 && f < 20) {
            expected += 0.5 * tap(64, f - 4);
        }
        if (f >= kFrames - 3) {
            expected += -2.0 * tap(200, f - (kFrames - 3));
        }
        EXPECT_NEAR(impulses.out().sample(f, 0), expected, 1e-6) << f;
        EXPECT_EQ(impulses.out().sample(f, 1), impulses.out().sample(f, 0));
    }

    // The last 13 taps of the impulse at frame n − 3 open the next block.
    impulses.input.clear();
    run(impulses.processor, kFrames);
    for (int32 f = 0; f < 16; ++f) {
        const double expected = f < 13 ? -2.0 * tap(200, f + 3) : 0.0;
        EXPECT_NEAR(impulses.out().sample(f, 0), expected, 1e-6) << f;
    }
    EXPECT_EQ(impulses.out().sample(20, 1), 0.0f);
}

TEST_F(EnvelopeTimerTest, ImpulsesOutsideTheBlockAreIgnored) {
    Impulses impulses(kMonoAudioCode);
    impulses.input.pushEvent(FloatEvent{-1 * kOneFrame, 1.0f});
    impulses.input.pushEvent(FloatEvent{kCarriedOverTime, 1.0f});
    impulses.input.pushEvent(FloatEvent{40 * kOneFrame, 1.0f});
    run(impulses.processor, 16);
    // Looks at 32 frames, the 16 of the block plus 16 of tail, so an ignored event may not leave
    // anything for the next block either.
    EXPECT_EQ(impulses.out().peak(32), 0.0f);
}

// ---- Timer

std::vector<EventTime> timesOf(TimerProcessor& timer) {
    const EventBufferBase& out = *static_cast<EventOutport*>(timer.getOutport(0))->buffer();
    std::vector<EventTime> times;
    for (uint32 i = 0; i < out.count(); ++i) {
        times.push_back(out.timeAt(i));
    }
    return times;
}

TEST_F(EnvelopeTimerTest, TimerFiresEverySampleRateOverFFramesForConstantAndPerFramePitch) {
    constexpr int32 kFrames = 64;
    const ProcessorPortLayouts layouts{0, PortLayout{kMonoAudioCode}, PortLayout{kEventCode}};
    for (bool constant : {true, false}) {
        TimerProcessor timer(layouts);
        AudioOutport pitch(1, kFrames);
        // Pitch 69 is 440 Hz. All frames are filled so that the constant and the per-frame path
        // see the same pitch and must fire at the same times.
        std::fill_n(pitch.buffer()->samples(), kFrames, 69.0f);
        pitch.buffer()->setConstant(constant);
        timer.connectInput(0, &pitch);
        std::vector<double> fired;
        for (int32 block = 0; block < 40; ++block) {
            run(timer, kFrames);
            for (EventTime time : timesOf(timer)) {
                ASSERT_GE(time, 0);
                ASSERT_LT(time, kFrames * kOneFrame);
                fired.push_back(block * kFrames + time / 256.0);
            }
        }
        const double period = kRate / 440.0; // 109.09 frames
        // The first event falls at frame 0, hence the rounding up: 2560 / 109.09 = 23.47 gives 24
        // events.
        ASSERT_EQ(fired.size(), static_cast<std::size_t>(std::ceil(40 * kFrames / period)));
        for (std::size_t k = 0; k < fired.size(); ++k) {
            // Event 1 is due at 109.0909 frames, which rounds down to 27927/256; the tolerance
            // allows two such units of accumulated error.
            EXPECT_NEAR(fired[k], std::floor(k * period * 256.0) / 256.0, 2.0 / 256) << constant << " " << k;
        }
    }
}

TEST_F(EnvelopeTimerTest, TimerSurvivesNaNAndHugePitches) {
    const ProcessorPortLayouts layouts{0, PortLayout{kMonoAudioCode}, PortLayout{kEventCode}};
    // The same timer runs through all three pitches, so a phase spoilt by NaN or by the huge pitch
    // would show up in the later checks.
    TimerProcessor timer(layouts);
    ConstantSource pitch(std::numeric_limits<float>::quiet_NaN());
    timer.connectInput(0, &pitch.port);
    run(timer, 64);
    EXPECT_FALSE(std::isnan(timer.phase()));

    // A pitch far above the sample rate fills the buffer and drops the rest instead of looping per event.
    pitch.port.buffer()->samples()[0] = 1000.0f;
    pitch.port.buffer()->setConstant(true);
    run(timer, 64);
    EXPECT_EQ(timesOf(timer).size(), EventOutport::kDefaultCapacity);
    EXPECT_TRUE(std::isfinite(timer.phase()));

    pitch.port.buffer()->samples()[0] = 69.0f;
    pitch.port.buffer()->setConstant(true);
    for (int block = 0; block < 4; ++block) {
        run(timer, 64);
    }
    EXPECT_GE(timer.phase(), 0.0f);
    // The bound is one full period in phase units plus what 64 frames at 440 Hz can add: 48000 +
    // 28160 = 76160.
    EXPECT_LT(timer.phase(), static_cast<float>(kRate) + 64 * 440.0f);
}

} // namespace
} // namespace engine
