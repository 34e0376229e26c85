/*
 * Tests the biquad filter chain from formula to sound: the coefficient formulas on their own, then
 * the processor that reads type, frequency, gain and Q and publishes coefficient sets as timed
 * events, then the IIR processor that receives such events and filters audio. Reference responses
 * come from evaluating the transfer function or the recursion directly. The fixtures own the ports
 * and the processor under test, and their `run` executes one block, so the countdown, a ramp or
 * the filter memory carries on between runs within a test. Event times count 256 units per frame.
 */
#include "engine/core/processor/BiquadCoeffProcessor.h"
#include "engine/core/include/engine/event/BiquadEvent.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/processor/IIRProcessor.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/test/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace engine {
namespace {

using test::layouts;
using Complex = std::complex<double>;
using Type = BiquadCoeffProcessor::FilterType;

// The contexts, the formulas and `magnitude` share this rate; with different rates the measured
// responses would no longer line up with the design frequencies.
constexpr double kRate = 48000.0;
constexpr double kPi = std::numbers::pi;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

ProcessContext makeContext(int32 frames) {
    ProcessContext context;
    context.setFrames(frames);
    context.setSampleRate(kRate);
    return context;
}

/// |H| of `c` at `frequency` Hz.
double magnitude(const BiquadCoefficients& c, double frequency) {
    // Evaluates the transfer function on the unit circle, with z1 as a delay of one sample and z2
    // of two. At 12000 Hz the angle is -π/2, so z1 is -i and z2 is -1. The denominator starts with
    // 1, and a1 and a2 are added here but subtracted in the time-domain recursion.
    const Complex z1 = std::polar(1.0, -2.0 * kPi * frequency / kRate);
    const Complex z2 = z1 * z1;
    return std::abs((c.mB0 + c.mB1 * z1 + c.mB2 * z2) / (1.0 + c.mA1 * z1 + c.mA2 * z2));
}

BiquadCoefficients coefficients(int32 type, double f, double gain, double q) {
    return BiquadCoeffProcessor::computeCoefficients(type, f, gain, q, kRate);
}

// ---- Coefficient formulas

TEST(BiquadCoefficientsTest, ResponsesHaveTheirAnalyticValues) {
    // `f0`, `gain` and `q` design the filter; `frequency` is where its response is measured. Gain
    // is a linear factor, not decibels: peaking with gain 4.0 must measure 4.0 at f0. For the
    // low-pass and high-pass, the response at f0 equals Q.
    struct Case {
        int32 type;
        double f0;
        double gain;
        double q;
        double frequency;
        double expected;
    };
    // Here z1 is -1 and z2 is 1, so the response is (b0 - b1 + b2) / (1 - a1 + a2); at 0 Hz both
    // are 1 and the plain sums remain.
    constexpr double kNyquist = kRate / 2.0;
    const Case cases[] = {
        {Type::kLowPass, 1000, 1, 0.707, 0, 1.0},
        {Type::kLowPass, 1000, 1, 0.707, 1000, 0.707},
        {Type::kLowPass, 2000, 1, 4.0, 2000, 4.0},
        {Type::kLowPass, 1000, 1, 0.707, kNyquist, 0.0},
        {Type::kHighPass, 1000, 1, 0.707, 0, 0.0},
        {Type::kHighPass, 1000, 1, 2.0, 1000, 2.0},
        {Type::kHighPass, 1000, 1, 0.707, kNyquist, 1.0},
        {Type::kBandPass, 3000, 1, 2.0, 3000, 1.0},
        {Type::kBandPass, 3000, 1, 2.0, 0, 0.0},
        {Type::kBandPass, 3000, 1, 2.0, kNyquist, 0.0},
        {Type::kAllPass, 3000, 1, 0.5, 100, 1.0},
        {Type::kAllPass, 3000, 1, 0.5, 3000, 1.0},
        {Type::kAllPass, 3000, 1, 0.5, 15000, 1.0},
        {Type::kPeaking, 2000, 4.0, 1.0, 2000, 4.0},
        {Type::kPeaking, 2000, 0.25, 3.0, 2000, 0.25},
        {Type::kPeaking2, 2000, 4.0, 1.0, 0, 1.0},
        {Type::kPeaking, 2000, 4.0, 1.0, kNyquist, 1.0},
        {Type::kNotch, 5000, 1, 1.0, 5000, 0.0},
        {Type::kNotch, 5000, 1, 1.0, 0, 1.0},
        {Type::kNotch, 5000, 1, 1.0, kNyquist, 1.0},
        {Type::kLowShelf, 500, 4.0, 0.7, 0, 4.0},
        {Type::kLowShelf, 500, 4.0, 0.7, kNyquist, 1.0},
        {Type::kLowShelf, 500, 0.5, 0.7, 0, 0.5},
        {Type::kHighShelf, 5000, 4.0, 0.7, 0, 1.0},
        {Type::kHighShelf, 5000, 4.0, 0.7, kNyquist, 4.0},
        {Type::kHighShelf, 5000, 0.1, 0.7, kNyquist, 0.1},
    };
    for (const Case& c : cases) {
        const BiquadCoefficients k = coefficients(c.type, c.f0, c.gain, c.q);
        // The tolerance is absolute up to an expected value of 1 and relative above it: 1e-6 at
        // the zero of a notch, 4e-6 for a peak of 4.0. A purely relative bound would demand an
        // exact 0 where rounding may leave a tiny rest.
        EXPECT_NEAR(magnitude(k, c.frequency), c.expected, 1e-6 * std::max(1.0, c.expected))
            << c.type << " f0 " << c.f0 << " at " << c.frequency;
    }
}

TEST(BiquadCoefficientsTest, EdgeCasesGiveTheirSpecialSets) {
    const BiquadCoefficients pass = BiquadCoefficients::passThrough();
    // 30000 Hz lies above half the rate, 24000 Hz. A low-pass there lets the whole range through
    // and gives the pass-through set, while a high-pass gives the default-constructed set.
    EXPECT_EQ(coefficients(Type::kLowPass, 30000, 1, 0.7), pass);
    EXPECT_EQ(coefficients(Type::kHighPass, 30000, 1, 0.7), BiquadCoefficients{});
    // With gain 1 these four types change nothing, so they must give exactly the pass-through set,
    // which is the one the IIR processor turns into an exact copy of its input.
    for (int32 type : {Type::kPeaking, Type::kPeaking2, Type::kLowShelf, Type::kHighShelf}) {
        EXPECT_EQ(coefficients(type, 1234, 1.0, 5.0), pass) << type;
        EXPECT_EQ(coefficients(type, 40000, 1.0, 0.1), pass) << type;
    }
    EXPECT_EQ(coefficients(Type::kAllPass, -10, 1, 0.7), pass);
    EXPECT_EQ(coefficients(Type::kAllPass, 30000, 1, 0.7), pass);
    // Band-pass above Nyquist is limited to ω = π: α = π / (2Q).
    const double alpha = kPi / (2.0 * 2.0);
    // With Q 2, α is π/4, about 0.7854. That makes b0 about 0.4399 and a1 about 1.1202, because
    // -2·cos(ω) is 2 at ω = π.
    const BiquadCoefficients band = coefficients(Type::kBandPass, 30000, 1, 2.0);
    EXPECT_NEAR(band.mB0, alpha / (1.0 + alpha), 1e-15);
    EXPECT_NEAR(band.mA1, 2.0 / (1.0 + alpha), 1e-15);
    // Frequency 0 no longer divides 0 by 0.
    for (int32 type : {Type::kBandPass, Type::kAllPass, Type::kNotch, Type::kLowShelf, Type::kHighShelf}) {
        // Gain 2.0 matters for the two shelves: at gain 1 they give the pass-through set, which is
        // finite anyway and would prove nothing about the formula.
        EXPECT_TRUE(coefficients(type, 0.0, 2.0, 1.0).isFinite()) << type;
    }
    // What comes out non-finite is published as the pass-through set.
    EXPECT_EQ(coefficients(Type::kNotch, std::numeric_limits<double>::infinity(), 1, 1), pass);
    EXPECT_EQ(coefficients(Type::kLowPass, 1000, 1, 0.0), pass);
}

// EXPECT_DEATH runs the statement in a child process and matches what it writes to stderr, so the
// test program itself survives. GoogleTest runs suites whose name ends in DeathTest before the
// others, so the suffix has an effect.
TEST(BiquadCoefficientsDeathTest, AnUnknownTypeEndsTheProcess) {
    EXPECT_DEATH(coefficients(9, 1000, 1, 1), "Illegal state: Unknown FilterType: 9");
    EXPECT_DEATH(coefficients(-1, 1000, 1, 1), "Illegal state: Unknown FilterType: -1");
}

// ---- Coefficient publishing

/// The atom form's mapping of the model's filter type.
class ModelTypedBiquad : public BiquadCoeffProcessor {
public:
    using BiquadCoeffProcessor::BiquadCoeffProcessor;
    // Model types are positions in `kMap`: 1 gives the high-pass, 4 the notch. A value outside 0
    // to 7 becomes a low-pass, which keeps the read inside the table and keeps an unknown type
    // from ending the process. The bound 8 must follow the length of the table.
    int32 filterType(int32 modelType) override {
        constexpr int32 kMap[] = {kLowPass, kHighPass, kBandPass, kPeaking, kNotch, kLowShelf, kHighShelf, kAllPass};
        return modelType >= 0 && modelType < 8 ? kMap[modelType] : kLowPass;
    }
};

/// An outport of mono audio a test fills.
class Param {
public:
    Param() : mPort(1, kMaxInternalBlockSize) {}
    // Writes just 8 samples; the constant flag is what makes the value stand for a block of any
    // length.
    void set(float value) {
        std::fill(buffer().samples(), buffer().samples() + 8, value);
        buffer().setConstant(true);
    }
    // Gives each frame its own value and drops the constant flag, which an earlier `set` may have
    // left on. `frames` must not exceed the kMaxInternalBlockSize frames of the port. A block
    // reads from sample 0 again, so later runs see the same values until the next call.
    void setFrames(int32 frames, const std::function<float(int32)>& value) {
        for (int32 f = 0; f < frames; ++f) {
            buffer().samples()[f] = value(f);
        }
        buffer().setConstant(false);
    }
    AudioBuffer& buffer() { return *mPort.buffer(); }
    AudioOutport* port() { return &mPort; }

private:
    AudioOutport mPort;
};

class BiquadCoeffTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also skips the test body, so no test runs with its inputs still
        // unconnected.
        if (runningInternalBlockSize() < 512) {
            GTEST_SKIP() << "needs blocks of 512 frames";
        }
        biquad.connectInput(0, &type);
        biquad.connectInput(1, frequency.port());
        biquad.connectInput(2, gain.port());
        biquad.connectInput(3, q.port());
        biquad.refresh();
        setType(0);
        frequency.set(1000.0f);
        gain.set(1.0f);
        q.set(0.7f);
    }
    // Leaves exactly one event, marked as carried over, so the type already holds at frame 0 of
    // the next block. `run` does not clear the port, so the type stays until the next call.
    void setType(int32 value) {
        type.clear();
        type.pushEvent(IntEvent{kCarriedOverTime, value});
    }
    /// Runs one block; returns the events of the output (the carried-over one included).
    std::vector<BiquadEvent> run(int32 frames) {
        ProcessContext context = makeContext(frames);
        test::invokeRealtime(biquad.processCallback(), context);
        std::vector<BiquadEvent> events;
        // The events are copied out, so a returned vector stays valid when the next run changes
        // the output buffer.
        const EventBufferBase& buffer = *static_cast<EventOutport*>(biquad.getOutport(0))->buffer();
        for (uint32 i = 0; i < buffer.count(); ++i) {
            BiquadEvent event;
            std::memcpy(&event, buffer.slot(i), sizeof(event));
            events.push_back(event);
        }
        return events;
    }

    // Port code 0 is mono audio, so the inputs are the int type followed by the frequency, gain
    // and Q signals.
    ModelTypedBiquad biquad{layouts({kIntParameterCode, 0, 0, 0}, {kBiquadEventCode})};
    DiscreteParameterOutport type{kIntParameterCode, 8};
    Param frequency;
    Param gain;
    Param q;
};

