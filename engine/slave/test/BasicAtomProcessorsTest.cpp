// The basic atom processors: known inputs against hand-computed outputs, each process path run as the audio
// thread runs it (real-time, allocation trap armed).

#include "engine/core/core/Arguments.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/atoms/AudioChannelProcessors.h"
#include "engine/slave/model/atoms/BufferProcessors.h"
#include "engine/slave/model/atoms/ConstantProcessors.h"
#include "engine/slave/model/atoms/ConversionProcessors.h"
#include "engine/slave/model/atoms/DelayProcessors.h"
#include "engine/slave/model/atoms/LookupTableAtoms.h"
#include "engine/slave/model/atoms/LookupTableProcessors.h"
#include "engine/slave/model/atoms/SourceAtoms.h"
#include "engine/slave/model/atoms/SignalDomainConversion.h"
#include "engine/slave/model/atoms/SourceProcessors.h"
#include "engine/slave/test/RegisteredModelSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace vnl::common_atoms {
namespace {

using engine::AudioBuffer;
using engine::IntEvent;
using engine::test::Signal;

// Frames in a block. Tests that span blocks count in it: four blocks make 512 frames, enough to
// see a delay of 300 come out.
constexpr int32 kFrames = 128;
constexpr double kRate = 48000.0;

// Builds the record a processor is constructed from. A plain number in a layout stands for an
// audio port: 0 is paired with one-channel signals below, 1 with two and 2 with four. Event ports
// are given by their named codes.
engine::ProcessorConstructionRecord record(std::initializer_list<int32> inputs, std::initializer_list<int32> outputs,
                                           int32 shift = 0) {
    return engine::ProcessorConstructionRecord(shift, nullptr, engine::PortLayout(inputs),
                                               engine::PortLayout(outputs));
}

engine::ProcessContext context(int32 frames = kFrames, double rate = kRate) {
    engine::ProcessContext result;
    result.setFrames(frames);
    result.setSampleRate(rate);
    return result;
}

/// Runs `processor`'s published callback for one block; false when it publishes none.
bool run(engine::Processable& processor, engine::ProcessContext& block) {
    // The callback is refreshed before it is fetched, because it can depend on what was connected
    // or set since the last block. Tests that watch a processor put itself to sleep invoke
    // processCallback directly from then on, so that they see the callback the processor itself
    // left behind.
    processor.updateProcessCallback();
    return engine::test::invokeRealtime(processor.processCallback(), block);
}

/// The audio buffer of `processor`'s output `index`.
const AudioBuffer& out(engine::Processor& processor, uint32 index = 0) {
    // The cast is unchecked, so the index must name an audio output. Tests of event outputs cast
    // the port to EventOutport themselves.
    return *static_cast<engine::AudioOutport*>(processor.getOutport(index))->chainEndAudioBuffer();
}

/// An int event source.
struct IntSource {
    engine::EventOutport mPort{engine::kIntEventCode, 16};
    void set(std::initializer_list<IntEvent> events) {
        // Clearing first makes a set replace the last block's events instead of adding to them.
        // The events then stay in the port, so a test that runs several blocks after one set
        // presents the same events each time.
        mPort.clear();
        for (const IntEvent& event : events) {
            mPort.pushEvent(event);
        }
    }
};

// ---- Channels

TEST(BasicAtomProcessorsTest, DeinterleaveSplitsFullAndConstantStereo) {
    DeinterleaveProcessor split(record({engine::kStereoAudioCode}, {0, 0}));
    Signal stereo(2);
    split.connectInput(0, stereo.port());
    auto block = context();

    stereo.setConstant({0.25f, -0.5f});
    // The constant mark is set explicitly because this half tests the constant form: both outputs
    // must come out constant as well, each with the value of its own channel.
    stereo.buffer().setConstant(true);
    run(split, block);
    EXPECT_TRUE(out(split, 0).isConstantValue(0.25f));
    EXPECT_TRUE(out(split, 1).isConstantValue(-0.5f));

    // Numbers the samples by frame and channel, so frame 3 holds 6 and 7. A swapped channel or a
    // shifted frame gives a wrong number at once.
    stereo.setFrames(kFrames, [](int32 f, int32 c) { return static_cast<float>(f * 2 + c); });
    run(split, block);
    ASSERT_FALSE(out(split, 0).isConstant());
    for (int32 f = 0; f < kFrames; ++f) {
        EXPECT_EQ(out(split, 0).sample(f, 0), static_cast<float>(2 * f));
        EXPECT_EQ(out(split, 1).sample(f, 0), static_cast<float>(2 * f + 1));
    }
}

TEST(BasicAtomProcessorsTest, InterleaveKeepsConstantOnlyWhenEveryInputIs) {
    InterleaveProcessor join(record({0, 0}, {engine::kStereoAudioCode}));
    Signal left(1);
    Signal right(1);
    join.connectInput(0, left.port());
    join.connectInput(1, right.port());
    auto block = context();

    left.setConstant(1.0f);
    right.setConstant(2.0f);
    run(join, block);
    EXPECT_TRUE(out(join).isConstant());
    EXPECT_EQ(out(join).sample(5, 0), 1.0f);
    EXPECT_EQ(out(join).sample(5, 1), 2.0f);

    // The left input stays constant at 1 while the right one now varies. The output has to give up
    // the constant form, and the left value must be repeated into each frame, not just written to
    // the first.
    right.setFrames(kFrames, [](int32 f, int32) { return static_cast<float>(f); });
    run(join, block);
    ASSERT_FALSE(out(join).isConstant());
    for (int32 f = 0; f < kFrames; ++f) {
        EXPECT_EQ(out(join).sample(f, 0), 1.0f);
        EXPECT_EQ(out(join).sample(f, 1), static_cast<float>(f));
    }
}

TEST(BasicAtomProcessorsTest, MultiplexerSelectsBySelectorValue) {
    MultiplexerAtomProcessor mux(record({engine::kIntEventCode, 0, 0}, {0}));
    IntSource selector;
    Signal first(1);
    Signal second(1);
    first.setConstant(1.0f);
    second.setConstant(2.0f);
    mux.connectInput(0, &selector.mPort);
    mux.connectInput(1, first.port());
    mux.connectInput(2, second.port());
    auto block = context();
    struct Case {
        int32 selector;
        float expected;
    };
    // The selector counts the signal inputs from zero, so value 0 picks input port 1 and value 1
    // picks port 2. Values outside the inputs, below or above, give silence instead of the nearest
    // input.
    for (const Case& c : {Case{-1, 0.0f}, Case{0, 1.0f}, Case{1, 2.0f}, Case{2, 0.0f}, Case{99, 0.0f}}) {
        selector.set({{engine::kCarriedOverTime, c.selector}});
        run(mux, block);
        EXPECT_TRUE(out(mux).isConstantValue(c.expected)) << "selector " << c.selector;
    }
}

TEST(BasicAtomProcessorsTest, MultiplexerSwitchesAtTheEventFrameOnEveryChannel) {
    MultiplexerAtomProcessor mux(record({engine::kIntEventCode, 1, 1}, {1}));
    IntSource selector;
    Signal first(2);
    Signal second(2);
    first.setConstant({1.0f, -1.0f});
    second.setConstant({2.0f, -2.0f});
    mux.connectInput(0, &selector.mPort);
    mux.connectInput(1, first.port());
    mux.connectInput(2, second.port());
    // Event times count in 256ths of a frame, so 10 * 256 is the start of frame 10. The
    // carried-over event gives the selection in force before the block, which covers frames 0 to
    // 9.
    selector.set({{engine::kCarriedOverTime, 0}, {10 * 256, 1}});
    auto block = context();
    run(mux, block);
    for (int32 f = 0; f < kFrames; ++f) {
        const float expected = f < 10 ? 1.0f : 2.0f;
        ASSERT_EQ(out(mux).sample(f, 0), expected) << f;
        ASSERT_EQ(out(mux).sample(f, 1), -expected) << f;
    }
}

TEST(BasicAtomProcessorsTest, StereoWidthScalesTheSideSignal) {
    StereoWidthAtomProcessor width(record({1, 0}, {1}));
    Signal signal(2);
    Signal amount(1);
    width.connectInput(0, signal.port());
    width.connectInput(1, amount.port());
    auto block = context();
    signal.setConstant({1.0f, 0.5f});
    signal.buffer().setConstant(true);
    struct Case {
        float width, left, right;
    };
    // With left 1 and right 0.5 the middle is 0.75 and the side 0.25. Width scales the side alone:
    // at 2 it is 0.5, giving 1.25 and 0.25, at 0 both channels are the middle, and at 1 the input
    // comes back unchanged.
    for (const Case& c : {Case{1.0f, 1.0f, 0.5f}, Case{0.0f, 0.75f, 0.75f}, Case{2.0f, 1.25f, 0.25f}}) {
        amount.setConstant(c.width);
        run(width, block);
        EXPECT_FLOAT_EQ(out(width).sample(3, 0), c.left) << c.width;
        EXPECT_FLOAT_EQ(out(width).sample(3, 1), c.right) << c.width;
    }
    // The width is still 2 from the last case; silence must come out in the constant zero form all
    // the same.
    signal.setConstant(0.0f);
    run(width, block);
    EXPECT_TRUE(out(width).isConstantZero());
}

TEST(BasicAtomProcessorsTest, VelocityGainIsTenToTheVelocityLessOneTimesRangeOverTwenty) {
    VelocityAmpMultiplierAtomProcessor gain(record({0, 0, 0}, {0}));
    Signal signal(1);
    Signal velocity(1);
    Signal range(1);
    gain.connectInput(0, signal.port());
    gain.connectInput(1, velocity.port());
    gain.connectInput(2, range.port());
    signal.setFrames(kFrames, [](int32 f, int32) { return 0.5f + static_cast<float>(f) * 0.001f; });
    auto block = context();
    struct Case {
        float velocity, range;
        double gain;
    };
    // The gain is 10 to the power (velocity - 1) * range / 20. Velocity 0.5 with range 24 and
    // velocity 0 with range 12 both give the exponent -0.6, a gain of about 0.25, while full
    // velocity gives 1 whatever the range.
    for (const Case& c : {Case{1.0f, 24.0f, 1.0}, Case{0.5f, 24.0f, std::pow(10.0, -0.6)}, Case{0.0f, 12.0f,
                                                                                              std::pow(10.0, -0.6)}}) {
        velocity.setConstant(c.velocity);
        range.setConstant(c.range);
        run(gain, block);
        // A step of 17 moves the position within a group of eight on by one each time, so the
        // eight frames checked (0, 17, up to 119) cover each position once. An error confined to
        // one position of a group of four or eight would still be seen.
        for (int32 f = 0; f < kFrames; f += 17) {
            EXPECT_NEAR(out(gain).sample(f, 0), signal.buffer().sample(f, 0) * c.gain, 2e-6) << c.velocity;
        }
    }
}

// ---- Sources

TEST(BasicAtomProcessorsTest, NoiseStaysInRangeAndEachProcessorHasItsOwnGenerator) {
    // Two processors given the same seed must agree sample for sample, which the loop below
    // checks. The two built without a seed must differ, or several noise sources playing together
    // would add up as one louder source.
    NoiseProcessor a(record({}, {1}), 12345u);
    NoiseProcessor b(record({}, {1}), 12345u);
    NoiseProcessor c(record({}, {1}));
    NoiseProcessor d(record({}, {1}));
    EXPECT_NE(c.seed(), d.seed());
    auto block = context();
    run(a, block);
    run(b, block);
    double sum = 0.0;
    // The output is stereo and its samples lie interleaved, so a block holds twice kFrames floats.
    for (int32 i = 0; i < 2 * kFrames; ++i) {
        const float value = out(a).samples()[i];
        ASSERT_GE(value, -1.0f);
        ASSERT_LT(value, 1.0f);
        ASSERT_EQ(value, out(b).samples()[i]);
        sum += value;
    }
    // For 256 even draws between -1 and 1 the mean spreads by about 0.036, so 0.15 is some four
    // times that. The seed is fixed, so the outcome does not vary from run to run.
    EXPECT_LT(std::fabs(sum / (2 * kFrames)), 0.15);
}

TEST(BasicAtomProcessorsTest, SineConstantFrequencyMatchesFullBlockAndKnownShape) {
    for (bool highQuality : {false, true}) {
        SineOscillatorProcessor constant(record({0}, {0}), highQuality);
        SineOscillatorProcessor full(record({0}, {0}), highQuality);
        Signal fixed(1);
        Signal perFrame(1);
        fixed.setConstant(1000.0f);
        // The same frequency as the other input, but written frame by frame, so the oscillator
        // takes its path for a varying input. Both paths must agree exactly, samples and final
        // phase, or an input that changes form between blocks would make the tone jump.
        perFrame.setFrames(kFrames, [](int32, int32) { return 1000.0f; });
        constant.connectInput(0, fixed.port());
        full.connectInput(0, perFrame.port());
        auto block = context();
        for (int i = 0; i < 3; ++i) {
            run(constant, block);
            run(full, block);
            for (int32 f = 0; f < kFrames; ++f) {
                ASSERT_EQ(out(constant).sample(f, 0), out(full).sample(f, 0)) << f;
            }
        }
        EXPECT_EQ(constant.phase(), full.phase());
    }
    // A quarter cycle per frame: x = 0, 0.5, -1, -0.5 gives 0, 1, 0, -1 (both shapes).
    SineOscillatorProcessor quarter(record({0}, {0}), true);
    Signal rate(1);
    rate.setConstant(12000.0f);
    quarter.connectInput(0, rate.port());
    auto block = context(8);
    run(quarter, block);
    const float expected[] = {0.0f, 1.0f, 0.0f, -1.0f};
    for (int32 f = 0; f < 8; ++f) {
        EXPECT_NEAR(out(quarter).sample(f, 0), expected[f % 4], 1e-6) << f;
    }
    // 24000 Hz at 48000 is half a cycle per frame, or 2^31 in a phase that wraps at 2^32. That is
    // one more than int32 can hold; INT32_MIN is the same step modulo 2^32. NaN must give this
    // defined value as well, since converting NaN to an integer is undefined in C++.
    EXPECT_EQ(SineOscillatorProcessor::phaseIncrement(24000.0f, 4294967296.0 / kRate), INT32_MIN);
    EXPECT_EQ(SineOscillatorProcessor::phaseIncrement(std::numeric_limits<float>::quiet_NaN(), 1.0), INT32_MIN);
}

TEST(BasicAtomProcessorsTest, SineTakesHighQualityFromItsAtomAndFromKeyZero) {
    base::core::SmartPtr<SineOscillatorAtom> atom(new SineOscillatorAtom());
    atom->SineOscillatorAtomBase::setHighQuality(true);
    auto withAtom = record({0}, {0});
    withAtom.mAtom = static_cast<vnl::core::Atom*>(atom.get());
    SineOscillatorProcessor fromAtom(withAtom);
    SineOscillatorProcessor plain(record({0}, {0}), true);
    // The same routine as a processor built with high quality on.
    EXPECT_EQ(fromAtom.getProcessCallback().operation(), plain.getProcessCallback().operation());
    std::unique_ptr<engine::Arguments> off(engine::Arguments::ofBool(false));
    const engine::ProcessCallback before = fromAtom.getProcessCallback();
    // The change has to show through getProcessCallback straight away, with no
    // updateProcessCallback from the test in between.
    fromAtom.setArguments(SineOscillatorProcessor::kHighQualityKey, off.get());
    EXPECT_NE(fromAtom.getProcessCallback(), before);
}

/// The magnitude of `samples` at `frequency` through a Hann-windowed single-bin DFT.
double magnitudeAt(const std::vector<float>& samples, double frequency) {
    std::complex<double> sum = 0.0;
    const auto n = static_cast<double>(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        // The window fades both ends of the stretch, so a tone that does not complete a whole
        // number of cycles in it spreads little into distant frequencies. Without it, leakage from
        // the wanted tone could hide how weak the image 200 Hz away really is.
        const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n);
        sum += window * samples[i] * std::polar(1.0, -2.0 * std::numbers::pi * frequency * static_cast<double>(i) / kRate);
    }
    // The sum is not normalised. A sine of amplitude A over n samples gives about A * n / 4: the
    // window averages one half, and a real sine splits its strength between the positive and the
    // negative frequency.
    return std::abs(sum);
}

