/*
 * Checks the processors of a mixer strip against reference arithmetic written out in the tests:
 * gain, pan and crossfade mixing, the gain ramp and the mute that uses it, and plain and fading
 * audio switches. A test fills source ports, invokes a processor's callback for a block and reads
 * the buffer at the end of its output port's chain, which may be an input handed on uncopied. Many
 * comparisons are exact, so the order of the float products counts. Other tests run a processor
 * that holds its inputs beside one that reads them in each block and require equal output through
 * changing values and connections.
 */
#include "engine/core/core/Arguments.h"
#include "engine/core/processor/AudioSwitcherProcessor.h"
#include "engine/core/processor/BoolExpressionProcessor.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/processor/FadingAudioSwitcherProcessor.h"
#include "engine/core/dsp/GainRamp.h"
#include "engine/core/processor/MixerModuleProcessor.h"
#include "engine/core/processor/MuteProcessor.h"
#include "engine/core/processor/ProcessorPortSupport.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/core/ProcessorCreator.h"
#include "engine/core/test/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace engine {
namespace {

using test::layouts;
using test::Signal;

constexpr int32 kFrames = 32;
constexpr double kSampleRate = 48000.0;

/// A source of bool events.
class BoolSource {
public:
    /// Replaces the events by {time, value} pairs.
    void set(std::initializer_list<std::pair<EventTime, bool>> events) {
        // Nothing survives from the last block, so a caller that wants the old value to hold at
        // the start of the new one lists it again at kCarriedOverTime.
        mPort.clear();
        for (const auto& [time, value] : events) {
            // Events go in as listed, so the pairs are given in time order.
            mPort.pushEvent(BoolEvent{time, value});
        }
    }
    /// Only the carried-over `value`: no change in the block.
    void hold(bool value) { set({{kCarriedOverTime, value}}); }
    DiscreteParameterOutport* port() { return &mPort; }

private:
    DiscreteParameterOutport mPort{kBoolParameterCode, 64};
};

ProcessContext makeContext() {
    ProcessContext context;
    context.setFrames(kFrames);
    context.setSampleRate(kSampleRate);
    // The mute compares block counters to notice skipped blocks. Tests advance the counter
    // themselves, and by more than one to imitate a gap.
    context.mBlockCounter = 1;
    return context;
}

/// The buffer a reader of `port` sees.
const AudioBuffer& seen(Outport* port) {
    // Follows the chain of ports to its end, so when a processor has redirected its output this is
    // the input's own buffer or the shared silence. The cast is unchecked: the port must be an
    // audio port.
    return *static_cast<AudioOutport*>(port)->chainEndAudioBuffer();
}

// ---- Mixer module

float weight(float x) {
    // weight(1) is 1.1805121 - 0.180356 = 1.0001561 and weight(2) is 2.3610242 - 0.721424 =
    // 1.6396. The left channel takes weight(1 - pan) and the right weight(1 + pan), so a centred
    // pan by this formula is slightly more than unity.
    return 1.1805121f * x - 0.180356f * x * x;
}

// Signal, gain and pan are connected for each test, while the crossfade mode at input 3 stays open
// until setMode connects it. Pan gets no value here, so a test sets it before it runs a block.
class MixerModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        mixer.connectInput(0, signal.port());
        mixer.connectInput(1, gain.port());
        mixer.connectInput(2, pan.port());
        // The channels differ by 0.5 and the frames by 0.01, so a swapped channel or shifted frame
        // shows up in the comparison.
        signal.setFrames(kFrames, [](int32 f, int32 c) { return 0.25f + 0.01f * static_cast<float>(f) - 0.5f * c; });
        gain.setFrames(kFrames, [](int32 f, int32) { return 0.5f + 0.02f * static_cast<float>(f); });
    }
    void setMode(int32 mode) {
        modes.clear();
        // One carried-over event means the mode holds for the whole block.
        modes.pushEvent(IntEvent{kCarriedOverTime, mode});
        mixer.connectInput(3, &modes);
    }
    void run() {
        // Fetched for each run, because the callback offered depends on whether the crossfade mode
        // is connected.
        ProcessCallback callback = mixer.getProcessCallback();
        // Leaves run() alone when it fails; the calling test continues.
        ASSERT_FALSE(callback.isEmpty());
        test::invokeRealtime(callback, context);
    }
    const AudioBuffer& out() { return seen(mixer.getOutport(0)); }

    MixerModuleProcessor mixer{
        layouts({kStereoAudioCode, kMonoAudioCode, kMonoAudioCode, kIntParameterCode}, {kStereoAudioCode})};
    Signal signal{2};
    Signal gain{1};
    Signal pan{1};
    DiscreteParameterOutport modes{kIntParameterCode, 8};
    ProcessContext context = makeContext();
};