TEST_F(BiquadCoeffTest, TheFirstSetJumpsAndUnchangedParametersPublishNothingNew) {
    auto events = run(256);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].mTime, 0);
    EXPECT_EQ(events[0].mRampFrames, 0);
    // Q has to be 0.7f: it reaches the processor as a float, about 0.69999999, and a set computed
    // from the double 0.7 would not compare equal.
    EXPECT_EQ(events[0].coefficients(), coefficients(Type::kLowPass, 1000.0, 1.0, 0.7f));
    events = run(256);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].mTime, kCarriedOverTime);
    EXPECT_EQ(events[0].coefficients(), coefficients(Type::kLowPass, 1000.0, 1.0, 0.7f));
}

TEST_F(BiquadCoeffTest, AChangeAfterTheCountdownRampsOverTheInterval) {
    run(413); // reads at frame 0, so the countdown is 100 at the end
    // The next read falls on frame 513 since the first one, which is 413 + 100, exactly where Q
    // changes. A read one frame early would still find 0.7 and publish nothing new, so the count
    // of two events would fail.
    q.setFrames(256, [](int32 f) { return f < 100 ? 0.7f : 2.0f; });
    const auto events = run(256);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].mTime, 100 * 256);
    EXPECT_EQ(events[1].mRampFrames, BiquadCoeffProcessor::kUpdateInterval);
    EXPECT_EQ(events[1].coefficients(), coefficients(Type::kLowPass, 1000.0, 1.0, 2.0));
}