TEST(BasicAtomProcessorsTest, FrequencyShifterMovesA1kHzToneAndSuppressesItsImage) {
    // Both signs are needed, because wanted tone and image change places: +100 should give 1100 Hz
    // with its image at 900 Hz, and -100 the reverse. A shifter that ignored the sign would pass
    // just one of them.
    for (double shift : {100.0, -100.0}) {
        FrequencyShifterAtomProcessor shifter(record({0, 0}, {0}));
        Signal tone(1);
        Signal amount(1);
        amount.setConstant(static_cast<float>(shift));
        shifter.connectInput(0, tone.port());
        shifter.connectInput(1, amount.port());
        auto block = context();
        std::vector<float> output;
        for (int b = 0; b < 96; ++b) {
            tone.setFrames(kFrames, [b](int32 f, int32) {
                // The frame count runs on across blocks through b * kFrames. Restarting the sine
                // in each block would add jumps, whose spectrum would spoil the -60 dB
                // measurements.
                return static_cast<float>(
                    0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(b * kFrames + f) / kRate));
            });
            run(shifter, block);
            // The first 16 blocks, 2048 frames, are left out so that the start of the tone does
            // not count. The remaining 80 blocks give 10240 samples, so a bin is about 4.7 Hz wide
            // and a tone 100 Hz away is some 21 bins off.
            if (b >= 16) {
                for (int32 f = 0; f < kFrames; ++f) {
                    output.push_back(out(shifter).sample(f, 0));
                }
            }
        }
        const double wanted = magnitudeAt(output, 1000.0 + shift);
        const double image = magnitudeAt(output, 1000.0 - shift);
        const double original = magnitudeAt(output, 1000.0);
        // Divides by n / 4 for the window and the split sine and by the tone's amplitude of 0.5,
        // so a ratio of 1 means the shifted tone kept its level. The next two limits are relative
        // to it: -60 dB is a thousandth of its amplitude.
        EXPECT_NEAR(wanted / (static_cast<double>(output.size()) * 0.25 * 0.5), 1.0, 0.05) << shift;
        EXPECT_LT(20.0 * std::log10(image / wanted), -60.0) << shift;
        EXPECT_LT(20.0 * std::log10(original / wanted), -60.0) << shift;
    }
}