TEST(PanWeightTest, MatchesThePanLawAtItsKnots) {
    // Exact, since both terms of the formula are 0 at 0. The next two values are rounded sums and
    // get a tolerance.
    EXPECT_EQ(MixerModuleProcessor::panWeight(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(MixerModuleProcessor::panWeight(1.0f), 1.0001561f);
    EXPECT_FLOAT_EQ(MixerModuleProcessor::panWeight(2.0f), 1.6396f);
}

TEST(CrossfadeWeightTest, FollowsTheModeAndTheCrossfader) {
    struct Case {
        int32 mode;
        float c;
        float weight;
    };
    // Mode 2 mirrors mode 0: 0.5 in mode 0 and -0.5 in mode 2 both give 0.375, and both modes give
    // full weight at the centre. The out-of-range mode 7 gives the 0 that mode 0 gives at the same
    // end.
    const Case cases[] = {
        {0, -1.0f, 1.0f}, {0, 1.0f, 0.0f},   {0, 0.0f, 1.0f},    {2, 0.0f, 1.0f}, {2, -1.0f, 0.0f},
        {2, 1.0f, 1.0f},  {0, 0.5f, 0.375f}, {2, -0.5f, 0.375f}, {7, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(MixerModuleProcessor::crossfadeWeight(c.mode, c.c), c.weight) << c.mode << " " << c.c;
    }
}

TEST_F(MixerModuleTest, StereoGainAndPanMatchTheReference) {
    // The ends matter: at -1 the left weight is weight(2) = 1.6396 and the right is weight(0) = 0.
    for (float p : {-1.0f, -0.4f, 0.3f, 1.0f}) {
        pan.setConstant({p});
        run();
        ASSERT_EQ(out().frameStride(), 2);
        for (int32 f = 0; f < kFrames; ++f) {
            const float g = gain.buffer().sample(f, 0);
            // Signal times pan weight, then times gain. Float products round differently in
            // another order, and EXPECT_EQ allows no difference.
            EXPECT_EQ(out().sample(f, 0), signal.buffer().sample(f, 0) * weight(1.0f - p) * g) << p << " " << f;
            EXPECT_EQ(out().sample(f, 1), signal.buffer().sample(f, 1) * weight(1.0f + p) * g) << p << " " << f;
        }
    }
}

TEST_F(MixerModuleTest, HeldGainAndPanMatchTheReferenceAtEveryBlockLength) {
    // Held gain and pan take a shorter path; it must round as the frame-by-frame one does, an odd tail included. The
    // lengths reach each turn: sixteen frames (eight floats a vector), eight, two and one.
    gain.setConstant({0.7f});
    pan.setConstant({0.3f});
    // By the turns named above, 31 frames can split as 16 + 8 + 2 + 2 + 2 + 1 and 13 as 8 + 2 + 2
    // + 1. The sources keep 32 frames of content; the context alone shortens the block.
    for (int32 frames : {kFrames, 31, 24, 17, 16, 13, 9, 8, 7, 1}) {
        context.setFrames(frames);
        run();
        ASSERT_EQ(out().frameStride(), 2);
        // Computed once from the held pan, with the same subtraction in float that the
        // frame-by-frame reference uses.
        const float left = weight(1.0f - 0.3f);
        const float right = weight(1.0f + 0.3f);
        for (int32 f = 0; f < frames; ++f) {
            EXPECT_EQ(out().sample(f, 0), signal.buffer().sample(f, 0) * left * 0.7f) << frames << " " << f;
            EXPECT_EQ(out().sample(f, 1), signal.buffer().sample(f, 1) * right * 0.7f) << frames << " " << f;
        }
    }
}

TEST_F(MixerModuleTest, HeldGainAndPanKeepTheBitsOfSpecialSamples) {
    // The held path skips the product by a crossfade weight of 1; NaN, infinities, signed zeros and denormals
    // must come out as the two products alone give them.
    const float special[] = {std::nanf(""), -0.0f, 0.0f, INFINITY, -INFINITY, 1e-40f, -1e-40f, 3.4e38f, -1.5f};
    constexpr int32 kCount = sizeof(special) / sizeof(special[0]);
    // The index 2f + c steps by 2 through nine values, so within nine frames both channels have
    // met each of them.
    signal.setFrames(kFrames, [&](int32 f, int32 c) { return special[(2 * f + c) % kCount]; });
    gain.setConstant({0.7f});
    pan.setConstant({0.3f});
    run();
    const float weights[] = {weight(1.0f - 0.3f), weight(1.0f + 0.3f)};
    for (int32 f = 0; f < kFrames; ++f) {
        for (int32 c = 0; c < 2; ++c) {
            const float expected = special[(2 * f + c) % kCount] * weights[c] * 0.7f;
            const float got = out().sample(f, c);
            // Compared as bits, because a NaN is unequal to itself and -0.0 equals 0.0, so a float
            // comparison would fail on the first and overlook the second.
            uint32 expectedBits = 0;
            uint32 gotBits = 0;
            std::memcpy(&expectedBits, &expected, sizeof(expected));
            std::memcpy(&gotBits, &got, sizeof(got));
            EXPECT_EQ(gotBits, expectedBits) << f << " " << c;
        }
    }
}

TEST_F(MixerModuleTest, PanIsReadFrameByFrame) {
    // Runs from -1 at frame 0 to 1 at frame 31. A mixer that took one pan for the whole block
    // would differ at the other frames.
    pan.setFrames(kFrames, [](int32 f, int32) { return -1.0f + 2.0f * static_cast<float>(f) / (kFrames - 1); });
    run();
    for (int32 f = 0; f < kFrames; ++f) {
        const float p = pan.buffer().sample(f, 0);
        const float g = gain.buffer().sample(f, 0);
        EXPECT_EQ(out().sample(f, 0), signal.buffer().sample(f, 0) * weight(1.0f - p) * g);
        EXPECT_EQ(out().sample(f, 1), signal.buffer().sample(f, 1) * weight(1.0f + p) * g);
    }
}

TEST_F(MixerModuleTest, CentredPanIsExactlySignalTimesGain) {
    pan.setConstant({0.0f});
    run();
    for (int32 f = 0; f < kFrames; ++f) {
        for (int32 c = 0; c < 2; ++c) {
            // No pan weight appears here: at pan 0 the stereo path leaves out the 1.0001561 that
            // the formula would give.
            EXPECT_EQ(out().sample(f, c), signal.buffer().sample(f, c) * gain.buffer().sample(f, 0));
        }
    }
    // Both constant: the output stays one constant pair.
    signal.setConstant({0.5f, -0.25f});
    gain.setConstant({0.5f});
    run();
    EXPECT_TRUE(out().isConstant());
    EXPECT_EQ(out().sample(0, 0), 0.25f);
    EXPECT_EQ(out().sample(0, 1), -0.125f);
}

TEST_F(MixerModuleTest, SilentSignalGivesConstantSilence) {
    pan.setConstant({0.5f});
    signal.setConstant({0.0f, 0.0f});
    gain.setConstant({2.0f});
    run();
    // Gain 2 and an off-centre pan must not turn the constant zero into a buffer of written zeros,
    // since readers use the flag to skip work.
    EXPECT_TRUE(out().isConstantZero());
}

TEST_F(MixerModuleTest, MonoSignalIsPannedOntoBothChannels) {
    // The input layout is mono here, which is a different path from a mono buffer arriving at an
    // input laid out as stereo.
    MixerModuleProcessor mono(
        layouts({kMonoAudioCode, kMonoAudioCode, kMonoAudioCode, kIntParameterCode}, {kStereoAudioCode}));
    Signal input(1);
    input.setFrames(kFrames, [](int32 f, int32) { return 0.1f * static_cast<float>(f + 1); });
    pan.setConstant({0.0f});
    mono.connectInput(0, input.port());
    mono.connectInput(1, gain.port());
    mono.connectInput(2, pan.port());
    test::invokeRealtime(mono.getProcessCallback(), context);
    const AudioBuffer& result = seen(mono.getOutport(0));
    for (int32 f = 0; f < kFrames; ++f) {
        // No shortcut for mono: even a centred pan weighs w(1).
        const float x = input.buffer().sample(f, 0) * gain.buffer().sample(f, 0);
        EXPECT_EQ(result.sample(f, 0), x * weight(1.0f));
        EXPECT_EQ(result.sample(f, 1), x * weight(1.0f));
    }
}

TEST_F(MixerModuleTest, AMonoSignalAtAStereoInputMixesAsItsWidenedCopy) {
    // A switcher may pass a mono source on instead of widening it: the strip must give the bits it gives the
    // widened copy, on every path (held, shortcut, frame by frame, crossfaded, block tails, special samples).
    const float special[] = {std::nanf(""), -0.0f, 0.0f, INFINITY, -INFINITY, 1e-40f, -1e-40f, 3.4e38f, -1.5f};
    // kHeld is a constant value, kRamp changes at each frame and kZero is the constant 0, which as
    // a pan reaches the centred shortcut.
    enum Shape { kHeld, kRamp, kZero };
    struct Case {
        const char* name;
        Shape pan;
        Shape gain;
        int32 mode; // -1: no crossfade mode connected
        Shape crossfader;
        int32 frames;
        bool specialSamples;
    };
    const Case cases[] = {
        {"held", kHeld, kHeld, -1, kHeld, kFrames, false},
        {"held, odd tail", kHeld, kHeld, -1, kHeld, 13, false},
        {"held, every turn", kHeld, kHeld, -1, kHeld, 31, false},
        {"held, special samples", kHeld, kHeld, -1, kHeld, kFrames, true},
        {"centred pan, gain ramp", kZero, kRamp, -1, kHeld, kFrames, false},
        {"centred pan, zero gain", kZero, kZero, -1, kHeld, kFrames, false},
        {"pan ramp", kRamp, kHeld, -1, kHeld, kFrames, false},
        {"gain ramp", kHeld, kRamp, -1, kHeld, 7, false},
        {"mode B, held crossfader", kHeld, kHeld, 2, kHeld, 13, false},
        {"mode A, crossfader ramp", kHeld, kRamp, 0, kRamp, kFrames, false},
        {"mode AB, centred pan", kZero, kHeld, 1, kHeld, kFrames, false},
    };
    for (const Case& c : cases) {
        Signal mono(1);
        mono.setFrames(kFrames, [&](int32 f, int32) {
            // Nine values indexed by frame, so a 32-frame block passes through the list more than
            // three times.
            return c.specialSamples ? special[f % 9] : 0.3f - 0.02f * static_cast<float>(f);
        });
        // Writes the widened copy into the fixture's signal, which the fixture's mixer reads. The
        // mono mixer below reads the mono source itself.
        AudioBuffer::monoToStereo(signal.buffer(), mono.buffer(), kFrames);
        const auto fill = [](Signal& s, Shape shape, float held) {
            if (shape == kZero)
                s.setConstant({0.0f});
            else if (shape == kHeld)
                s.setConstant({held});
            else
                s.setFrames(kFrames, [](int32 f, int32) { return -0.9f + 0.05f * static_cast<float>(f); });
        };
        fill(pan, c.pan, -0.3f);
        fill(gain, c.gain, 0.7f);
        Signal crossfader(1);
        fill(crossfader, c.crossfader, -0.55f);
        // The context keeps a pointer to a buffer local to this iteration; the next case sets it
        // again before running a block.
        context.mCrossfade = &crossfader.buffer();
        context.setFrames(c.frames);
        // Made anew for each case, while the fixture's mixer is reused and has its connections
        // adjusted below.
        MixerModuleProcessor monoMixer(
            layouts({kStereoAudioCode, kMonoAudioCode, kMonoAudioCode, kIntParameterCode}, {kStereoAudioCode}));
        monoMixer.connectInput(0, mono.port());
        monoMixer.connectInput(1, gain.port());
        monoMixer.connectInput(2, pan.port());
        if (c.mode >= 0) {
            setMode(c.mode);
            monoMixer.connectInput(3, &modes);
        } else {
            // The fixture's mixer may still have the mode connected from an earlier case.
            // Disconnecting also has to work when nothing was connected, as in the first case.
            mixer.disconnectInput(3);
        }
        run();
        test::invokeRealtime(monoMixer.getProcessCallback(), context);
        const AudioBuffer& expected = out();
        const AudioBuffer& got = seen(monoMixer.getOutport(0));
        // Must match before the samples are compared, because it decides how many of them mean
        // anything.
        ASSERT_EQ(got.isConstant(), expected.isConstant()) << c.name;
        // A constant buffer holds one value per channel, so just two floats are compared.
        const int32 samples = expected.isConstant() ? 2 : 2 * c.frames;
        // Byte comparison, so that NaNs and signed zeros have to agree too.
        EXPECT_EQ(std::memcmp(got.samples(), expected.samples(), sizeof(float) * samples), 0) << c.name;
    }
}

TEST_F(MixerModuleTest, CrossfadeModeWeighsByTheCrossfaderOfTheContext) {
    Signal crossfader(1);
    // Sweeps from -1 to 1 over the block, so both the flat and the falling part of the crossfade
    // curve are used.
    crossfader.setFrames(kFrames, [](int32 f, int32) { return -1.0f + 2.0f * static_cast<float>(f) / (kFrames - 1); });
    context.mCrossfade = &crossfader.buffer();
    pan.setConstant({0.25f});
    for (int32 mode : {0, 1, 2}) {
        setMode(mode);
        run();
        for (int32 f = 0; f < kFrames; ++f) {
            const float g = gain.buffer().sample(f, 0);
            float left = signal.buffer().sample(f, 0) * weight(0.75f) * g;
            float right = signal.buffer().sample(f, 1) * weight(1.25f) * g;
            // Mode 1 lets the signal through unweighted. The reference leaves the product out
            // rather than multiplying by 1.
            if (mode != 1) {
                const float w = MixerModuleProcessor::crossfadeWeight(mode, crossfader.buffer().sample(f, 0));
                // The crossfade weight comes last, after pan and gain, so the rounding agrees with
                // the processor's.
                left = left * w;
                right = right * w;
            }
            EXPECT_EQ(out().sample(f, 0), left) << mode << " " << f;
            EXPECT_EQ(out().sample(f, 1), right) << mode << " " << f;
        }
    }
}

TEST_F(MixerModuleTest, HeldCrossfaderMatchesTheReferenceAtEveryBlockLength) {
    // A held crossfader folds into the shorter path of held gain and pan; it must round as the frame-by-frame loop
    // does (pan weight, gain, then crossfade weight), an odd tail included.
    Signal crossfader(1);
    const float p = -0.3f;
    gain.setConstant({0.7f});
    pan.setConstant({p});
    struct Case {
        int32 mode;
        float crossfader;
        bool connected;
    };
    // The unconnected case puts no crossfader into the context. The mixer must then behave as at
    // position 0, where mode 0 weighs 1.
    for (const Case c : {Case{0, 0.3f, true}, Case{0, 0.0f, false}, Case{2, -0.55f, true}, Case{1, 0.8f, true}}) {
        crossfader.setConstant({c.crossfader});
        // The context may have a null crossfader even while the mode input is connected.
        context.mCrossfade = c.connected ? &crossfader.buffer() : nullptr;
        setMode(c.mode);
        const float w = c.mode == 1 ? 1.0f : MixerModuleProcessor::crossfadeWeight(c.mode, c.crossfader);
        for (int32 frames : {kFrames, 7, 1}) {
            context.setFrames(frames);
            run();
            ASSERT_EQ(out().frameStride(), 2);
            for (int32 f = 0; f < frames; ++f) {
                // Multiplied strictly from left to right. Folding pan weight, gain and crossfade
                // weight into one factor beforehand would round differently.
                const float left = signal.buffer().sample(f, 0) * weight(1.0f - p) * 0.7f * w;
                const float right = signal.buffer().sample(f, 1) * weight(1.0f + p) * 0.7f * w;
                EXPECT_EQ(out().sample(f, 0), left) << c.mode << " " << c.crossfader << " " << frames << " " << f;
                EXPECT_EQ(out().sample(f, 1), right) << c.mode << " " << c.crossfader << " " << frames << " " << f;
            }
        }
    }
}

TEST_F(MixerModuleTest, CallbackFollowsTheCrossfadeModeConnection) {
    Signal crossfader(1);
    crossfader.setConstant({1.0f});
    context.mCrossfade = &crossfader.buffer();
    signal.setConstant({1.0f, 1.0f});
    gain.setConstant({1.0f});
    pan.setConstant({0.0f});
    // Mode 0 with the crossfader at 1 has weight 0, so the block is silent although signal and
    // gain are 1.
    setMode(0);
    run();
    EXPECT_EQ(out().sample(0, 0), 0.0f);

    // Without the mode input the context's crossfader no longer counts, although it is still set.
    // Signal 1 times gain 1 at a centred pan is exactly 1.
    mixer.disconnectInput(3);
    run();
    EXPECT_EQ(out().sample(0, 0), 1.0f);
}

TEST_F(MixerModuleTest, AllocatesNothingWhileProcessing) {
    Signal crossfader(1);
    crossfader.setFrames(kFrames, [](int32 f, int32) { return 0.01f * static_cast<float>(f); });
    context.mCrossfade = &crossfader.buffer();
    pan.setConstant({0.3f});
    setMode(2);
    // Taken while the mode is connected, and the other callback after it is disconnected, so the
    // two kinds are at hand before the measured part begins. The first one is thus invoked when
    // its mode input is already open.
    ProcessCallback crossfade = mixer.getProcessCallback();
    mixer.disconnectInput(3);
    ProcessCallback stereo = mixer.getProcessCallback();
    test::runRealtime([&] {
        crossfade.invoke(context);
        stereo.invoke(context);
    });
}

TEST(MixerModuleConstructionTest, RefusesAnOutputThatIsNotStereo) {
    EXPECT_THROW(MixerModuleProcessor(layouts({kStereoAudioCode}, {kMonoAudioCode})), std::invalid_argument);
    // The signal input must be audio; a bool layout is refused by the constructor as well.
    EXPECT_THROW(MixerModuleProcessor(layouts({kBoolParameterCode}, {kStereoAudioCode})), std::invalid_argument);
    ProcessorConstructionRecord record;
    // One input is given and four come out: the mixer adds gain, pan and crossfade mode by itself,
    // and of the last two only the mode is optional.
    record.mLayouts = layouts({kStereoAudioCode}, {kStereoAudioCode});
    std::unique_ptr<Processor> made(ProcessorCreatorSingleton<MixerModuleProcessor>::instance().create(record, {}));
    EXPECT_EQ(made->inportCount(), 4u);
    EXPECT_TRUE(made->isInputOptional(3));
    EXPECT_FALSE(made->isInputOptional(2));
}

// ---- Gain ramp

TEST(GainRampTest, StepFollowsTheTarget) {
    GainRamp ramp;
    // The arguments after the sample rate are the current gain and the target. The rate is about
    // 50 / 48000 = 0.00104 per frame, a full fade in about 960 frames or 20 ms.
    ramp.init(kSampleRate, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ(ramp.mFadeRate, 49.999996f / 48000.0f);
    EXPECT_EQ(ramp.mGainStep, ramp.mFadeRate);
    // The gain is already 0, so the new target leaves nothing to fade and the step drops to 0
    // instead of turning negative.
    ramp.setTarget(0.0f);
    EXPECT_EQ(ramp.mGainStep, 0.0f);
    EXPECT_FALSE(ramp.isFading());
    // Puts the gain at 1 without a fade, so that the following target gives a downward step.
    ramp.reset(1.0f);
    ramp.setTarget(0.0f);
    EXPECT_EQ(ramp.mGainStep, -ramp.mFadeRate);
    EXPECT_TRUE(ramp.isFading());
    // The curve leaves the end and the middle where they are: at 0.5 it is (1 - 0.25) * 0.5 + 0.25
    // * 0.5 = 0.5.
    EXPECT_EQ(GainRamp::shape(0.5f), 0.5f);
    EXPECT_EQ(GainRamp::shape(1.0f), 1.0f);
}

TEST(GainRampTest, ReportsTheEndOfTheRampAndWritesNothingForOtherChannelCounts) {
    GainRamp ramp;
    ramp.init(kSampleRate, 1.0f, 0.0f);
    std::vector<float> in(2048, 1.0f);
    std::vector<float> out(2048, 7.0f);
    // 100 of about 960 frames bring the gain down to roughly 0.9, so the ramp reports that it has
    // not ended.
    EXPECT_FALSE(ramp.processMono(in.data(), out.data(), 100));
    EXPECT_LT(out[99], 1.0f);
    // The ramp ends within these 1000 frames, since 1100 exceeds 960. The rest of the block is
    // filled at the target gain, which is why the last sample is exactly 0.
    EXPECT_TRUE(ramp.processMono(in.data(), out.data(), 1000));
    EXPECT_EQ(ramp.mGainStep, 0.0f);
    EXPECT_EQ(out[999], 0.0f);
    // The filler value 7 shows afterwards whether the refused call has written to the buffer.
    out.assign(8, 7.0f);
    EXPECT_FALSE(ramp.process(in.data(), 4, out.data(), 2, 4));
    EXPECT_EQ(out[0], 7.0f);
}

// ---- Mute

class MuteTest : public ::testing::Test {
protected:
    void SetUp() override {
        mute.connectInput(0, input.port());
        mute.connectInput(1, control.port());
        // The channels are one apart, so a mix-up between them cannot pass.
        input.setFrames(kFrames, [](int32 f, int32 c) { return 0.5f + 0.01f * static_cast<float>(f) + c; });
        // Fetched once after both inputs are connected and used for the whole test, even when a
        // test later disconnects the signal.
        callback = mute.getProcessCallback();
    }
    /// Runs the block after the last one.
    void runNext() {
        test::invokeRealtime(callback, context);
        // Makes the next call a consecutive block. Without it the mute could not tell an ordinary
        // next block from a gap.
        ++context.mBlockCounter;
    }
    const AudioBuffer& out() { return seen(mute.getOutport(0)); }

    MuteProcessor mute{layouts({kStereoAudioCode, kBoolParameterCode}, {kStereoAudioCode})};
    Signal input{2};
    BoolSource control;
    ProcessCallback callback;
    ProcessContext context = makeContext();
};

TEST_F(MuteTest, SettledMuteRedirectsItsProxyWithoutCopying) {
    control.hold(false);
    runNext();
    // The default pass value is false, so a false control hands the input port on as it is.
    EXPECT_EQ(mute.getOutport(0)->next(), input.port());

    auto* pass = Arguments::ofBool(true);
    mute.setArguments(MuteProcessor::kPassValueKey, pass);
    // Freed straight after the call, so setArguments has to take what it needs from the object and
    // must not hold on to the pointer.
    delete pass;
    // A gap in the counter makes the mute jump to the new target. In a consecutive block the
    // flipped pass value would start a fade, and the output would not yet be the shared silence.
    context.mBlockCounter += 5;
    runNext();
    EXPECT_EQ(mute.getOutport(0)->next(), &AudioOutport::silence(2));
    EXPECT_TRUE(out().isConstantZero());
}

TEST_F(MuteTest, ChangeInTheBlockFadesFromItsFrame) {
    control.hold(false);
    runNext();
    // The carried-over false keeps the first ten frames at full gain; the change takes effect at
    // frame 10 itself.
    control.set({{kCarriedOverTime, false}, {frameToEventTime(10), true}});
    runNext();
    // During a fade the output must go to the mute's own buffer, as the input belongs to its
    // source and cannot be scaled in place.
    ASSERT_NE(mute.getOutport(0)->next(), input.port());
    const float rate = static_cast<float>(49.999996f / kSampleRate);
    float g = 1.0f;
    for (int32 f = 0; f < kFrames; ++f) {
        if (f >= 10) {
            // The gain moves before it is applied, so frame 10 is already scaled by the curve at 1
            // - rate.
            g = std::clamp(g - rate, 0.0f, 1.0f);
        }
        // Equal to 3g^2 - 2g^3, but written out in these terms so that it rounds as the ramp does.
        // At g = 1 it is exactly 1, which covers the frames before the change.
        const float factor = (2.0f * g - g * g) * g + g * g * (1.0f - g);
        for (int32 c = 0; c < 2; ++c) {
            EXPECT_EQ(out().sample(f, c), input.buffer().sample(f, c) * factor) << f;
        }
    }
}

TEST_F(MuteTest, FullFadeTakesTwentyMilliseconds) {
    control.hold(false);
    runNext();
    control.set({{kCarriedOverTime, false}, {0, true}});
    runNext();
    // From here on the control is steady, so the fade has to continue by itself without a new
    // event.
    control.hold(true);
    int32 frames = kFrames;
    // The frame limit of one second ends the loop even if the ramp should not finish.
    while (mute.ramp().isFading() && frames < 48000) {
        runNext();
        frames += kFrames;
    }
    EXPECT_EQ(mute.ramp().mCurrentGain, 0.0f);
    // The gain reached 0 inside the last block.
    EXPECT_GE(frames, kSampleRate / 49.999996);
    EXPECT_LT(frames - kFrames, kSampleRate / 49.999996);
    // The block in which the fade ends still uses the own buffer. The redirection to silence comes
    // with the following block.
    runNext();
    EXPECT_EQ(mute.getOutport(0)->next(), &AudioOutport::silence(2));
}

TEST_F(MuteTest, SkippedBlockJumpsToTheTarget) {
    control.hold(true);
    runNext();
    // The first block has no earlier gain to fade from, so the mute starts at its target, here 0.
    EXPECT_EQ(mute.ramp().mCurrentGain, 0.0f);
    control.hold(false);
    // Together with the step in runNext the counter moves by two, which the mute reads as a
    // skipped block.
    ++context.mBlockCounter;
    runNext();
    EXPECT_EQ(mute.getOutport(0)->next(), input.port());
    EXPECT_EQ(mute.ramp().mCurrentGain, 1.0f);
}

TEST_F(MuteTest, UnconnectedSignalFadesSilence) {
    control.hold(false);
    runNext();
    // The callback fetched in SetUp stays in use, so it has to cope with a signal input that
    // disappears between blocks.
    mute.disconnectInput(0);
    control.hold(true);
    runNext();
    ASSERT_TRUE(mute.ramp().isFading());
    // A running fade writes its own buffer even without a signal. The frames below must then be
    // zeros and not what the buffer held before.
    ASSERT_NE(mute.getOutport(0)->next(), &AudioOutport::silence(2));
    for (int32 f = 0; f < kFrames; ++f) {
        EXPECT_EQ(out().sample(f, 0), 0.0f);
        EXPECT_EQ(out().sample(f, 1), 0.0f);
    }
    // Settled while unconnected: silence, even at the pass value.
    control.hold(false);
    // The gap makes the mute jump to gain 1, so this block is settled. With no signal to hand on,
    // the output goes to silence.
    context.mBlockCounter += 3;
    runNext();
    EXPECT_EQ(mute.getOutport(0)->next(), &AudioOutport::silence(2));
}

TEST_F(MuteTest, AllocatesNothingWhileProcessing) {
    control.hold(false);
    runNext();
    // Fades down from frame 3 and back up from frame 20, so one block has both directions. The
    // second run gets the same events again.
    control.set({{kCarriedOverTime, false}, {frameToEventTime(3), true}, {frameToEventTime(20), false}});
    test::runRealtime([&] {
        runNext();
        runNext();
    });
}

TEST(MixerHeldInputsTest, AMixerHoldingGainAndPanGivesWhatReadingThePortsGivesThroughChangesMidRun) {
    // Held, the mixer takes gain's and pan's buffers as cached at connect time; unheld, through the ports. Both read
    // the same sources; each step changes them or the connections before the block.
    const auto mixerLayouts = [] {
        return layouts({kStereoAudioCode, kMonoAudioCode, kMonoAudioCode, kIntParameterCode}, {kStereoAudioCode});
    };
    MixerModuleProcessor held{mixerLayouts()};
    MixerModuleProcessor unheld{mixerLayouts()};
    MixerModuleProcessor* mixers[] = {&held, &unheld};
    Signal signal{2};
    Signal gain{1};
    Signal otherGain{1};
    Signal pan{1};
    Signal otherPan{1};
    // One proxy per mixer, as a step connects and retargets them for the two mixers separately.
    ProxyAudioOutport proxies[2];
    signal.setFrames(kFrames, [](int32 f, int32 c) { return 0.5f - 0.01f * static_cast<float>(f) + 0.25f * c; });
    gain.setConstant(0.5f);
    otherGain.setConstant(0.25f);
    pan.setConstant(0.0f);
    otherPan.setConstant(-0.5f);
    for (MixerModuleProcessor* mixer : mixers) {
        mixer->connectInput(0, signal.port());
        mixer->connectInput(1, gain.port());
        mixer->connectInput(2, pan.port());
    }
    // Held once connected: every later connection must move what it holds.
    held.holdInputs();
    // Applies the same change to both mixers, giving each its own proxy, so that they differ in
    // nothing but the way they read their inputs.
    const auto both = [&](const std::function<void(MixerModuleProcessor&, ProxyAudioOutport&)>& change) {
        for (int32 i = 0; i < 2; ++i) {
            change(*mixers[i], proxies[i]);
        }
    };
    struct Step {
        const char* label;
        std::function<void()> change;
    };
    // The steps build on one another, so their order counts. Aiming the proxy back makes no
    // connection on the mixer itself, yet the held buffer has to follow. Removing gain runs both
    // mixers without that input, and adding it back must replace whatever was held.
    const Step steps[] = {
        {"held gain, centred pan", [] {}},
        {"pan moved", [&] { pan.setConstant(0.3f); }},
        {"gain moved", [&] { gain.setConstant(0.8f); }},
        {"gain automated", [&] { gain.setFrames(kFrames, [](int32 f, int32) { return 0.01f * static_cast<float>(f); }); }},
        {"pan automated", [&] { pan.setFrames(kFrames, [](int32 f, int32) { return -0.02f * static_cast<float>(f); }); }},
        {"both held again", [&] {
             gain.setConstant(0.6f);
             pan.setConstant(0.0f);
         }},
        {"gain connected to another source", [&] { both([&](MixerModuleProcessor& m, ProxyAudioOutport&) {
             m.connectInput(1, otherGain.port());
         }); }},
        {"pan connected to a proxy of another source", [&] { both([&](MixerModuleProcessor& m, ProxyAudioOutport& p) {
             p.setTarget(otherPan.port());
             m.connectInput(2, &p);
         }); }},
        {"the proxy aimed back", [&] { both([&](MixerModuleProcessor&, ProxyAudioOutport& p) {
             p.setTarget(pan.port());
         }); }},
        {"pan connected straight to the other source", [&] { both([&](MixerModuleProcessor& m, ProxyAudioOutport&) {
             m.connectInput(2, otherPan.port());
         }); }},
        {"gain removed", [&] { both([](MixerModuleProcessor& m, ProxyAudioOutport&) { m.disconnectInput(1); }); }},
        {"gain added back", [&] { both([&](MixerModuleProcessor& m, ProxyAudioOutport&) {
             m.connectInput(1, gain.port());
         }); }},
    };
    ProcessContext context = makeContext();
    for (const Step& step : steps) {
        step.change();
        for (MixerModuleProcessor* mixer : mixers) {
            // The callback is fetched again in each step, because a step may have changed the
            // connections.
            test::invokeRealtime(mixer->getProcessCallback(), context);
        }
        ++context.mBlockCounter;
        const AudioBuffer& heldOut = seen(held.getOutport(0));
        const AudioBuffer& out = seen(unheld.getOutport(0));
        // The held mixer must also agree on whether its output is constant, since that decides how
        // readers treat the buffer.
        ASSERT_EQ(heldOut.isConstant(), out.isConstant()) << step.label;
        for (int32 f = 0; f < (out.isConstant() ? 1 : kFrames); ++f) {
            for (int32 c = 0; c < 2; ++c) {
                // A constant buffer holds one value per channel, so it is read straight from its
                // samples and one pass of the frame loop is enough.
                ASSERT_EQ(heldOut.isConstant() ? heldOut.samples()[c] : heldOut.sample(f, c),
                          out.isConstant() ? out.samples()[c] : out.sample(f, c))
                    << step.label << ", frame " << f << ", channel " << c;
            }
        }
    }
}

TEST(MixerHeldInputsTest, AMixerHoldingGainAndPanBetweenWritesGivesWhatReadingThemEveryBlockGives) {
    // The watched mixer takes gain and pan as it held them while its flag is down; every write of either buffer
    // raises the flag, as the strip's value nodes do. The unheld mixer reads both every block. A step writes (or
    // connects) and then runs `blocks` blocks with no further write; outputs are compared bit for bit.
    const auto mixerLayouts = [] {
        return layouts({kStereoAudioCode, kMonoAudioCode, kMonoAudioCode, kIntParameterCode}, {kStereoAudioCode});
    };
    MixerModuleProcessor watched{mixerLayouts()};
    MixerModuleProcessor unheld{mixerLayouts()};
    MixerModuleProcessor* mixers[] = {&watched, &unheld};
    Signal signal{2};
    Signal mono{1};
    Signal gain{1};
    Signal otherGain{1};
    Signal pan{1};
    // Two NaNs of different payloads: a product of both gives its first operand's.
    const float nan = std::bit_cast<float>(0x7FC00000u);
    const float otherNan = std::bit_cast<float>(0x7FC12345u);
    const auto sound = [&] {
        signal.setFrames(kFrames, [](int32 f, int32 c) { return 0.5f - 0.01f * static_cast<float>(f) + 0.25f * c; });
    };
    sound();
    mono.setFrames(kFrames, [](int32 f, int32) { return 0.3f + 0.005f * static_cast<float>(f); });
    gain.setConstant(0.5f);
    otherGain.setConstant(0.75f);
    pan.setConstant(0.25f);
    for (MixerModuleProcessor* mixer : mixers) {
        mixer->connectInput(0, signal.port());
        mixer->connectInput(1, gain.port());
        mixer->connectInput(2, pan.port());
    }
    watched.holdInputs();
    // Asked for after holdInputs. Whoever writes gain or pan raises this flag, and while it is
    // down the mixer goes on using the values it took earlier.
    std::atomic<uint8>* flag = watched.watchGainAndPan();
    bool raises = true;
    // A write counts for the watched mixer once the flag is up, so value and flag are changed
    // together until the last steps, where raises is false.
    const auto write = [&](Signal& target, float value) {
        target.setConstant(value);
        if (raises) {
            flag->store(1, std::memory_order_relaxed);
        }
    };
    const auto both = [&](const std::function<void(MixerModuleProcessor&)>& change) {
        for (MixerModuleProcessor* mixer : mixers) {
            change(*mixer);
        }
    };
    struct Step {
        const char* label;
        std::function<void()> change;
        int32 blocks;
    };
    // A step with several blocks tests both sides of the flag: the first block takes the new value
    // and the later ones must repeat it without a write. Changes of the signal raise nothing,
    // since the signal is not watched. Nor do new connections, so connecting or removing gain has
    // to refresh what is held by itself. The steps build on one another.
    const Step steps[] = {
        {"held gain and pan", [] {}, 3},
        {"gain written", [&] { write(gain, 0.8f); }, 3},
        {"pan written", [&] { write(pan, -0.6f); }, 3},
        {"pan centred: the shortcut", [&] { write(pan, 0.0f); }, 3},
        {"gain zero", [&] { write(gain, 0.0f); }, 2},
        {"gain back", [&] { write(gain, 0.4f); }, 2},
        {"gain ramped, then left", [&] {
             gain.setFrames(kFrames, [](int32 f, int32) { return 0.01f * static_cast<float>(f); });
             // setFrames bypasses the write helper, so the flag is raised by hand. In the later
             // blocks the ramp must still be read frame by frame, although nothing raises the flag
             // again.
             flag->store(1, std::memory_order_relaxed);
         }, 3},
        {"gain constant again", [&] { write(gain, 0.9f); }, 2},
        {"pan ramped, then left", [&] {
             pan.setFrames(kFrames, [](int32 f, int32) { return -0.02f * static_cast<float>(f); });
             flag->store(1, std::memory_order_relaxed);
         }, 3},
        {"pan constant again", [&] { write(pan, 0.5f); }, 2},
        {"a NaN gain on a constant NaN signal", [&] {
             signal.setConstant(otherNan);
             write(gain, nan);
             write(pan, 0.0f);
         }, 2},
        {"a NaN gain on a signal with NaNs", [&] {
             // Channel 0 is NaN in frames 0, 3, 6 and so on, channel 1 in frames 1, 4, 7, and the
             // frames between have none. NaN and ordinary samples therefore sit side by side
             // within a few frames.
             signal.setFrames(kFrames, [&](int32 f, int32 c) { return f % 3 == c ? otherNan : 0.25f; });
         }, 2},
        {"the signal sounding, gain back", [&] {
             sound();
             write(gain, 0.3f);
         }, 2},
        {"the signal silent", [&] { signal.setConstant(0.0f); }, 2},
        {"the signal sounding", [&] { sound(); }, 2},
        {"gain connected to another source", [&] {
             both([&](MixerModuleProcessor& m) { m.connectInput(1, otherGain.port()); });
         }, 2},
        {"a mono signal, centred", [&] {
             both([&](MixerModuleProcessor& m) { m.connectInput(0, mono.port()); });
         }, 2},
        {"a mono signal, panned", [&] { write(pan, -0.25f); }, 2},
        {"gain removed", [&] { both([](MixerModuleProcessor& m) { m.disconnectInput(1); }); }, 2},
        {"gain added back", [&] { both([&](MixerModuleProcessor& m) { m.connectInput(1, gain.port()); }); }, 2},
        {"no longer watched: a write raises nothing", [&] {
             // Once it is no longer watching, the mixer has to see new values without the flag,
             // which the two writes from here on leave alone.
             watched.stopWatchingGainAndPan();
             raises = false;
             write(gain, 0.2f);
         }, 1},
        {"written again, unwatched", [&] { write(pan, 0.75f); }, 2},
    };
    ProcessContext context = makeContext();
    for (const Step& step : steps) {
        step.change();
        for (int32 b = 0; b < step.blocks; ++b) {
            for (MixerModuleProcessor* mixer : mixers) {
                test::invokeRealtime(mixer->getProcessCallback(), context);
            }
            ++context.mBlockCounter;
            const AudioBuffer& heldOut = seen(watched.getOutport(0));
            const AudioBuffer& out = seen(unheld.getOutport(0));
            ASSERT_EQ(heldOut.isConstant(), out.isConstant()) << step.label << ", block " << b;
            // Two values for a constant buffer, otherwise 2 * 32 = 64 interleaved samples.
            const int32 values = 2 * (out.isConstant() ? 1 : kFrames);
            for (int32 i = 0; i < values; ++i) {
                uint32 heldBits = 0;
                uint32 bits = 0;
                // Compared as bits, since several steps give NaNs, which would not equal
                // themselves as floats.
                std::memcpy(&heldBits, heldOut.samples() + i, sizeof(heldBits));
                std::memcpy(&bits, out.samples() + i, sizeof(bits));
                ASSERT_EQ(heldBits, bits) << step.label << ", block " << b << ", sample " << i;
            }
        }
    }
}

/// The strip's mute path twice over the same sources: held, the expression reads its inputs' own buffers, which it
/// watches, and feeds a mute that holds its control; unheld, the expression reads through proxies and the mute does
/// not hold its control, so both read everything every block.
struct MutePath {
    explicit MutePath(bool holds) : held(holds) {
        PortLayout in(3);
        for (int32 i = 0; i < 3; ++i) {
            in.setCode(i, kBoolParameterCode);
        }
        expression = std::make_unique<BoolExpressionProcessor>(
            ProcessorPortLayouts{0, std::move(in), PortLayout{kBoolParameterCode}});
        // True means muted: a = 1 with b and c at 0 gives 1, and b = 1 gives 0 whatever a and c
        // are.
        expression->setExpression("!b&(a|c)");
        if (held) {
            // Set before the control is connected, unlike the mixer's holdInputs above, which the
            // tests call with the inputs already connected.
            mute.holdControl();
        }
        mute.connectInput(1, expression->getOutport(0));
    }
    void connect(uint32 input, DiscreteParameterOutport* source) {
        // Held, the expression is connected to the source itself and so can watch its buffer. A
        // proxy in between is what keeps the other path reading through the port. Connecting an
        // input again replaces its earlier source in both cases.
        if (held) {
            expression->connectInput(input, source);
        } else {
            // The proxy gets its target before the expression is connected to it, so the
            // connection is made to a port that already leads somewhere.
            proxies[input].setTarget(source);
            expression->connectInput(input, &proxies[input]);
        }
    }
    void run(ProcessContext& context) {
        // The expression runs first, because the mute reads its output in the same block. It may
        // offer no callback at all, and is then skipped.
        if (ProcessCallback callback = expression->processCallback(); !callback.isEmpty()) {
            test::invokeRealtime(callback, context);
        }
        test::invokeRealtime(mute.getProcessCallback(), context);
    }

    bool held;
    // Declared before the expression and the mute, so it is destroyed after them and they do not
    // outlive the ports they are connected to.
    ProxyEventOutport proxies[3];
    std::unique_ptr<BoolExpressionProcessor> expression;
    MuteProcessor mute{layouts({kStereoAudioCode, kBoolParameterCode}, {kStereoAudioCode})};
};

TEST(MutePathTest, AHeldExpressionAndMuteGiveWhatReadingEverythingGivesThroughChangesMidRun) {
    // a mute, b solo, c muted by solo in place: muted while !b&(a|c). Each block's writers carry their values over
    // first (except where a step stops one), then the step's change, then both paths run.
    DiscreteParameterOutport a{kBoolParameterCode, 8};
    DiscreteParameterOutport b{kBoolParameterCode, 8};
    DiscreteParameterOutport c{kBoolParameterCode, 8};
    DiscreteParameterOutport other{kBoolParameterCode, 8};
    // The first three feed the expression's inputs a, b and c. The fourth is connected to no input
    // until a step moves a over to it.
    DiscreteParameterOutport* sources[] = {&a, &b, &c, &other};
    Signal signal{2};
    Signal second{2};
    signal.setFrames(kFrames, [](int32 f, int32 ch) { return 0.5f + 0.01f * static_cast<float>(f) - ch; });
    second.setFrames(kFrames, [](int32 f, int32 ch) { return -0.25f + 0.02f * static_cast<float>(f) + ch; });
    // The elements are constructed in place, so the ports connected inside the constructor keep
    // their addresses.
    MutePath paths[] = {MutePath(true), MutePath(false)};
    for (DiscreteParameterOutport* source : sources) {
        // Gives each source one event, so that keepLastEvent has a value to carry into the first
        // block.
        source->pushEvent(BoolEvent{0, false});
    }
    for (MutePath& path : paths) {
        for (uint32 i = 0; i < 3; ++i) {
            path.connect(i, sources[i]);
        }
        path.mute.connectInput(0, signal.port());
    }
    ProcessContext context = makeContext();
    // While this is false the sources keep their events, so the same buffers, with two events in
    // b, are read again in the next blocks.
    bool carries = true;
    struct Step {
        const char* label;
        std::function<void()> change;
    };
    const auto at = [](int32 frame) { return frameToEventTime(frame); };
    const auto both = [&](const std::function<void(MutePath&)>& change) {
        for (MutePath& path : paths) {
            change(path);
        }
    };
    // With a on, b and c off, the result is 1 and the mute fades out. Solo then makes it 0 with a
    // still on, so the fade turns round midway. When c comes on and b goes off at frame 5, the
    // result is 1 again, and switching a off later changes nothing because c is on. Moving a to
    // the fourth source, whose value is already true, must be noticed from the connection alone.
    // Later steps change what the mute depends on besides its control: block counter, sample rate,
    // pass value and signal.
    const Step steps[] = {
        {"steady", [] {}},
        {"steady again", [] {}},
        {"muted at frame 10", [&] { a.pushEvent(BoolEvent{at(10), true}); }},
        {"the fade under way", [] {}},
        {"solo in the fade", [&] { b.pushEvent(BoolEvent{at(3), true}); }},
        {"the fade back", [] {}},
        {"settling", [] {}},
        {"settled", [] {}},
        {"muted by solo in place, solo off", [&] {
             c.pushEvent(BoolEvent{at(5), true});
             b.pushEvent(BoolEvent{at(5), false});
         }},
        {"fading", [] {}},
        {"rest a", [] {}},
        {"rest b", [] {}},
        {"rest c", [] {}},
        {"rest d", [] {}},
        {"a changed while c alone mutes", [&] { a.pushEvent(BoolEvent{at(1), false}); }},
        {"c off: fading in", [&] { c.pushEvent(BoolEvent{at(0), false}); }},
        {"fading in", [] {}},
        {"fading in more", [] {}},
        {"rest again", [] {}},
        {"rest again 2", [] {}},
        {"a's other source changes unread", [&] { other.pushEvent(BoolEvent{at(7), true}); }},
        {"steady with other carried", [] {}},
        {"a reconnected to it while its value changed", [&] { both([&](MutePath& p) { p.connect(0, &other); }); }},
        {"fade after the reconnection", [] {}},
        {"rest on other", [] {}},
        {"a removed", [&] { both([](MutePath& p) { p.expression->disconnectInput(0); }); }},
        {"its source changes while removed", [&] { other.pushEvent(BoolEvent{at(2), false}); }},
        {"carried while removed", [] {}},
        {"a added back", [&] { both([&](MutePath& p) { p.connect(0, &other); }); }},
        {"fading in after it", [] {}},
        {"resting after it", [] {}},
        {"a on, a solo writer leaves two events uncarried", [&] {
             other.pushEvent(BoolEvent{at(0), true});
             // Solo on at frame 4 and off again at 9 leaves the same value at both ends of the
             // block. A path that compared just the last value with its held one would miss the
             // change in between.
             b.pushEvent(BoolEvent{at(4), true});
             b.pushEvent(BoolEvent{at(9), false});
             carries = false;
         }},
        {"still uncarried", [] {}},
        {"still uncarried 2", [] {}},
        {"carried again", [&] { carries = true; }},
        {"rest before skipping", [] {}},
        {"blocks skipped while resting", [&] { context.mBlockCounter += 4; }},
        {"the sample rate changes while resting", [&] { context.setSampleRate(2.0 * kSampleRate); }},
        {"the pass value flips while resting", [&] {
             // Both mutes take the value from one object, which is freed at the end of this step,
             // so neither may keep the pointer.
             std::unique_ptr<Arguments> pass(Arguments::ofBool(true));
             both([&](MutePath& p) { p.mute.setArguments(MuteProcessor::kPassValueKey, pass.get()); });
         }},
        {"rest at the other pass value", [] {}},
        {"a off: muted at the other pass value", [&] { other.pushEvent(BoolEvent{at(0), false}); }},
        {"fading in at the other pass value", [] {}},
        {"rest", [] {}},
        {"the signal reconnected while resting", [&] { both([&](MutePath& p) { p.mute.connectInput(0, second.port()); }); }},
        {"the signal removed while resting", [&] { both([](MutePath& p) { p.mute.disconnectInput(0); }); }},
        {"the signal back while resting", [&] { both([&](MutePath& p) { p.mute.connectInput(0, signal.port()); }); }},
        {"rest at the end", [] {}},
    };
    for (const Step& step : steps) {
        // The carry-over comes before the step's change, so the new events follow the carried one
        // in the buffer. It covers the fourth source too, whether or not it is connected.
        if (carries) {
            for (DiscreteParameterOutport* source : sources) {
                source->keepLastEvent();
            }
        }
        step.change();
        for (MutePath& path : paths) {
            path.run(context);
        }
        // Advanced once per step for both paths together, so they see the same gaps.
        ++context.mBlockCounter;
        MutePath& held = paths[0];
        MutePath& unheld = paths[1];
        // The last value alone is not enough, so the events and their times are compared below as
        // well: a change at the wrong frame would start the fade at the wrong place.
        EXPECT_EQ(held.expression->result(), unheld.expression->result()) << step.label;
        const EventBufferBase& heldState = *static_cast<EventOutport*>(held.expression->getOutport(0))->buffer();
        const EventBufferBase& state = *static_cast<EventOutport*>(unheld.expression->getOutport(0))->buffer();
        ASSERT_EQ(heldState.count(), state.count()) << step.label;
        for (uint32 i = 0; i < state.count(); ++i) {
            EXPECT_EQ(heldState.timeAt(i), state.timeAt(i)) << step.label << ", event " << i;
            EXPECT_EQ(boolEventValue(heldState, i), boolEventValue(state, i)) << step.label << ", event " << i;
        }
        MuteProcessor& heldMute = held.mute;
        MuteProcessor& mute = unheld.mute;
        // Each fades into its own buffer; at rest both point at the signal or at silence.
        const auto ownTarget = [&](MuteProcessor& m) {
            Outport* target = m.getOutport(0)->next();
            return target != signal.port() && target != second.port() && target != &AudioOutport::silence(2);
        };
        // Both must choose the same kind of target. The addresses can be compared only at rest,
        // since each mute has its own fade buffer.
        ASSERT_EQ(ownTarget(heldMute), ownTarget(mute)) << step.label;
        if (!ownTarget(mute)) {
            EXPECT_EQ(heldMute.getOutport(0)->next(), mute.getOutport(0)->next()) << step.label;
        }
        // The ramp state is compared exactly, so a drift shows in the block where it arises and
        // not first when the sound differs.
        EXPECT_EQ(heldMute.ramp().mCurrentGain, mute.ramp().mCurrentGain) << step.label;
        EXPECT_EQ(heldMute.ramp().mTargetGain, mute.ramp().mTargetGain) << step.label;
        EXPECT_EQ(heldMute.ramp().mFadeRate, mute.ramp().mFadeRate) << step.label;
        const AudioBuffer& heldOut = seen(heldMute.getOutport(0));
        const AudioBuffer& out = seen(mute.getOutport(0));
        ASSERT_EQ(heldOut.isConstant(), out.isConstant()) << step.label;
        if (!out.isConstant()) {
            for (int32 f = 0; f < kFrames; ++f) {
                ASSERT_EQ(heldOut.sample(f, 0), out.sample(f, 0)) << step.label << ", frame " << f;
                ASSERT_EQ(heldOut.sample(f, 1), out.sample(f, 1)) << step.label << ", frame " << f;
            }
        }
    }
}

TEST(MuteConstructionTest, OffersNoCallbackBeyondTwoChannels) {
    MuteProcessor quad(layouts({2, kBoolParameterCode}, {2}));
    // Construction succeeds and the callback is empty, so a caller has to test isEmpty before
    // invoking it.
    EXPECT_TRUE(quad.getProcessCallback().isEmpty());
    // Input and output must have the same number of channels; a mono signal is not widened to a
    // stereo output here.
    EXPECT_THROW(MuteProcessor(layouts({kMonoAudioCode, kBoolParameterCode}, {kStereoAudioCode})),
                 std::invalid_argument);
    vnl::common_atoms::MuteAtomProcessor atom(layouts({kMonoAudioCode, kBoolParameterCode}, {kMonoAudioCode}));
    EXPECT_FALSE(atom.getProcessCallback().isEmpty());
}

// ---- Audio switchers

class SwitcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The second signal is the first one negated, and no two samples within a signal are
        // equal. A wrong input, channel or frame therefore changes the value read.
        first.setFrames(kFrames, [](int32 f, int32 c) { return 1.0f + static_cast<float>(f) + 0.5f * c; });
        second.setFrames(kFrames, [](int32 f, int32 c) { return -1.0f - static_cast<float>(f) - 0.5f * c; });
    }
    void connect(Processor& switcher) {
        switcher.connectInput(0, first.port());
        switcher.connectInput(1, second.port());
        switcher.connectInput(2, selector.port());
    }

    Signal first{2};
    Signal second{2};
    BoolSource selector;
    ProcessContext context = makeContext();
};

TEST_F(SwitcherTest, UnchangedSelectorRedirectsTheProxy) {
    AudioSwitcherProcessor switcher(
        layouts({kStereoAudioCode, kStereoAudioCode, kBoolParameterCode}, {kStereoAudioCode}));
    connect(switcher);
    // Fetched once and invoked throughout, also after input 1 is disconnected below.
    ProcessCallback callback = switcher.getProcessCallback();
    selector.hold(true);
    test::invokeRealtime(callback, context);
    // A steady selector copies nothing: the output port points at the selected input's port.
    EXPECT_EQ(switcher.getOutport(0)->next(), second.port());
    EXPECT_EQ(switcher.selection(), 1);
    selector.hold(false);
    test::invokeRealtime(callback, context);
    EXPECT_EQ(switcher.getOutport(0)->next(), first.port());

    // A selected input that is not connected passes silence.
    switcher.disconnectInput(1);
    selector.hold(true);
    test::invokeRealtime(callback, context);
    EXPECT_EQ(switcher.getOutport(0)->next(), &AudioOutport::silence(2));
}

TEST_F(SwitcherTest, ChangesInTheBlockSwitchFromTheirFrame) {
    AudioSwitcherProcessor switcher(
        layouts({kStereoAudioCode, kStereoAudioCode, kBoolParameterCode}, {kStereoAudioCode}));
    connect(switcher);
    // The added 128 is half a frame, at 256 units to a frame.
    selector.set({{kCarriedOverTime, false}, {frameToEventTime(3), true}, {frameToEventTime(7) + 128, false}});
    test::invokeRealtime(switcher.getProcessCallback(), context);
    const AudioBuffer& out = seen(switcher.getOutport(0));
    // Both inputs feed this block, so the output is a written stereo buffer and not a redirection.
    ASSERT_EQ(out.frameStride(), 2);
    for (int32 f = 0; f < kFrames; ++f) {
        // The event inside frame 7 takes effect from frame 8.
        const AudioBuffer& from = f >= 3 && f <= 7 ? second.buffer() : first.buffer();
        for (int32 c = 0; c < 2; ++c) {
            EXPECT_EQ(out.sample(f, c), from.sample(f, c)) << f;
        }
    }
    // What counts for the next block is the last event, which selects input 0 again.
    EXPECT_EQ(switcher.selection(), 0);
}

TEST_F(SwitcherTest, FadingSwitcherJumpsFirstThenCrossfadesLinearly) {
    FadingAudioSwitcherProcessor switcher(
        layouts({kStereoAudioCode, kStereoAudioCode, kBoolParameterCode}, {kStereoAudioCode}));
    connect(switcher);
    ProcessCallback callback = switcher.getProcessCallback();
    selector.set({{0, true}});
    test::invokeRealtime(callback, context);
    // The first event after construction jumps.
    const AudioBuffer& out = seen(switcher.getOutport(0));
    for (int32 f = 0; f < kFrames; ++f) {
        EXPECT_EQ(out.sample(f, 1), second.buffer().sample(f, 1)) << f;
    }
    EXPECT_FALSE(switcher.jumpPending());

    selector.set({{kCarriedOverTime, true}, {frameToEventTime(8), false}});
    test::invokeRealtime(callback, context);
    // About 100 / 48000 = 0.00208 per frame, so a full crossfade takes 480 frames or 10 ms.
    const float rate = static_cast<float>(99.99999f / kSampleRate);
    float position = 1.0f;
    float step = 0.0f;
    for (int32 f = 0; f < kFrames; ++f) {
        if (f == 0) {
            // The carried-over event sets the direction towards input 1. The position is already
            // 1, so the clamp keeps it there until frame 8.
            step = rate;
        }
        if (f == 8) {
            step = -rate;
        }
        // Stepped before it is used, so frame 8 is already mixed at 1 - rate. After the 24 frames
        // from 8 to 31 the position is about 1 - 24 / 480 = 0.95.
        position = std::clamp(position + step, 0.0f, 1.0f);
        for (int32 c = 0; c < 2; ++c) {
            // Both products are formed even at position 1, where the first contributes zero. The
            // expression has to stay in this form for the exact comparison.
            const float expected =
                first.buffer().sample(f, c) * (1.0f - position) + second.buffer().sample(f, c) * position;
            EXPECT_EQ(out.sample(f, c), expected) << f;
        }
    }
    EXPECT_EQ(switcher.position(), position);
    EXPECT_EQ(switcher.step(), -rate);

    // Still fading without events: the own buffer stays in use.
    selector.hold(false);
    test::invokeRealtime(callback, context);
    // Still the buffer seen before, so a fade that runs over several blocks does not change the
    // buffer its readers see.
    EXPECT_EQ(switcher.getOutport(0)->next()->ownBuffer(), &out);
    EXPECT_LT(switcher.position(), position);
}

TEST_F(SwitcherTest, AMonoInputIsHeardOnBothChannelsOfAStereoSwitch) {
    // A mono oscillator in a stereo device: mixing read past the end of the mono buffer.
    Signal mono(1);
    mono.setFrames(kFrames, [](int32 f, int32) { return 0.25f * static_cast<float>(f); });
    // Input 0 is laid out as mono and input 1 as stereo, so the switch knows from its layout that
    // it has to widen the first.
    AudioSwitcherProcessor plain(layouts({kMonoAudioCode, kStereoAudioCode, kBoolParameterCode}, {kStereoAudioCode}));
    FadingAudioSwitcherProcessor fading(
        layouts({kMonoAudioCode, kStereoAudioCode, kBoolParameterCode}, {kStereoAudioCode}));
    const float rate = static_cast<float>(99.99999f / kSampleRate);
    // The same sources and events serve both kinds of switch; the two switches are separate
    // objects and share no state.
    for (const bool fades : {false, true}) {
        Processor& switcher = fades ? static_cast<Processor&>(fading) : static_cast<Processor&>(plain);
        switcher.connectInput(0, mono.port());
        switcher.connectInput(1, second.port());
        switcher.connectInput(2, selector.port());
        // This first block brings both switches to input 1, the fading one by its initial jump, so
        // that the next block begins at position 1.
        selector.set({{0, true}});
        test::invokeRealtime(switcher.getProcessCallback(), context);
        selector.set({{kCarriedOverTime, true}, {frameToEventTime(8), false}});
        test::invokeRealtime(switcher.getProcessCallback(), context);
        const AudioBuffer& out = seen(switcher.getOutport(0));
        ASSERT_EQ(out.channels(), 2);
        float position = 1.0f; // the fading switch's crossfade, as in the test above
        for (int32 f = 0; f < kFrames; ++f) {
            if (f == 8)
                position = fades ? position : 0.0f;
            if (fades)
                position = std::clamp(position - (f >= 8 ? rate : 0.0f), 0.0f, 1.0f);
            for (int32 c = 0; c < 2; ++c) {
                const float expected =
                    mono.buffer().sample(f, 0) * (1.0f - position) + second.buffer().sample(f, c) * position;
                EXPECT_FLOAT_EQ(out.sample(f, c), expected) << (fades ? "fading" : "plain") << " frame " << f << " "
                                                            << c;
            }
        }
        // Settled on the mono input, the switch does not hand the mono buffer on as its stereo output.
        selector.hold(false);
        // 20 blocks are 640 frames, and the fade needs 480.
        for (int32 block = 0; block < 20; ++block) // past the 10 ms fade
            test::invokeRealtime(switcher.getProcessCallback(), context);
        const AudioBuffer& settled = seen(switcher.getOutport(0));
        // The channel count is asserted first, since the loop below reads channel 1.
        ASSERT_EQ(settled.channels(), 2) << (fades ? "fading" : "plain");
        for (int32 f = 0; f < kFrames; ++f) {
            for (int32 c = 0; c < 2; ++c)
                ASSERT_EQ(settled.sample(f, c), mono.buffer().sample(f, 0)) << (fades ? "fading" : "plain") << f;
        }
    }
}

TEST_F(SwitcherTest, AMonoInputBehindAProxyIsWidenedToo) {
    // A device's mono output port forwards its oscillator's buffer: handed on as is, the stereo mixer behind the
    // device read past it.
    Signal mono(1);
    mono.setFrames(kFrames, [](int32 f, int32) { return 0.5f + static_cast<float>(f); });
    ProxyAudioOutport proxy;
    // setTarget reports whether the proxy accepted the port. Without a target the rest of the test
    // would say nothing about widening.
    ASSERT_TRUE(proxy.setTarget(mono.port()));
    // Both inputs are laid out as stereo here, so the layout does not reveal the mono source. The
    // switch has to look at the buffer it finds at the end of the chain.
    const auto stereo = layouts({kStereoAudioCode, kStereoAudioCode, kBoolParameterCode}, {kStereoAudioCode});
    AudioSwitcherProcessor plain(stereo);
    FadingAudioSwitcherProcessor fading(stereo);
    for (const bool fades : {false, true}) {
        Processor& switcher = fades ? static_cast<Processor&>(fading) : static_cast<Processor&>(plain);
        switcher.connectInput(0, second.port());
        switcher.connectInput(1, &proxy);
        switcher.connectInput(2, selector.port());
        selector.hold(true);
        for (int32 block = 0; block < 20; ++block) // settled past the fading switch's 10 ms fade
            test::invokeRealtime(switcher.getProcessCallback(), context);
        const AudioBuffer& out = seen(switcher.getOutport(0));
        ASSERT_EQ(out.channels(), 2) << (fades ? "fading" : "plain");
        for (int32 f = 0; f < kFrames; ++f)
            for (int32 c = 0; c < 2; ++c)
                EXPECT_EQ(out.sample(f, c), mono.buffer().sample(f, 0)) << f << " " << c;
    }
}

TEST_F(SwitcherTest, ASwitchThatPassesMonoOnHandsTheMonoSourceToItsReaders) {
    // Allowed by its owner, a settled switch passes a full mono input on instead of widening it; everything else
    // is as before: a constant mono input and a stereo one, the blocks that switch, and a switch no longer allowed
    // (a reader that needs the stereo copy arrived), which widens again in its next block.
    Signal mono(1);
    mono.setFrames(kFrames, [](int32 f, int32) { return 0.5f + static_cast<float>(f); });
    Signal constantMono(1);
    constantMono.setConstant(0.25f);
    const auto stereo = layouts({kStereoAudioCode, kStereoAudioCode, kBoolParameterCode}, {kStereoAudioCode});
    AudioSwitcherProcessor plain(stereo);
    FadingAudioSwitcherProcessor fading(stereo);
    for (const bool fades : {false, true}) {
        AudioSwitcherProcessor& switcher = fades ? static_cast<AudioSwitcherProcessor&>(fading) : plain;
        const char* kind = fades ? "fading" : "plain";
        switcher.connectInput(0, second.port());
        switcher.connectInput(1, mono.port());
        switcher.connectInput(2, selector.port());
        // Off by default: the tests above expect a widened copy without calling this. The owner
        // may allow it only while its readers can take a mono buffer from a stereo port.
        switcher.setPassesMonoOn(true);
        selector.hold(true);
        for (int32 block = 0; block < 20; ++block) // settled past the fading switch's 10 ms fade
            test::invokeRealtime(switcher.getProcessCallback(), context);
        // Compares addresses: the reader sees the mono source's own buffer and not an equal copy.
        EXPECT_EQ(&seen(switcher.getOutport(0)), &mono.buffer()) << kind;

        // A block that switches still writes the stereo mix.
        selector.set({{kCarriedOverTime, true}, {frameToEventTime(8), false}});
        test::invokeRealtime(switcher.getProcessCallback(), context);
        EXPECT_EQ(seen(switcher.getOutport(0)).channels(), 2) << kind;
        // Settled on the stereo input: passed on as before.
        selector.hold(false);
        for (int32 block = 0; block < 20; ++block)
            test::invokeRealtime(switcher.getProcessCallback(), context);
        // A stereo input is handed on uncopied whether or not mono may be passed on.
        EXPECT_EQ(&seen(switcher.getOutport(0)), &second.buffer()) << kind;

        // A constant mono input is still widened.
        switcher.connectInput(1, constantMono.port());
        selector.hold(true);
        for (int32 block = 0; block < 20; ++block)
            test::invokeRealtime(switcher.getProcessCallback(), context);
        const AudioBuffer& widenedConstant = seen(switcher.getOutport(0));
        ASSERT_EQ(widenedConstant.channels(), 2) << kind;
        // Reads the last frame of the second channel, which shows that the one mono value reaches
        // both channels over the whole block.
        EXPECT_EQ(widenedConstant.sample(kFrames - 1, 1), 0.25f) << kind;

        // No longer allowed: the next block widens the full mono input again.
        switcher.connectInput(1, mono.port());
        test::invokeRealtime(switcher.getProcessCallback(), context);
        EXPECT_EQ(&seen(switcher.getOutport(0)), &mono.buffer()) << kind;
        // Changes nothing by itself; the output is widened when the next block runs.
        switcher.setPassesMonoOn(false);
        test::invokeRealtime(switcher.getProcessCallback(), context);
        const AudioBuffer& widened = seen(switcher.getOutport(0));
        ASSERT_EQ(widened.channels(), 2) << kind;
        for (int32 f = 0; f < kFrames; ++f)
            for (int32 c = 0; c < 2; ++c)
                EXPECT_EQ(widened.sample(f, c), mono.buffer().sample(f, 0)) << kind << " " << f << " " << c;
    }
}

TEST_F(SwitcherTest, FadingSwitcherJumpsAfterDeactivation) {
    FadingAudioSwitcherProcessor switcher(
        layouts({kStereoAudioCode, kStereoAudioCode, kBoolParameterCode}, {kStereoAudioCode}));
    connect(switcher);
    ProcessCallback callback = switcher.getProcessCallback();
    // Uses up the initial jump, so the jump seen later can come only from the deactivation.
    selector.set({{0, false}});
    test::invokeRealtime(callback, context);
    selector.hold(false);
    test::invokeRealtime(callback, context);
    EXPECT_EQ(switcher.getOutport(0)->next(), first.port());

    switcher.deactivate();
    EXPECT_TRUE(switcher.jumpPending());
    // Without the deactivation this event would start a 10 ms fade. With it the position is 1
    // after one block and the step 0, with nothing left to fade.
    selector.set({{0, true}});
    test::invokeRealtime(callback, context);
    EXPECT_EQ(switcher.position(), 1.0f);
    EXPECT_EQ(switcher.step(), 0.0f);
    selector.hold(true);
    test::invokeRealtime(callback, context);
    EXPECT_EQ(switcher.getOutport(0)->next(), second.port());
}

TEST_F(SwitcherTest, FadingSwitcherFadesFromTheInputItPassedOn) {
    FadingAudioSwitcherProcessor switcher(
        layouts({kStereoAudioCode, kStereoAudioCode, kBoolParameterCode}, {kStereoAudioCode}));
    connect(switcher);
    ProcessCallback callback = switcher.getProcessCallback();
    // No change: input 1 is passed on, and a later change fades away from it rather than jumping.
    selector.hold(true);
    test::invokeRealtime(callback, context);
    EXPECT_EQ(switcher.getOutport(0)->next(), second.port());
    selector.set({{kCarriedOverTime, true}, {0, false}});
    test::invokeRealtime(callback, context);
    const float rate = static_cast<float>(99.99999f / kSampleRate);
    // 32 steps of 0.00208 take the position from 1 to about 0.933. The tolerance covers the
    // rounding of 32 separate subtractions, which the single product here does not have.
    EXPECT_NEAR(switcher.position(), 1.0f - kFrames * rate, 1e-5f);
}

TEST_F(SwitcherTest, AFadeRunsAtTheRateOfTheBlockItStartsOrRunsIn) {
    // A settled block takes no rate: the fade that follows a rate change, and a fade running into one, step by
    // the new rate.
    struct Case {
        const char* label;
        /// Whether the rate changes while the switch is settled (else after the fade has started).
        bool whileSettled;
    };
    for (const Case& c : {Case{"settled", true}, Case{"fading", false}}) {
        FadingAudioSwitcherProcessor switcher(
            layouts({kStereoAudioCode, kStereoAudioCode, kBoolParameterCode}, {kStereoAudioCode}));
        connect(switcher);
        ProcessCallback callback = switcher.getProcessCallback();
        ProcessContext at = makeContext();
        selector.set({{0, false}});
        // The initial jump selects input 0, so both cases start from position 0.
        test::invokeRealtime(callback, at);
        selector.hold(false);
        test::invokeRealtime(callback, at);
        if (c.whileSettled) {
            at.setSampleRate(2.0 * kSampleRate);
            // Runs one settled block at the new rate. The switch takes no rate from it, so the
            // fade after it must read the rate for itself.
            test::invokeRealtime(callback, at);
        }
        const float before = static_cast<float>(99.99999f / kSampleRate);
        const float after = static_cast<float>(99.99999f / (2.0 * kSampleRate));
        selector.set({{kCarriedOverTime, false}, {0, true}});
        test::invokeRealtime(callback, at);
        // Settled, the whole fade runs at the new rate: 32 * 0.00104 = 0.033. Otherwise the first
        // block runs at the old one and reaches 0.067.
        float position = kFrames * (c.whileSettled ? after : before);
        EXPECT_NEAR(switcher.position(), position, 1e-5f) << c.label;
        if (!c.whileSettled) {
            at.setSampleRate(2.0 * kSampleRate);
            selector.hold(true);
            test::invokeRealtime(callback, at);
            // The second block adds 0.033 at the new rate, so the fade goes on from 0.067 to 0.1
            // and neither restarts nor keeps its old step.
            position += kFrames * after;
            EXPECT_NEAR(switcher.position(), position, 1e-5f) << c.label;
        }
        EXPECT_EQ(switcher.step(), after) << c.label;
    }
}

TEST_F(SwitcherTest, MonoFadingSwitcherMixesItsOneChannel) {
    FadingAudioSwitcherProcessor switcher(
        layouts({kMonoAudioCode, kMonoAudioCode, kBoolParameterCode}, {kMonoAudioCode}));
    Signal a(1);
    Signal b(1);
    // With inputs 1 and 0 the output is simply 1 - position, so a sample shows how far the fade
    // has got.
    a.setConstant({1.0f});
    b.setConstant({0.0f});
    switcher.connectInput(0, a.port());
    switcher.connectInput(1, b.port());
    switcher.connectInput(2, selector.port());
    ProcessCallback callback = switcher.getProcessCallback();
    selector.set({{0, false}});
    test::invokeRealtime(callback, context);
    selector.set({{kCarriedOverTime, false}, {0, true}});
    test::invokeRealtime(callback, context);
    const AudioBuffer& out = seen(switcher.getOutport(0));
    // One sample per frame, so the mono switch must not write interleaved pairs.
    ASSERT_EQ(out.frameStride(), 1);
    const float rate = static_cast<float>(99.99999f / kSampleRate);
    // The position is stepped before the mix, so the first frame is already one step into the fade
    // and the last is 32 steps in, at about 0.933.
    EXPECT_FLOAT_EQ(out.sample(0, 0), 1.0f - rate);
    EXPECT_FLOAT_EQ(out.sample(kFrames - 1, 0), 1.0f - kFrames * rate);
}

TEST_F(SwitcherTest, SwitchersAllocateNothingWhileProcessing) {
    AudioSwitcherProcessor plain(layouts({kStereoAudioCode, kStereoAudioCode, kBoolParameterCode}, {kStereoAudioCode}));
    FadingAudioSwitcherProcessor fading(
        layouts({kStereoAudioCode, kStereoAudioCode, kBoolParameterCode}, {kStereoAudioCode}));
    connect(plain);
    connect(fading);
    ProcessCallback plainCallback = plain.getProcessCallback();
    ProcessCallback fadingCallback = fading.getProcessCallback();
    // Two changes in one block keep both switches on their mixing paths. The same events are
    // repeated in three blocks, so the fading switch covers its initial jump as well as real
    // fades.
    selector.set({{kCarriedOverTime, false}, {frameToEventTime(9), true}, {frameToEventTime(20), false}});
    test::runRealtime([&] {
        for (int block = 0; block < 3; ++block) {
            plainCallback.invoke(context);
            fadingCallback.invoke(context);
        }
    });
}

} // namespace
} // namespace engine