TEST_F(BiquadCoeffTest, ParametersAreSampledEvery513Frames) {
    // Each block of 512 replays the ramp from its start, so reads 513 frames apart land on frames
    // 0, 1, 2 and 3 of the four blocks. They find 200, 201, 202 and 203 Hz, a change each time,
    // and so each read publishes a set.
    frequency.setFrames(1024, [](int32 f) { return 200.0f + static_cast<float>(f); });
    std::vector<EventTime> times;
    for (int32 block = 0; block < 4; ++block) {
        const auto events = run(512);
        for (const BiquadEvent& e : events) {
            // A carried-over event repeats a set from an earlier block and would be counted twice.
            // The others are shifted from block time to the time since the first block: frame 1 of
            // block 1 becomes (512 + 1) × 256.
            if (e.mTime != kCarriedOverTime) {
                times.push_back(block * 512 * 256 + e.mTime);
            }
        }
    }
    EXPECT_EQ(times, (std::vector<EventTime>{0, 513 * 256, 1026 * 256, 1539 * 256}));
}

TEST_F(BiquadCoeffTest, ATypeChangeAloneGivesANewSet) {
    run(256);
    run(256);   // unchanged: the countdown is 0
    setType(1); // model "highpass"
    auto events = run(256);
    ASSERT_EQ(events.size(), 2u);
    // Event 0 is the low-pass set carried over, event 1 the new set. A type change ramps like a
    // parameter change; the jump with no ramp belongs to the very first set.
    EXPECT_EQ(events[1].mTime, 0);
    EXPECT_EQ(events[1].mRampFrames, BiquadCoeffProcessor::kUpdateInterval);
    EXPECT_EQ(events[1].coefficients(), coefficients(Type::kHighPass, 1000.0, 1.0, 0.7f));
    // A set was just published at frame 0 of the last block, and another 256 frames would end
    // before the next read is due. These 512 frames let the countdown run out, so the notch is
    // picked up within the following block.
    run(512);
    setType(4); // model "notch"
    events = run(256);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].coefficients(), coefficients(Type::kNotch, 1000.0, 1.0, 0.7f));
}