// ---- Constants

TEST(BasicAtomProcessorsTest, ConstantAddAndMultiplyKeepTheConstantForm) {
    ConstantAddProcessor add(record({0}, {0}));
    ConstantMultiplyProcessor multiply(record({0}, {0}));
    Signal input(1);
    add.connectInput(0, input.port());
    multiply.connectInput(0, input.port());
    std::unique_ptr<engine::Arguments> three(engine::Arguments::ofDouble(3.0));
    // One record serves both processors and the test still owns it afterwards, so setArguments
    // must leave its value usable for the next receiver.
    add.setArguments(kConstantValueKey, three.get());
    multiply.setArguments(kConstantValueKey, three.get());
    auto block = context();
    input.setConstant(2.0f);
    run(add, block);
    run(multiply, block);
    EXPECT_TRUE(out(add).isConstantValue(5.0f));
    EXPECT_TRUE(out(multiply).isConstantValue(6.0f));
    input.setFrames(kFrames, [](int32 f, int32) { return static_cast<float>(f); });
    run(add, block);
    run(multiply, block);
    EXPECT_EQ(out(add).sample(7, 0), 10.0f);
    EXPECT_EQ(out(multiply).sample(7, 0), 21.0f);
}

TEST(BasicAtomProcessorsTest, ConstantValueSleepsAfterPublishingAndWakesOnAChange) {
    ConstantValueProcessor value(record({}, {0}));
    auto block = context();
    EXPECT_TRUE(run(value, block));
    EXPECT_TRUE(out(value).isConstantValue(0.0f));
    // Having published its value, the processor leaves an empty callback. The constant stays in
    // the output buffer, so later blocks need no work.
    EXPECT_TRUE(value.processCallback().isEmpty());
    std::unique_ptr<engine::Arguments> half(engine::Arguments::ofDouble(0.5));
    value.setArguments(kConstantValueKey, half.get());
    EXPECT_TRUE(engine::test::invokeRealtime(value.processCallback(), block));
    EXPECT_TRUE(out(value).isConstantValue(0.5f));
    // The changed value took one block to publish. This call finds nothing to run and returns
    // false, yet the buffer still reads 0.5 for whatever is connected to it.
    EXPECT_FALSE(engine::test::invokeRealtime(value.processCallback(), block));
    EXPECT_TRUE(out(value).isConstantValue(0.5f));
}

TEST(BasicAtomProcessorsTest, ConstantBooleanPublishesCarriesOverThenSleeps) {
    ConstantBooleanValueAtomProcessor source(record({}, {engine::kBoolParameterCode}));
    std::unique_ptr<engine::Arguments> on(engine::Arguments::ofBool(true));
    source.setArguments(kConstantValueKey, on.get());
    auto block = context();
    auto& events = *static_cast<engine::EventOutport*>(source.getOutport(0))->buffer();
    ASSERT_TRUE(run(source, block));
    ASSERT_EQ(events.count(), 1u);
    EXPECT_EQ(events.timeAt(0), 0);
    EXPECT_TRUE(static_cast<const engine::BoolEvent*>(events.slot(0))->mValue);
    // An event source needs a second block before it can sleep. The first leaves an event at time
    // 0, which means a change at the block's start; the second replaces it with a carried-over
    // one. That event stays true for the following blocks, so the callback can then be empty.
    ASSERT_TRUE(engine::test::invokeRealtime(source.processCallback(), block));
    ASSERT_EQ(events.count(), 1u);
    EXPECT_EQ(events.timeAt(0), engine::kCarriedOverTime);
    EXPECT_TRUE(source.processCallback().isEmpty());
}

TEST(BasicAtomProcessorsTest, ConstantIntegerEmitsOnlyTheLastOfTwoChanges) {
    ConstantIntegerValueAtomProcessor source(record({}, {engine::kIntParameterCode}));
    auto block = context();
    run(source, block);
    std::unique_ptr<engine::Arguments> five(engine::Arguments::ofInt(5));
    std::unique_ptr<engine::Arguments> seven(engine::Arguments::ofInt(7));
    // Both changes arrive before the next block. Five is overwritten without ever being sent: the
    // block holds the old value 0 as carried over and then a single change to 7 at its start.
    source.setArguments(kConstantValueKey, five.get());
    source.setArguments(kConstantValueKey, seven.get());
    ASSERT_TRUE(engine::test::invokeRealtime(source.processCallback(), block));
    auto& events = *static_cast<engine::EventOutport*>(source.getOutport(0))->buffer();
    ASSERT_EQ(events.count(), 2u);
    EXPECT_EQ(events.timeAt(0), engine::kCarriedOverTime);
    EXPECT_EQ(intEventValue(events.slot(0)), 0);
    EXPECT_EQ(events.timeAt(1), 0);
    EXPECT_EQ(intEventValue(events.slot(1)), 7);
}

// ---- Conversions

TEST(BasicAtomProcessorsTest, KeyToFrequencyFollowsTheTwelveToneScaleAndStaysFinite) {
    KeyToFrequencyProcessor keys(record({0}, {0}));
    Signal key(1);
    keys.connectInput(0, key.port());
    auto block = context();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float key;
        double hertz;
        double tolerance;
    };
    // The frequency is 440 * 2^((key - 69) / 12). Keys are limited to -58 and 196, about 0.29 Hz
    // and 675 kHz, so an extreme key neither vanishes nor overflows, and NaN lands on the lower
    // limit. The tolerances are in hertz, hence the large one for the highest key.
    for (const Case& c : {Case{69.0f, 440.0, 0.5}, Case{81.0f, 880.0, 1.0}, Case{57.0f, 220.0, 0.25},
                          Case{-1000.0f, 440.0 * std::pow(2.0, (-58.0 - 69.0) / 12.0), 0.01},
                          Case{1000.0f, 440.0 * std::pow(2.0, (196.0 - 69.0) / 12.0), 1000.0},
                          Case{nan, 440.0 * std::pow(2.0, (-58.0 - 69.0) / 12.0), 0.01}}) {
        key.setConstant(c.key);
        run(keys, block);
        const float hertz = out(keys).sample(0, 0);
        EXPECT_TRUE(std::isfinite(hertz)) << c.key;
        EXPECT_NEAR(hertz, c.hertz, c.tolerance) << c.key;
    }
}