TEST_F(BiquadCoeffTest, HostileParametersStillGiveFiniteSets) {
    const float hostile[] = {kNaN, -5.0f, 0.0f, std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f};
    for (int32 modelType = 0; modelType < 8; ++modelType) {
        setType(modelType);
        for (float value : hostile) {
            frequency.set(value);
            gain.set(value);
            q.set(value);
            run(600); // 600 > 513: every block reads at least once
            // The events of this second run include the carried-over one, so the last set
            // published in the first run is checked too.
            const auto events = run(600);
            for (const BiquadEvent& e : events) {
                EXPECT_TRUE(e.coefficients().isFinite()) << modelType << " " << value;
            }
        }
    }
}

// In turn: an input is missing, the gain input is stereo, the output carries int events instead of
// coefficient sets, and the type input is audio.
TEST(BiquadCoeffLayoutTest, LayoutsThatDoNotFitAreRefused) {
    EXPECT_THROW(ModelTypedBiquad(layouts({kIntParameterCode, 0, 0}, {kBiquadEventCode})), std::invalid_argument);
    EXPECT_THROW(ModelTypedBiquad(layouts({kIntParameterCode, 0, 1, 0}, {kBiquadEventCode})), std::invalid_argument);
    EXPECT_THROW(ModelTypedBiquad(layouts({kIntParameterCode, 0, 0, 0}, {kIntParameterCode})), std::invalid_argument);
    EXPECT_THROW(ModelTypedBiquad(layouts({0, 0, 0, 0}, {kBiquadEventCode})), std::invalid_argument);
}

// ---- IIR

class IIRTest : public ::testing::Test {
protected:
    // One channel gives port code 0 on both audio ports and two give code 1, since a stereo input
    // with a mono output is refused. Input 2, the enable switch, stays unconnected at first; it is
    // optional, and the filter runs enabled without it.
    explicit IIRTest(int32 channels = 1)
        : input(channels, kMaxInternalBlockSize),
          iir(layouts({channels == 1 ? 0 : 1, kBiquadEventCode, kBoolParameterCode}, {channels == 1 ? 0 : 1})) {
        iir.connectInput(0, &input);
        iir.connectInput(1, &coefficientEvents);
        iir.refresh();
    }
    // Replaces what the port holds with a single set. The event lists a1 and a2 before b0, b1 and
    // b2; the five are doubles, so a swapped pair would compile without complaint.
    void send(const BiquadCoefficients& c, int32 ramp, EventTime time = 0) {
        coefficientEvents.clear();
        coefficientEvents.pushEvent(BiquadEvent{time, ramp, c.mA1, c.mA2, c.mB0, c.mB1, c.mB2});
    }
    void hold() { coefficientEvents.keepLastEvent(); }
    void setEnabled(bool enabled) {
        // The switch is connected on first use, so tests that never call `setEnabled` also cover
        // the unconnected input.
        if (!enableConnected) {
            iir.connectInput(2, &enable);
            enableConnected = true;
        }
        enable.clear();
        enable.pushEvent(BoolEvent{0, enabled});
    }
    /// Runs `frames` frames of x(frame, channel); returns the output block.
    const AudioBuffer& run(int32 frames, const std::function<float(int32, int32)>& x) {
        AudioBuffer& in = *input.buffer();
        for (int32 f = 0; f < frames; ++f) {
            for (int32 c = 0; c < in.channels(); ++c) {
                // Samples are interleaved by frame: with two channels, frame 3 of channel 1 is
                // sample 7.
                in.samples()[f * in.channels() + c] = x(f, c);
            }
        }
        in.setConstant(false);
        ProcessContext context = makeContext(frames);
        test::invokeRealtime(iir.processCallback(), context);
        // The held event must not start its ramp anew in the next block; the ramp tests depend on
        // that.
        hold();
        if (enableConnected) {
            enable.keepLastEvent();
        }
        // Refers to the processor's own output buffer, so the contents must be read before the
        // next block runs.
        return *static_cast<AudioOutport*>(iir.getOutport(0))->buffer();
    }

    AudioOutport input;
    DiscreteParameterOutport coefficientEvents{kBiquadEventCode, 8};
    DiscreteParameterOutport enable{kBoolParameterCode, 8};
    bool enableConnected = false;
    // Declared last, so it is destroyed before the fixture's outports it is connected to.
    IIRProcessor iir;
};