TEST(BasicAtomProcessorsTest, RangedLogMapsDecibelsLinearlyAndAZeroRangeStaysFinite) {
    struct Case {
        double range;
        float input;
        float expected;
    };
    // The result is 1 + 20 * log10(input) / range, held at 0 from below. An input of 0.01 is -40
    // dB, which with a range of 60 gives 1/3; 0.0001 is -80 dB, beyond the range, and gives 0. A
    // zero range would divide by zero, so it acts as a switch: 1 for full level and 0 for the 0.5
    // below it.
    for (const Case& c : {Case{60.0, 1.0f, 1.0f}, Case{60.0, 0.001f, 0.0f}, Case{60.0, 0.0001f, 0.0f},
                          Case{60.0, 0.01f, 1.0f / 3.0f}, Case{60.0, 0.1f, 2.0f / 3.0f}, Case{0.0, 0.5f, 0.0f},
                          Case{0.0, 1.0f, 1.0f}}) {
        LinearToRangedLogAtomProcessor log(record({0}, {0}), c.range);
        Signal input(1);
        input.setConstant(c.input);
        log.connectInput(0, input.port());
        auto block = context();
        run(log, block);
        EXPECT_TRUE(std::isfinite(out(log).sample(0, 0)));
        EXPECT_NEAR(out(log).sample(0, 0), c.expected, 1e-4) << c.range << " " << c.input;
    }
}

TEST(BasicAtomProcessorsTest, BeatTimeAtOneHundredTwentyIsHalfASecondPerBeat) {
    BeattimeToTimeAtomProcessor beats(record({0}, {0}));
    Signal input(1);
    input.setConstant(1.0f);
    beats.connectInput(0, input.port());
    auto block = context();
    const double tempo = 120.0;
    // At 120 beats a minute a beat lasts 60 / 120 seconds, so an input of one beat gives 0.5. The
    // context has no tempo until it is set here.
    block.setTempo(&tempo);
    run(beats, block);
    EXPECT_TRUE(out(beats).isConstantValue(0.5f));
}

TEST(BasicAtomProcessorsTest, IntToAudioJumpsFirstThenGlides) {
    IntToAudioAtomProcessor convert(record({engine::kIntParameterCode}, {0}), IntToAudioSettings{2.0, 1.0, true});
    IntSource input;
    convert.connectInput(0, &input.mPort);
    auto block = context();
    // The settings double the integer and add one, so 3 becomes 7. The first value a converter
    // sees has nothing to glide from and must be there at once, in constant form.
    input.set({{engine::kCarriedOverTime, 3}});
    run(convert, block);
    EXPECT_TRUE(out(convert).isConstantValue(7.0f));
    input.set({{0, 4}});
    run(convert, block);
    ASSERT_FALSE(out(convert).isConstant());
    EXPECT_GT(out(convert).sample(kFrames - 1, 0), 7.0f);
    EXPECT_LT(out(convert).sample(kFrames - 1, 0), 9.0f);
    // The value is presented as carried over from here on; a change at time 0 in each block would
    // be a new event every time. After 400 blocks, a little over a second, the glide must have
    // ended on exactly 9 and gone back to the constant form, not just come close.
    for (int b = 0; b < 400; ++b) {
        input.set({{engine::kCarriedOverTime, 4}});
        run(convert, block);
    }
    EXPECT_TRUE(out(convert).isConstantValue(9.0f));
}

TEST(BasicAtomProcessorsTest, IntToBoolTakesTheCarriedValueOnlyInItsFirstBlock) {
    IntToBoolAtomProcessor convert(record({engine::kIntEventCode}, {engine::kBoolParameterCode}));
    IntSource input;
    convert.connectInput(0, &input.mPort);
    auto& events = *static_cast<engine::EventOutport*>(convert.getOutport(0))->buffer();
    auto block = context();
    input.set({{engine::kCarriedOverTime, 0}});
    run(convert, block);
    ASSERT_EQ(events.count(), 1u);
    EXPECT_FALSE(static_cast<const engine::BoolEvent*>(events.slot(0))->mValue);
    // The carried zero repeats what the converter has already taken, so it must not add an event
    // of its own. The output holds its own false carried over, then true at 512, which is frame 2;
    // 3 counts as true because it is not zero.
    input.set({{engine::kCarriedOverTime, 0}, {512, 3}});
    run(convert, block);
    ASSERT_EQ(events.count(), 2u);
    EXPECT_EQ(events.timeAt(0), engine::kCarriedOverTime);
    EXPECT_EQ(events.timeAt(1), 512);
    EXPECT_TRUE(static_cast<const engine::BoolEvent*>(events.slot(1))->mValue);
}

// ---- Lookup tables

LookupTableData table3x3() {
    LookupTableData table;
    table.mRows = 3;
    table.mColumns = 3;
    table.mValues.allocate(9);
    // Fills the cells row by row with 1 to 9, so cell (r, c) holds 3r + c + 1 and the first column
    // reads 1, 4, 7. The expected values in the tests tell the row and column that were read.
    for (uint32 i = 0; i < 9; ++i) {
        table.mValues[i] = static_cast<double>(i + 1);
    }
    return table;
}

TEST(BasicAtomProcessorsTest, LookupModesPlaceRowsOutsideTheTable) {
    const LookupTableData table = table3x3();
    struct Case {
        LookupOutOfBounds mode;
        int32 row;
        double expected;
    };
    // The negative rows matter most for wrapping, because % in C++ keeps the sign of the left
    // side: -1 % 3 is -1, not 2. Row -1 must read row 2 (7), -2 row 1 (4) and -3 row 0 (1).
    // Clipping goes to the nearest edge row, and the zero mode reads no cell outside the table.
    for (const Case& c : {Case{LookupOutOfBounds::kClip, -1, 1.0}, Case{LookupOutOfBounds::kClip, 3, 7.0},
                          Case{LookupOutOfBounds::kClip, 1, 4.0}, Case{LookupOutOfBounds::kWrap, -1, 7.0},
                          Case{LookupOutOfBounds::kWrap, -3, 1.0}, Case{LookupOutOfBounds::kWrap, -2, 4.0},
                          Case{LookupOutOfBounds::kWrap, 3, 1.0}, Case{LookupOutOfBounds::kWrap, 5, 7.0},
                          Case{LookupOutOfBounds::kZero, 3, 0.0}, Case{LookupOutOfBounds::kZero, -1, 0.0},
                          Case{LookupOutOfBounds::kZero, 2, 7.0}}) {
        EXPECT_EQ(table.lookup(c.row, 0, c.mode), c.expected)
            << static_cast<int>(c.mode) << " row " << c.row;
    }
    EXPECT_EQ(table.lookup(1, 2, LookupOutOfBounds::kClip), 6.0);
    // The mode governs rows alone: a column past the end gives zero even when clipping.
    EXPECT_EQ(table.lookup(1, 3, LookupOutOfBounds::kClip), 0.0);
    // An empty table has no rows to wrap into, and a remainder by zero rows would be undefined, so
    // it has to answer zero before any wrapping.
    EXPECT_EQ(LookupTableData{}.lookup(0, 0, LookupOutOfBounds::kWrap), 0.0);
}

/// An indexed lookup atom claiming `rows` x `columns` whose lists hold `rowsGiven` rows of `cellsGiven` cells, cell
/// (r, c) holding 10 r + c.
base::core::SmartPtr<IndexedLookupTableAtom> tableAtom(int32 rows, int32 columns, int32 rowsGiven, int32 cellsGiven) {
    using vnl::core::test::allocate;
    base::core::SmartPtr<IndexedLookupTableAtom> atom(
        dynamic_cast<IndexedLookupTableAtom*>(allocate("vantel_common_atoms", "indexed_lookup_table_atom").get()));
    // The claimed size is set apart from the lists filled below, so a test can make the two
    // disagree.
    atom->setRowCount(rows);
    atom->setColumnCount(columns);
    for (int32 r = 0; r < rowsGiven; ++r) {
        base::core::SmartPtr<solvane::core::ModelObject> row = allocate("vantel_common_atoms", "lookup_table_row");
        for (int32 c = 0; c < cellsGiven; ++c) {
            base::core::SmartPtr<solvane::core::ModelObject> cell = allocate("vantel_common_atoms", "lookup_table_cell");
            static_cast<LookupTableCell*>(cell.get())->setValue(10.0 * r + c);
            static_cast<LookupTableRow*>(row.get())->insertCell(static_cast<LookupTableCell*>(cell.get()), c);
        }
        atom->insertRowData(static_cast<LookupTableRow*>(row.get()), r);
    }
    return atom;
}