TEST_F(IIRTest, MagnitudeMatchesTheCoefficientsResponse) {
    struct Case {
        int32 type;
        double f0;
        double gain;
        double q;
        double frequency;
    };
    const Case cases[] = {
        {Type::kLowPass, 1000, 1, 0.707, 300},     {Type::kLowPass, 1000, 1, 0.707, 1000},
        {Type::kLowPass, 1000, 1, 5.0, 1000},      {Type::kHighPass, 2000, 1, 0.707, 500},
        {Type::kBandPass, 4000, 1, 3.0, 3500},     {Type::kPeaking, 800, 4.0, 2.0, 800},
        {Type::kNotch, 6000, 1, 1.0, 5000},        {Type::kLowShelf, 300, 0.25, 0.7, 50},
        {Type::kHighShelf, 8000, 2.0, 0.7, 15000},
    };
    for (const Case& c : cases) {
        // A new processor for each case starts with no filter memory, coefficients or ramp from
        // the case before.
        IIRProcessor fresh(layouts({0, kBiquadEventCode, kBoolParameterCode}, {0}));
        fresh.connectInput(0, &input);
        fresh.connectInput(1, &coefficientEvents);
        fresh.refresh();
        const BiquadCoefficients k = coefficients(c.type, c.f0, c.gain, c.q);
        send(k, 0);
        constexpr int32 kBlock = 480;
        constexpr int32 kBlocks = 100; // one second
        double s = 0.0;
        double co = 0.0;
        int32 counted = 0;
        for (int32 b = 0; b < kBlocks; ++b) {
            AudioBuffer& in = *input.buffer();
            for (int32 f = 0; f < kBlock; ++f) {
                // The phase counts frames across blocks; restarting it in each block would add
                // clicks and spoil the measurement.
                in.samples()[f] =
                    static_cast<float>(0.5 * std::sin(2.0 * kPi * c.frequency * (b * kBlock + f) / kRate));
            }
            in.setConstant(false);
            ProcessContext context = makeContext(kBlock);
            test::invokeRealtime(fresh.processCallback(), context);
            hold();
            const AudioBuffer& out = *static_cast<AudioOutport*>(fresh.getOutport(0))->buffer();
            // Skips the first 25 blocks while the filter settles and measures over 36000 frames,
            // or 0.75 s. The test frequencies are multiples of 50 Hz, so the products with sine
            // and cosine, which swing at twice the frequency, complete whole periods and leave no
            // remainder.
            if (b >= kBlocks / 4) {
                for (int32 f = 0; f < kBlock; ++f) {
                    const double phase = 2.0 * kPi * c.frequency * (b * kBlock + f) / kRate;
                    s += out.sample(f, 0) * std::sin(phase);
                    co += out.sample(f, 0) * std::cos(phase);
                    ++counted;
                }
            }
        }
        // Correlating with sine and cosine finds the amplitude whatever phase shift the filter
        // adds. An output amplitude of 0.3535 gives a hypot near 6363; twice that over 36000 is
        // 0.3535 again, and dividing by the input amplitude 0.5 gives the gain 0.707.
        const double measured = 2.0 * std::hypot(s, co) / counted / 0.5;
        const double expected = magnitude(k, c.frequency);
        EXPECT_NEAR(measured, expected, 2e-3 * expected + 1e-5) << c.type << " " << c.frequency;
    }
}

TEST_F(IIRTest, DisabledOrIdentityCopiesTheInputExactly) {
    send(coefficients(Type::kLowPass, 500, 1, 0.7), 0);
    const auto signal = [](int32 f, int32) { return std::sin(0.3f * static_cast<float>(f)) * 0.9f; };
    // Filtering first fills the filter memory, so the exact comparison below also shows that none
    // of it leaks into the copy.
    run(128, signal);
    setEnabled(false);
    const AudioBuffer& out = run(128, signal);
    for (int32 f = 0; f < 128; ++f) {
        EXPECT_EQ(out.sample(f, 0), signal(f, 0)) << f;
    }
    EXPECT_FALSE(iir.isEnabled());
    // Constant input stays constant through the copy.
    input.buffer()->samples()[0] = 0.125f;
    input.buffer()->setConstant(true);
    // Invoked directly, because `run` would rewrite the samples and clear the constant flag.
    ProcessContext context = makeContext(64);
    test::invokeRealtime(iir.processCallback(), context);
    EXPECT_TRUE(static_cast<AudioOutport*>(iir.getOutport(0))->buffer()->isConstantValue(0.125f));
    // The pass-through set also copies.
    setEnabled(true);
    send(BiquadCoefficients::passThrough(), 0);
    const AudioBuffer& identity = run(128, signal);
    for (int32 f = 0; f < 128; ++f) {
        EXPECT_EQ(identity.sample(f, 0), signal(f, 0)) << f;
    }
}

TEST_F(IIRTest, ARampReachesItsTargetAfterItsFrames) {
    const BiquadCoefficients from = coefficients(Type::kLowPass, 1000, 1, 0.7);
    const BiquadCoefficients to = coefficients(Type::kLowPass, 1000, 1, 2.0);
    send(from, 0);
    run(100, [](int32, int32) { return 0.0f; });
    send(to, 512, 100 * 256);
    run(256, [](int32, int32) { return 0.0f; });
    // The ramp advances by whole blocks: although the event lies at frame 100, 512 - 256 leaves
    // 256, not the 356 that counting from frame 100 would give.
    EXPECT_EQ(iir.rampRemaining(), 256);
    run(256, [](int32, int32) { return 0.0f; });
    EXPECT_EQ(iir.rampRemaining(), 0);
    EXPECT_NEAR(iir.coefficients().mA1, to.mA1, 1e-12);
    EXPECT_NEAR(iir.coefficients().mA2, to.mA2, 1e-12);
    EXPECT_NEAR(iir.coefficients().mB0, to.mB0, 1e-12);
    EXPECT_NEAR(iir.coefficients().mB1, to.mB1, 1e-12);
    EXPECT_NEAR(iir.coefficients().mB2, to.mB2, 1e-12);
}

TEST_F(IIRTest, ARampKeepsItsPaceWhileDisabled) {
    const BiquadCoefficients from = coefficients(Type::kLowPass, 1000, 1, 0.7);
    const BiquadCoefficients to = coefficients(Type::kHighPass, 3000, 1, 1.5);
    send(from, 0);
    run(64, [](int32, int32) { return 0.0f; });
    send(to, 512);
    run(128, [](int32, int32) { return 0.0f; });
    // At this point 512 - 128 = 384 frames of the ramp remain. The 512 disabled frames must use
    // them up; a ramp that paused would still have 320 left after the last 64 frames.
    setEnabled(false);
    run(512, [](int32, int32) { return 0.0f; });
    setEnabled(true);
    run(64, [](int32, int32) { return 0.0f; });
    EXPECT_EQ(iir.rampRemaining(), 0);
    EXPECT_NEAR(iir.coefficients().mA1, to.mA1, 1e-12);
    EXPECT_NEAR(iir.coefficients().mB0, to.mB0, 1e-12);
}

TEST_F(IIRTest, NonFiniteInputDoesNotSilenceTheFilterForGood) {
    send(coefficients(Type::kLowPass, 1000, 1, 0.7), 0);
    // The recursion feeds its output back, so a single NaN left in the filter memory would make
    // each later output NaN. The third block has clean input and must be finite from its first
    // frame, then settle at 0.1, as a low-pass has gain 1 at 0 Hz.
    run(64, [](int32 f, int32) { return f == 10 ? kNaN : 0.1f; });
    run(64, [](int32 f, int32) { return f == 3 ? std::numeric_limits<float>::infinity() : 0.1f; });
    const AudioBuffer& out = run(256, [](int32, int32) { return 0.1f; });
    for (int32 f = 0; f < 256; ++f) {
        ASSERT_TRUE(std::isfinite(out.sample(f, 0))) << f;
    }
    EXPECT_NEAR(out.sample(255, 0), 0.1f, 1e-3);
}

TEST_F(IIRTest, NonFiniteOrTooSmallCoefficientEventsAreIgnored) {
    const BiquadCoefficients good = coefficients(Type::kLowPass, 1000, 1, 0.7);
    send(good, 0);
    run(16, [](int32, int32) { return 0.0f; });
    BiquadCoefficients bad = good;
    bad.mA1 = std::numeric_limits<double>::quiet_NaN();
    // One bad coefficient must reject the whole set, even with ramp 0, where a valid set would
    // apply at once.
    send(bad, 0);
    run(16, [](int32, int32) { return 0.0f; });
    EXPECT_EQ(iir.coefficients(), good);
    // An input connected to int events: slots of 8 bytes hold no coefficient set.
    DiscreteParameterOutport ints(kIntParameterCode, 8);
    ints.pushEvent(IntEvent{0, 5});
    iir.connectInput(1, &ints);
    run(16, [](int32, int32) { return 0.0f; });
    EXPECT_EQ(iir.coefficients(), good);
}