TEST(BasicAtomProcessorsTest, LookupTablesThatDoNotFillTheirSizeAreRefused) {
    struct Case {
        int32 rows, columns, rowsGiven, cellsGiven, minimumColumns;
        bool built;
    };
    // More rows or cells than claimed are accepted and the surplus is ignored. Too few of either,
    // a size of zero, or fewer columns than the caller's minimum (3 against 4 in the last case)
    // are refused.
    for (const Case& c : {Case{2, 3, 2, 3, 0, true}, Case{2, 3, 3, 4, 3, true}, Case{2, 3, 1, 3, 0, false},
                          Case{2, 3, 2, 2, 0, false}, Case{0, 3, 0, 3, 0, false}, Case{2, 0, 2, 0, 0, false},
                          Case{2, 3, 2, 3, 4, false}}) {
        base::core::SmartPtr<IndexedLookupTableAtom> atom =
            tableAtom(c.rows, c.columns, c.rowsGiven, c.cellsGiven);
        LookupTableData table;
        table.mRows = 9; // whatever was there goes
        EXPECT_EQ(LookupTableData::build(table, *atom, c.minimumColumns), c.built)
            << c.rows << "x" << c.columns << " from " << c.rowsGiven << "x" << c.cellsGiven;
        if (c.built) {
            EXPECT_EQ(table.mRows, static_cast<uint32>(c.rows));
            EXPECT_EQ(table.mColumns, static_cast<uint32>(c.columns));
            // For the table claimed as 2x3 but given 3x4 this also checks the packing. Cell (1, 2)
            // lies at index 5 with rows of three; had the rows been stored four wide, index 5
            // would hold 11 instead of 12.
            EXPECT_EQ(table.lookup(1, 2, LookupOutOfBounds::kClip), 12.0);
        } else {
            // A refusal must also wipe what the caller passed in, here the 9 rows set above. A row
            // count left standing without values would send later lookups to storage that is not
            // there.
            EXPECT_EQ(table.mRows, 0u);
            EXPECT_EQ(table.mValues.data(), nullptr);
        }
    }
    // The indexed atom needs a column per output.
    EXPECT_EQ(tableAtom(2, 3, 2, 3)->requiredColumns(), 0);
}

TEST(BasicAtomProcessorsTest, IndexedLookupBuiltWithMoreOutputsThanColumnsStartsWithoutATable) {
    base::core::SmartPtr<IndexedLookupTableAtom> atom = tableAtom(2, 3, 2, 3);
    engine::ProcessorConstructionRecord fits(0, nullptr, engine::PortLayout({engine::kIntParameterCode}),
                                             engine::PortLayout({0, 0, 0}));
    // The atom has to be in the record before the processor is constructed, because the table is
    // built from it during construction.
    fits.mAtom = static_cast<vnl::core::Atom*>(atom.get());
    IndexedLookupTableAtomProcessor three(fits);
    engine::ProcessorConstructionRecord surplus(0, nullptr, engine::PortLayout({engine::kIntParameterCode}),
                                                engine::PortLayout({0, 0, 0, 0}));
    surplus.mAtom = static_cast<vnl::core::Atom*>(atom.get());
    IndexedLookupTableAtomProcessor four(surplus);
    IntSource index;
    three.connectInput(0, &index.mPort);
    four.connectInput(0, &index.mPort);
    index.set({{engine::kCarriedOverTime, 1}});
    auto block = context();
    run(three, block);
    run(four, block);
    EXPECT_TRUE(out(three, 2).isConstantValue(12.0f));
    // Four outputs ask for four columns and the atom has three, so the whole table is refused.
    // Even the outputs that had a column stay at zero, unlike a table handed over later, which the
    // next test gives to four outputs.
    for (uint32 i = 0; i < 4; ++i) {
        EXPECT_TRUE(out(four, i).isConstantValue(0.0f)) << i;
    }
}

TEST(BasicAtomProcessorsTest, IndexedLookupOutputsARowAndZeroBeyondItsColumns) {
    IndexedLookupTableAtomProcessor lookup(record({engine::kIntParameterCode}, {0, 0, 0, 0}));
    IntSource index;
    lookup.connectInput(0, &index.mPort);
    auto block = context();
    run(lookup, block);
    EXPECT_TRUE(out(lookup, 0).isConstantValue(0.0f)); // no table yet
    // A table that arrives through setArguments may have fewer columns than there are outputs:
    // three columns feed outputs 0 to 2, and output 3 gives zero.
    std::unique_ptr<LookupTableArguments> update(new LookupTableArguments(table3x3()));
    lookup.setArguments(LookupTableAtomProcessor::kTableKey, update.get());
    EXPECT_EQ(lookup.table().mValues.data(), update->table().mValues.data()); // shared, not copied
    std::unique_ptr<engine::Arguments> wrap(engine::Arguments::ofEnum(1));
    lookup.setArguments(LookupTableAtomProcessor::kWrapModeKey, wrap.get());
    // Row -1 of three wraps to the last row, so the outputs read 7, 8 and 9. Under clipping they
    // would read 1, 2 and 3.
    index.set({{engine::kCarriedOverTime, -1}});
    run(lookup, block);
    EXPECT_TRUE(out(lookup, 0).isConstantValue(7.0f));
    EXPECT_TRUE(out(lookup, 1).isConstantValue(8.0f));
    EXPECT_TRUE(out(lookup, 2).isConstantValue(9.0f));
    EXPECT_TRUE(out(lookup, 3).isConstantValue(0.0f));
    // A second table leaves the first in the record, which frees it off the audio thread.
    std::unique_ptr<LookupTableArguments> again(new LookupTableArguments(table3x3()));
    lookup.setArguments(LookupTableAtomProcessor::kTableKey, again.get());
    EXPECT_EQ(again->keptCount(), 1u);
}

/// A 1 × 1 table holding `value`.
LookupTableData tableOf(double value) {
    LookupTableData table;
    table.mRows = 1;
    table.mColumns = 1;
    table.mValues.allocate(1);
    table.mValues[0] = value;
    return table;
}

TEST(BasicAtomProcessorsTest, EveryVoiceOfALookupTablePlaysTheNewestTable) {
    // The node hands each record to the processor of every voice in turn.
    constexpr int kVoices = 4;
    std::vector<std::unique_ptr<IndexedLookupTableAtomProcessor>> voices;
    IntSource index;
    for (int v = 0; v < kVoices; ++v) {
        voices.push_back(
            std::make_unique<IndexedLookupTableAtomProcessor>(record({engine::kIntParameterCode}, {0})));
        voices.back()->connectInput(0, &index.mPort);
    }
    index.set({{engine::kCarriedOverTime, 0}});
    auto block = context();
    std::vector<std::unique_ptr<LookupTableArguments>> records;
    // Several edits are needed to catch a mix-up. If a voice left its old table in the place of
    // the new one, the next voice would take that old table from the same record, and from the
    // second edit on it would play 10 where 20 is expected.
    for (int edit = 1; edit <= 3; ++edit) {
        records.push_back(std::make_unique<LookupTableArguments>(tableOf(10.0 * edit)));
        for (auto& voice : voices) {
            voice->setArguments(LookupTableAtomProcessor::kTableKey, records.back().get());
        }
        for (int v = 0; v < kVoices; ++v) {
            run(*voices[static_cast<size_t>(v)], block);
            EXPECT_TRUE(out(*voices[static_cast<size_t>(v)], 0).isConstantValue(static_cast<float>(10.0 * edit)))
                << "edit " << edit << ", voice " << v;
        }
    }
    // The records outlive the voices' tables: freeing them first leaves every voice its table.
    records.clear();
    run(*voices[kVoices - 1], block);
    EXPECT_TRUE(out(*voices[kVoices - 1], 0).isConstantValue(30.0f));
}

// ---- Delays

TEST(BasicAtomProcessorsTest, FixedDelayLengthFollowsTheRateClass) {
    struct Case {
        int32 shift;
        double rate;
        int32 frames;
    };
    // Lengths are given for the 44.1 and 48 kHz class and grow with the class, not the exact rate:
    // 44100 keeps 100 frames, 96000 makes 200 and 192000 makes 400. Each step of the shift doubles
    // the length once more.
    for (const Case& c : {Case{0, 44100.0, 100}, Case{0, 48000.0, 100}, Case{0, 96000.0, 200},
                          Case{0, 192000.0, 400}, Case{1, 48000.0, 200}, Case{2, 48000.0, 400}}) {
        EXPECT_EQ(FixedDelayAtomProcessor::scaleLength(100, c.shift, c.rate), c.frames) << c.rate << " " << c.shift;
    }
    // A negative length becomes no delay instead of a negative count of frames.
    EXPECT_EQ(FixedDelayAtomProcessor::scaleLength(-5, 0, 48000.0), 0);
}

TEST(BasicAtomProcessorsTest, FixedDelayDelaysByExactFrameCounts) {
    // The lengths fall on both sides of the 128-frame block: 1, 7 and 100 come out in the block
    // that took them in, 200 one block later and 300 two later. At 48 kHz with no shift they are
    // used unscaled.
    for (int32 length : {1, 7, 100, 200, 300}) {
        FixedDelayAtomProcessor delay(record({0}, {0}), length);
        Signal input(1);
        delay.connectInput(0, input.port());
        auto block = context();
        std::vector<float> output;
        for (int b = 0; b < 4; ++b) {
            // A single one at the very first frame and zeros after it, so the output must be one
            // at index length and exactly zero elsewhere.
            input.setFrames(kFrames, [b](int32 f, int32) { return b == 0 && f == 0 ? 1.0f : 0.0f; });
            run(delay, block);
            for (int32 f = 0; f < kFrames; ++f) {
                output.push_back(out(delay).sample(f, 0));
            }
        }
        for (int32 i = 0; i < static_cast<int32>(output.size()); ++i) {
            ASSERT_EQ(output[static_cast<size_t>(i)], i == length ? 1.0f : 0.0f) << length << " at " << i;
        }
    }
}

// ---- Signal value domains

TEST(BasicAtomProcessorsTest, DomainConversionsGiveTheDefinedValues) {
    using D = NumericDomain;
    struct Case {
        D from;
        D to;
        float input;
        float expected;
        float tolerance; // relative
    };
    // The factor that, applied once per frame, brings a level down to a thousandth, or -60 dB, in
    // 48000 frames. That is one second at the rate passed below, so it is the counterpart of the
    // linear value 1.
    const float damp = std::pow(0.001f, 1.0f / 48000.0f);
    // Zero has no finite decibel value and comes out as -300. Pairs without a linear side give
    // what a detour through linear would: 0 dB is 1, and 1 Hz is 69 - 12 * log2(440), about
    // -36.376. The way back from the damping coefficient is looser, because the coefficient lies
    // so near 1 that float rounding eats into the difference.
    const Case cases[] = {
        {D::kDecibel, D::kLinear, -6.0206f, 0.5f, 1e-5f},   {D::kDecibel, D::kLinear, 0.0f, 1.0f, 1e-6f},
        {D::kLinear, D::kDecibel, 0.0f, -300.0f, 1e-5f},    {D::kLinear, D::kDecibel, 1.0f, 0.0f, 0.0f},
        {D::kPitch, D::kLinear, 69.0f, 440.0f, 1e-5f},      {D::kPitch, D::kLinear, 57.0f, 220.0f, 1e-5f},
        {D::kLinear, D::kPitch, 440.0f, 69.0f, 1e-5f},      {D::kPitchRelative, D::kLinear, 12.0f, 2.0f, 1e-5f},
        {D::kLinear, D::kPitchRelative, 2.0f, 12.0f, 1e-5f}, {D::kLog10, D::kLinear, 2.0f, 100.0f, 1e-5f},
        {D::kLinear, D::kLog10, 1000.0f, 3.0f, 1e-6f},      {D::kLog, D::kLinear, 1.0f, 2.7182817f, 1e-6f},
        {D::kLinear, D::kLog, 1.0f, 0.0f, 0.0f},            {D::kReciprocal, D::kLinear, 4.0f, 0.25f, 4e-4f},
        {D::kLinear, D::kReciprocal, 0.5f, 2.0f, 4e-4f},    {D::kCubeRoot, D::kLinear, 3.0f, 27.0f, 0.0f},
        {D::kLinear, D::kCubeRoot, 27.0f, 3.0f, 1e-6f},     {D::kLinear, D::kDampCoefficient60, 1.0f, damp, 1e-6f},
        {D::kDampCoefficient60, D::kLinear, damp, 1.0f, 2e-3f}, {D::kDecibel, D::kPitch, 0.0f, -36.37632f, 1e-5f},
        {D::kPitch, D::kDecibel, 69.0f, 20.0f * std::log10(440.0f), 1e-5f},
    };
    for (const Case& c : cases) {
        Signal source(2);
        // The value under test sits at frame 5 among ones, and it is read back from the second
        // channel, so each frame and channel must be converted by itself.
        source.setFrames(kFrames, [&c](int32 f, int32) { return f == 5 ? c.input : 1.0f; });
        Signal destination(2);
        convertSignalDomain(static_cast<int32>(c.from), static_cast<int32>(c.to), destination.buffer(),
                            source.buffer(), kFrames, 48000.0f);
        const float got = destination.buffer().sample(5, 1);
        // The small absolute allowance is there for expected values of zero, where a relative
        // tolerance alone would shrink to nothing.
        EXPECT_NEAR(got, c.expected, std::abs(c.expected) * c.tolerance + 1e-6f)
            << static_cast<int>(c.from) << " -> " << static_cast<int>(c.to) << " of " << c.input;
        EXPECT_FALSE(destination.buffer().isConstant());
    }
}

TEST(BasicAtomProcessorsTest, DomainConversionKeepsTheFormAndWorksInPlace) {
    Signal constant(2);
    constant.setConstant({-6.0206f, 0.0f});
    constant.buffer().setConstant(true);
    engine::test::runRealtime([&] {
        // Source and destination are the same buffer, so each sample must be read before its place
        // is written. The result has to keep the constant form, with -6.0206 dB turned into 0.5
        // and 0 dB into 1.
        convertSignalDomain(1, 0, constant.buffer(), constant.buffer(), kFrames, 48000.0f);
    });
    ASSERT_TRUE(constant.buffer().isConstant());
    for (int32 i = 0; i < 8; i += 2) {
        EXPECT_NEAR(constant.buffer().samples()[i], 0.5f, 1e-5f);
        EXPECT_NEAR(constant.buffer().samples()[i + 1], 1.0f, 1e-6f);
    }

    // Equal domains copy into another buffer and leave the same buffer untouched.
    Signal full(1);
    full.setFrames(kFrames, [](int32 f, int32) { return static_cast<float>(f); });
    Signal copy(1);
    convertSignalDomain(2, 2, copy.buffer(), full.buffer(), kFrames, 48000.0f);
    convertSignalDomain(2, 2, full.buffer(), full.buffer(), kFrames, 48000.0f);
    for (int32 f = 0; f < kFrames; ++f) {
        ASSERT_EQ(copy.buffer().sample(f, 0), static_cast<float>(f));
        ASSERT_EQ(full.buffer().sample(f, 0), static_cast<float>(f));
    }

    // Unknown ordinals read as linear; mismatched channels give silence rather than a read past either buffer.
    convertSignalDomain(99, 1, copy.buffer(), full.buffer(), kFrames, 48000.0f);
    // Frame 10 of the source holds 10, which read as linear is 20 dB.
    EXPECT_NEAR(copy.buffer().sample(10, 0), 20.0f, 1e-5f);
    Signal stereo(2);
    convertSignalDomain(0, 1, stereo.buffer(), full.buffer(), kFrames, 48000.0f);
    EXPECT_TRUE(stereo.buffer().isConstantZero());
}