class StereoIIRTest : public IIRTest {
protected:
    StereoIIRTest() : IIRTest(2) {}
};

TEST_F(StereoIIRTest, TwoChannelsAreFilteredIndependently) {
    const BiquadCoefficients k = coefficients(Type::kBandPass, 2000, 1, 1.0);
    send(k, 0);
    // Channel 0 gets a sine and channel 1 a single 1 at frame 0, so memory shared between the
    // channels would show up in both checks.
    const auto signal = [](int32 f, int32 c) { return c == 0 ? std::sin(0.2f * f) : (f == 0 ? 1.0f : 0.0f); };
    const AudioBuffer& out = run(64, signal);
    ASSERT_EQ(out.frameStride(), 2);
    // Channel 1 is the impulse response: b0, then b1 - a1·b0, ...
    EXPECT_FLOAT_EQ(out.sample(0, 1), static_cast<float>(k.mB0));
    EXPECT_FLOAT_EQ(out.sample(1, 1), static_cast<float>(k.mB1 - k.mA1 * k.mB0));
    // Channel 0 against a direct evaluation of the recursion.
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (int32 f = 0; f < 64; ++f) {
        const double x = signal(f, 0);
        const double y = k.mB0 * x + k.mB1 * x1 + k.mB2 * x2 - k.mA1 * y1 - k.mA2 * y2;
        EXPECT_NEAR(out.sample(f, 0), y, 1e-6) << f;
        // The older values move first; after `x1 = x` the previous sample would be lost.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
    }
}

TEST(IIRLayoutTest, LayoutsThatDoNotFitAreRefused) {
    EXPECT_THROW(IIRProcessor(layouts({1, kBiquadEventCode, kBoolParameterCode}, {0})), std::invalid_argument);
    EXPECT_THROW(IIRProcessor(layouts({kNoteEventCode, kBiquadEventCode, kBoolParameterCode}, {0})),
                 std::invalid_argument);
    // A valid mono layout is accepted, and of the two event inputs just the enable switch may stay
    // unconnected.
    IIRProcessor iir(layouts({0, kBiquadEventCode, kBoolParameterCode}, {0}));
    EXPECT_TRUE(iir.isInputOptional(2));
    EXPECT_FALSE(iir.isInputOptional(1));
    EXPECT_EQ(iir.inportCount(), 3u);
}

TEST_F(IIRTest, FilteringAndPublishingAllocateNothing) {
    ModelTypedBiquad biquad(layouts({kIntParameterCode, 0, 0, 0}, {kBiquadEventCode}));
    DiscreteParameterOutport type(kIntParameterCode, 8);
    type.pushEvent(IntEvent{kCarriedOverTime, 0});
    Param frequency;
    Param gain;
    Param q;
    // The frequency varies so that new sets and ramps occur during the run: reads at frames 0,
    // 513, 1026 and 1539 of the 2048 find 500, 510, 520 and 530 Hz.
    frequency.setFrames(256, [](int32 f) { return 500.0f + 10.0f * f; });
    gain.set(1.0f);
    q.set(0.7f);
    biquad.connectInput(0, &type);
    biquad.connectInput(1, frequency.port());
    biquad.connectInput(2, gain.port());
    biquad.connectInput(3, q.port());
    biquad.refresh();
    iir.connectInput(1, biquad.getOutport(0));
    input.buffer()->samples()[0] = 0.5f;
    input.buffer()->setConstant(true);
    ProcessContext context = makeContext(256);
    // Ports, processors and connections are set up beforehand, so just the processing runs in
    // here. The biquad goes first in each round, so the filter reads the set published for the
    // same block.
    test::runRealtime([&] {
        for (int32 i = 0; i < 8; ++i) {
            biquad.processCallback().invoke(context);
            iir.processCallback().invoke(context);
        }
    });
    EXPECT_NE(iir.coefficients(), BiquadCoefficients{});
}

} // namespace
} // namespace engine