// ---- Shared buffers

TEST(BasicAtomProcessorsTest, SharedBufferSizesAreThePowerOfTwoAboveTheirLength) {
    struct Case {
        double rate, seconds;
        int32 channels, size;
    };
    // Sizes count floats over all channels, not frames: one second of stereo at 48000 is 96000
    // floats, rounded up to 131072. Zero, negative and NaN lengths get the smallest ring of 32,
    // and ten minutes at 768000 is held at the largest size.
    for (const Case& c : {Case{48000.0, 1.0, 2, 131072}, Case{44100.0, 0.5, 1, 32768}, Case{48000.0, 0.0, 1, 32},
                          Case{48000.0, -3.0, 2, 32}, Case{std::nan(""), 1.0, 2, 32},
                          Case{768000.0, 600.0, 2, SharedAudioBuffer::kMaxSize}}) {
        EXPECT_EQ(SharedAudioBuffer::sizeFor(c.rate, c.seconds, c.channels), c.size) << c.rate << " " << c.seconds;
    }
}

TEST(BasicAtomProcessorsTest, SharedBufferWrapsItsWritesAndMirrorsItsStart) {
    base::core::SmartPtr<SharedAudioBuffer> ring(new SharedAudioBuffer(0.0, 0.0, 1)); // 32 floats
    ASSERT_EQ(ring->size(), 32);
    Signal input(1);
    input.setFrames(30, [](int32 f, int32) { return static_cast<float>(f + 1); });
    ring->write(input.buffer(), 30);
    input.setFrames(10, [](int32 f, int32) { return static_cast<float>(101 + f); });
    // Thirty floats are already in, so two of these ten fit at 30 and 31 and the other eight go on
    // at 0 to 7. That leaves the write position at 40 - 32 = 8 and the fill at 32, the size of the
    // ring, not 40.
    ring->write(input.buffer(), 10);
    EXPECT_EQ(ring->writePosition(), 8);
    EXPECT_EQ(ring->filled(), 32);
    EXPECT_EQ(ring->at(29), 30.0f);
    EXPECT_EQ(ring->at(30), 101.0f);
    EXPECT_EQ(ring->at(31), 102.0f);
    EXPECT_EQ(ring->at(0), 103.0f);
    EXPECT_EQ(ring->at(7), 110.0f);
    // The first floats are repeated just past the end, so a read of several neighbours that starts
    // near the end can run on without wrapping. A write that reaches the start must therefore
    // refresh the copy as well.
    for (int32 k = 0; k < SharedAudioBuffer::kMirrorFloats; ++k) {
        EXPECT_EQ(ring->data()[32 + k], ring->data()[k]);
    }
    // A constant input repeats its frame; the count never reaches past a full input's own floats.
    input.setConstant(7.0f);
    // The three repeated frames go to positions 8, 9 and 10 and leave the write position at 11.
    ring->write(input.buffer(), 3);
    EXPECT_EQ(ring->at(10), 7.0f);
    // Clears the 8 floats before the write position of 11, which are 3 to 10, and forgets the
    // fill. Position 2 lies just outside and still holds 105.
    ring->reset(8);
    EXPECT_EQ(ring->filled(), 0);
    EXPECT_EQ(ring->at(10), 0.0f);
    EXPECT_EQ(ring->at(3), 0.0f);
    EXPECT_EQ(ring->at(2), 105.0f);
}

/// Runs the engine's internal blocks at `frames` while it lives (ports built meanwhile are sized to it).
struct BlockSizeScope {
    // The block size is a setting of the whole engine, so it is saved before it is changed and put
    // back by the destructor. Scopes may nest, as when a test holds two buffer pairs: the inner
    // one restores the value the outer one had set.
    explicit BlockSizeScope(int32 frames) : mSaved(engine::runningInternalBlockSize()) {
        engine::setRunningInternalBlockSize(frames);
    }
    ~BlockSizeScope() { engine::setRunningInternalBlockSize(mSaved); }
    int32 mSaved;
};

/// A writer and a reader over one ring at 32768 Hz, where 2^-n seconds are whole frames; blocks of kFrames.
struct BufferPair {
    static constexpr double kRingRate = 32768.0;
    // Takes one or two channels, as channels - 1 serves as the port code. A scalar time comes in
    // on a mono port, otherwise time has two channels.
    BufferPair(int32 channels, int32 mode, bool timeIsScalar, double seconds)
        : blockSize(kFrames), ring(new SharedAudioBuffer(kRingRate, seconds, channels)), signal(channels), time(timeIsScalar ? 1 : 2),
          writer(record({channels - 1}, {}), ring.get()),
          reader(record({timeIsScalar ? 0 : 1}, {channels - 1}), ring.get(), mode, timeIsScalar, false, kRingRate) {
        writer.connectInput(0, signal.port());
        reader.connectInput(0, time.port());
        writer.activate();
    }
    /// One block: the reader first (it lags by exactly its delay then), then the writer.
    void block(engine::ProcessContext& context) {
        run(reader, context);
        run(writer, context);
    }
    // Declared first so that it is built before and destroyed after the rest: the signals, writer
    // and reader create ports, which are sized to the block size running at that moment. The ring
    // in turn must come before the writer and reader that receive it.
    BlockSizeScope blockSize;
    base::core::SmartPtr<SharedAudioBuffer> ring;
    Signal signal;
    Signal time;
    BufferWriterAtomProcessor writer;
    BufferReaderAtomProcessor reader;
};

TEST(BasicAtomProcessorsTest, BufferReaderCopiesTheRingByExactDelaysAcrossItsEnd) {
    struct Case {
        int32 channels;
        int32 mode;
        float seconds;
    };
    // Rings of 512 floats (mono) and 1,024 (stereo): the reads cross the end every few blocks.
    for (const Case& c : {Case{1, BufferReaderAtomProcessor::kNearest, 0.0078125f},
                          Case{1, BufferReaderAtomProcessor::kLinear, 0.009765625f},
                          Case{2, BufferReaderAtomProcessor::kNearest, 0.0078125f},
                          Case{1, BufferReaderAtomProcessor::kNearest, 0.0f}}) {
        BufferPair pair(c.channels, c.mode, true, 0.01);
        // A delay cannot be shorter than a block plus 16 frames, here 144, since the reader runs
        // before the writer. 0.0078125 seconds is 256 frames and 0.009765625 is 320, while 0 is
        // raised to 144.
        const int32 delay =
            std::max(static_cast<int32>(c.seconds * BufferPair::kRingRate), engine::runningInternalBlockSize() + 16);
        pair.time.setConstant(c.seconds);
        auto block = context();
        int64 frame = 0;
        for (int32 b = 0; b < 24; ++b) {
            // The ramp starts at 1, so its first frame cannot be taken for silence, and the second
            // channel is offset by a half, so swapped channels show. These numbers are small
            // enough for float to hold exactly.
            pair.signal.setFrames(kFrames, [&](int32 f, int32 ch) { return static_cast<float>(frame + f + 1) + ch * 0.5f; });
            pair.block(block);
            const AudioBuffer& read = out(pair.reader);
            for (int32 f = 0; f < kFrames; ++f) {
                for (int32 ch = 0; ch < c.channels; ++ch) {
                    const int64 source = frame + f - delay;
                    // A block is copied only once the ring holds its whole history.
                    const bool held = frame - delay >= 0;
                    // With a delay of 144 the block at frame 128 stays silent as a whole, although
                    // its frames from 16 on have a source. The block at 256 is the first to carry
                    // sound and begins with 256 - 144 + 1 = 113.
                    const float expected = held ? static_cast<float>(source + 1) + ch * 0.5f : 0.0f;
                    ASSERT_EQ(read.sample(f, ch), expected)
                        << c.channels << " channels, delay " << delay << ", frame " << frame + f;
                }
            }
            frame += kFrames;
        }
    }
}

TEST(BasicAtomProcessorsTest, BufferReaderInterpolatesDcToUnityOnceItsHistoryIsThere) {
    for (const bool scalar : {true, false}) {
        BufferPair pair(2, BufferReaderAtomProcessor::kFir, scalar, 0.05);
        pair.time.setConstant(0.01f); // 327.68 frames: a fractional phase
        pair.signal.setConstant({1.0f, -1.0f});
        auto block = context();
        run(pair.reader, block);
        EXPECT_TRUE(out(pair.reader).isSilent(kFrames)); // nothing written yet
        engine::test::runRealtime([&] {
            for (int32 b = 0; b < 8; ++b) {
                pair.block(block);
            }
        });
        // The input is steady, so any delay gives the same result once the history is there; what
        // is measured is that the interpolation weights add up to 1 within 2 percent. Opposite
        // signs in the two channels would expose one leaking into the other.
        for (int32 f = 0; f < kFrames; ++f) {
            EXPECT_NEAR(out(pair.reader).sample(f, 0), 1.0f, 0.02f) << f;
            EXPECT_NEAR(out(pair.reader).sample(f, 1), -1.0f, 0.02f) << f;
        }
    }
}

TEST(BasicAtomProcessorsTest, BufferReaderInterpolatesASineAtItsFractionalDelay) {
    // 3 kHz in the left channel and its cosine in the right: a delay a twentieth of a frame off, a wrong phase or a
    // swapped channel shows at once.
    constexpr double kOmega = 2.0 * std::numbers::pi * 3000.0 / BufferPair::kRingRate;
    struct Form {
        int32 channels;
        bool scalar;
    };
    for (const Form form : {Form{1, true}, Form{2, true}, Form{2, false}}) {
        // A delay with an odd fraction, a whole one and one ending in a quarter, all above the
        // 144-frame minimum, so none of them is raised. A mistake in the fraction alone would
        // leave the whole delay correct and fail the other two.
        for (const double delay : {327.68, 330.0, 400.25}) {
            BufferPair pair(form.channels, BufferReaderAtomProcessor::kFir, form.scalar, 0.05);
            pair.time.setConstant(static_cast<float>(delay / BufferPair::kRingRate));
            auto block = context();
            int64 frame = 0;
            // The first blocks are not compared, as their history is incomplete. With a delay of
            // 327.68 plus 16 frames the first block checked starts at 384, with 400.25 at 512, so
            // most of the twelve count.
            for (int32 b = 0; b < 12; ++b) {
                pair.signal.setFrames(kFrames, [&](int32 f, int32 ch) {
                    const double phase = kOmega * static_cast<double>(frame + f);
                    return static_cast<float>(ch == 0 ? std::sin(phase) : std::cos(phase));
                });
                engine::test::runRealtime([&] { pair.block(block); });
                // Blocks whose taps all reach into written history.
                if (frame - delay - 16 >= 0) {
                    const AudioBuffer& read = out(pair.reader);
                    for (int32 f = 0; f < kFrames; ++f) {
                        const double phase = kOmega * (static_cast<double>(frame + f) - delay);
                        for (int32 ch = 0; ch < form.channels; ++ch) {
                            // The tone advances about 0.575 radians a frame, so a delay wrong by a
                            // twentieth of a frame is off by up to 0.029, more than the 0.02
                            // allowed.
                            ASSERT_NEAR(read.sample(f, ch), ch == 0 ? std::sin(phase) : std::cos(phase), 0.02)
                                << form.channels << " channels, scalar " << form.scalar << ", delay " << delay
                                << ", channel " << ch << ", frame " << frame + f;
                        }
                    }
                }
                frame += kFrames;
            }
        }
    }
}

TEST(BasicAtomProcessorsTest, BufferReaderTakesNewRingsFromItsRecordAndGivesTheOldOnesBack) {
    BufferPair pair(1, BufferReaderAtomProcessor::kNearest, true, 0.01);
    // The delay is in fixed point with the whole frames in the upper 32 bits, here 144. It is
    // widened to int64 before the shift, since shifting a 32-bit value by 32 is undefined.
    EXPECT_EQ(pair.reader.minimumDelay(), int64{engine::runningInternalBlockSize() + 16} << 32);
    base::core::SmartPtr<SharedAudioBuffer> other(new SharedAudioBuffer(BufferPair::kRingRate, 0.5, 1));
    std::vector<base::core::SmartPtr<SharedAudioBuffer>> rings{other};
    std::unique_ptr<SharedBufferArguments> change(new SharedBufferArguments(nullptr, std::move(rings)));
    // The reader exchanges its ring with the one in the record, on the real-time thread. Dropping
    // the old ring there instead could release its last reference and free memory on that thread.
    engine::test::runRealtime([&] { pair.reader.setArguments(BufferReaderAtomProcessor::kBufferKey, change.get()); });
    EXPECT_EQ(pair.reader.buffer(), other.get());
    EXPECT_EQ(change->slot(0)->get(), pair.ring.get()); // released with the record, off the audio thread
    EXPECT_EQ(change->slot(1), nullptr);

    // No writer: silence and no callback; an unknown mode has no callback either.
    std::unique_ptr<SharedBufferArguments> none(
        new SharedBufferArguments(nullptr, std::vector<base::core::SmartPtr<SharedAudioBuffer>>(1)));
    pair.reader.setArguments(BufferReaderAtomProcessor::kBufferKey, none.get());
    pair.reader.updateProcessCallback();
    EXPECT_TRUE(pair.reader.processCallback().isEmpty());
    EXPECT_TRUE(out(pair.reader).isConstantZero());
    std::unique_ptr<engine::Arguments> mode(engine::Arguments::ofEnum(7));
    // A second pair is needed because the first reader has no ring any more and would have no
    // callback in any mode. This one still has its ring, so an empty callback can come from the
    // mode alone.
    BufferPair second(1, BufferReaderAtomProcessor::kNearest, true, 0.01);
    second.reader.setArguments(BufferReaderAtomProcessor::kInterpolationModeKey, mode.get());
    second.reader.updateProcessCallback();
    EXPECT_TRUE(second.reader.processCallback().isEmpty());
}

TEST(BasicAtomProcessorsTest, BufferWriterStoresWhatItsInputHolds) {
    // A quad input carries four mono ring frames per block frame (the oversampled form); a mono one one.
    for (const int32 channels : {1, 4}) {
        base::core::SmartPtr<SharedAudioBuffer> ring(new SharedAudioBuffer(48000.0 * 4, 0.1, 1));
        Signal signal(channels);
        BufferWriterAtomProcessor writer(record({channels == 1 ? 0 : 2}, {}), ring.get());
        writer.connectInput(0, signal.port());
        // Numbers the floats of a quad block in the order they should lie in the ring. With four
        // channels the last of 512 floats is 511; the mono signal has one float per frame, so its
        // last, at position 127, is 508.
        signal.setFrames(kFrames, [](int32 f, int32 c) { return static_cast<float>(f * 4 + c); });
        auto block = context();
        engine::test::runRealtime([&] { run(writer, block); });
        EXPECT_EQ(ring->writePosition(), kFrames * channels);
        EXPECT_EQ(ring->at(kFrames * channels - 1), static_cast<float>((kFrames - 1) * 4 + channels - 1));
    }
}

// ---- Creators

TEST(BasicAtomProcessorsTest, AtomsNameTheirProcessorTypes) {
    base::core::SmartPtr<NoiseAtom> noise(new NoiseAtom());
    const engine::ProcessorCreatorSingletonBase* creator = noise->getProcessorCreator();
    ASSERT_NE(creator, nullptr);
    // The name is searched, not compared whole, so a namespace around it does not matter.
    EXPECT_NE(std::string(creator->typeName()).find("NoiseProcessor"), std::string::npos);
    // Given no memory to build in, the creator returns null instead of constructing.
    EXPECT_EQ(creator->constructAt(nullptr, record({}, {0}), {}), nullptr);
    std::unique_ptr<engine::Processor> built(creator->create(record({}, {0}), {}));
    EXPECT_NE(built->getOutport(0), nullptr);
    EXPECT_EQ(built->getOutport(1), nullptr);
    // Noise has to go to an audio port; a layout with an event output is refused by an exception,
    // before the caller gets a processor whose output it would misread.
    EXPECT_THROW(creator->create(record({}, {engine::kIntEventCode}), {}), std::invalid_argument);
}

} // namespace
} // namespace vnl::common_atoms
