// The LFO, multiphase LFO and triangle LFO processors: the evaluation ramp, retrigger, shapes, random points,
// tempo lock with the alignment delay, the multiphase offset and the triangle's timing. Every block runs real-time
// with the allocation trap armed.

#include "engine/slave/model/filter/LfoAtoms.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/MusicalTime.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/filter/LfoProcessors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace vnl::common_atoms {
namespace {

using engine::test::Signal;

// A block spans two 64-frame evaluation periods, so an LFO that is not retriggered evaluates at
// frames 0 and 64. The expected phases in the tests below count on that.
constexpr int32 kBlock = 128;
constexpr double kRate = 48000.0;

engine::ProcessContext context() {
    engine::ProcessContext result;
    result.setFrames(kBlock);
    result.setSampleRate(kRate);
    return result;
}

// The cast is unchecked, so the index must name an audio output. Read the samples before the next
// run of the same processor replaces them.
const engine::AudioBuffer& out(engine::Processor& processor, uint32 index = 0) {
    return *static_cast<engine::AudioOutport*>(processor.getOutport(index))->chainEndAudioBuffer();
}

// Takes ownership of `arguments` and frees it on return, so the pointer handed to setArguments is
// good for the length of that call.
void setArgument(engine::Processor& processor, int32 key, engine::Arguments* arguments) {
    std::unique_ptr<engine::Arguments> owned(arguments);
    processor.setArguments(key, owned.get());
}

/// An LFO with a constant rate, a shape and optional retrigger, sync and offset inputs.
struct LfoRig {
    // Connects the rate and the shape; tests connect retrigger (2) or sync (3) themselves, and
    // inputs 4 and 5 stay open. The connections are made in the body because mRate and mShape are
    // declared after mLfo and do not exist yet while it is constructed.
    LfoRig()
        : mLfo(engine::ProcessorConstructionRecord(
              0, nullptr,
              engine::PortLayout({0, engine::kIntParameterCode, engine::kEventCode, engine::kBoolParameterCode, 0,
                                  engine::kBoolParameterCode}),
              engine::PortLayout({0}))) {
        mLfo.connectInput(0, mRate.port());
        mLfo.connectInput(1, &mShape);
        setShape(kLfoSine);
        mRate.setConstant(1.0f);
    }
    // Clearing first leaves one shape event in the port, so a later call replaces the shape
    // instead of queuing a second one.
    void setShape(int32 shape) {
        mShape.clear();
        mShape.pushEvent(engine::IntEvent{engine::kCarriedOverTime, shape});
    }
    // The callback is chosen anew before each block because tests change connections and arguments
    // between runs. The processor keeps its phase, so a second run continues where the first
    // ended.
    std::vector<float> run(engine::ProcessContext block = context()) {
        mLfo.updateProcessCallback();
        EXPECT_TRUE(engine::test::invokeRealtime(mLfo.processCallback(), block));
        std::vector<float> result;
        for (int32 f = 0; f < block.mFrames; ++f) {
            result.push_back(out(mLfo).sample(f, 0));
        }
        return result;
    }

    LfoAtomProcessor mLfo;
    Signal mRate{1};
    engine::EventOutport mShape{engine::kIntEventCode, 4};
};

// The evaluation at frame 0 already computes the value 64 frames ahead, and the output moves there
// in a straight line. With a target of 0.50419, frame 32 gives about 0.2521.
TEST(LfoAtomsTest, LfoRampsOverSixtyFourFramesToEachEvaluation) {
    LfoRig rig;
    setArgument(rig.mLfo, LfoAtom::kBipolarKey, engine::Arguments::ofBool(false));
    const std::vector<float> y = rig.run();
    const double target = (std::sin(2.0 * std::numbers::pi * 64.0 / kRate) + 1.0) * 0.5;
    // Pins the formula to a number worked out by hand: the sine of 0.0083776 is 0.0083775, and
    // (0.0083775 + 1) / 2 is 0.50419.
    EXPECT_NEAR(target, 0.50419, 1e-5);
    EXPECT_EQ(y[0], 0.0f);
    for (int32 f = 1; f < 64; ++f) {
        EXPECT_NEAR(y[static_cast<size_t>(f)], target * f / 64.0, 1e-5) << f;
    }
    EXPECT_NEAR(y[64], target, 1e-5);
}

TEST(LfoAtomsTest, RetriggerJumpsAtItsFrameAndActsOncePerFrame) {
    for (int events : {1, 2}) {
        LfoRig rig;
        engine::EventOutport retrigger(engine::kEventCode, 4);
        rig.mLfo.connectInput(2, &retrigger);
        setArgument(rig.mLfo, LfoAtom::kBipolarKey, engine::Arguments::ofBool(false));
        rig.mRate.setConstant(10.0f);
        // A block without events comes first, so the retrigger interrupts an LFO that is already
        // moving and has a phase to lose.
        rig.run();
        for (int i = 0; i < events; ++i) {
            // Event times count 256 to a frame. The first event is at 2688, or frame 10.5, and the
            // second at 2560, or frame 10.0; both fall in frame 10, so one event and two must give
            // the same result.
            retrigger.pushEvent(engine::Event{10 * 256 + (i == 0 ? 128 : 0)});
        }
        const std::vector<float> y = rig.run();
        // Restarted at phase 0, then evaluated at rate × 64 / rate; held for 64 frames.
        const float held = static_cast<float>((std::sin(2.0 * std::numbers::pi * 10.0 * 64.0 / kRate) + 1.0) * 0.5);
        // With the argument 2π × 10 × 64 / 48000 = 0.083776 the held value is about 0.54184.
        // Equality over all 64 frames shows a jump, since a ramp would change from frame to frame.
        for (int32 f = 10; f < 74; ++f) {
            EXPECT_NEAR(y[static_cast<size_t>(f)], held, 1e-6f) << events << " events, frame " << f;
        }
        // Evaluated at frames 10 and 74 since the restart.
        EXPECT_NEAR(rig.mLfo.phase(), 2.0 * 10.0 * 64.0 / kRate, 1e-12) << events << " events";
    }
}

// The shape function works in 0 to 1 whatever the processor's polarity. The square is low in the
// first half and high from exactly 0.5, and the unknown shapes 9 and -1 give 0.
TEST(LfoAtomsTest, ShapesGiveTheirValues) {
    LfoRandomState state;
    state.reset(7u);
    struct Case {
        int32 shape;
        double t;
        float value;
    };
    for (const Case& c :
         {Case{kLfoSine, 0.25, 1.0f}, Case{kLfoSine, 0.75, 0.0f}, Case{kLfoTriangle, 0.25, 0.5f},
          Case{kLfoTriangle, 0.75, 0.5f}, Case{kLfoSquare, 0.5, 1.0f}, Case{kLfoSquare, 0.49, 0.0f},
          Case{kLfoRampUp, 0.3, 0.3f}, Case{kLfoRampDown, 0.0, 1.0f}, Case{9, 0.3, 0.0f}, Case{-1, 0.3, 0.0f}}) {
        EXPECT_NEAR(lfoShapeValue(c.t, c.shape, state), c.value, 1e-6f) << "shape " << c.shape << " t " << c.t;
    }
}

// The slide must begin at the held point and end at the following one, for three point offsets and
// over twenty advances, or the output would step at cycle borders.
TEST(LfoAtomsTest, CubicSlidesFromTheHeldPointToTheNext) {
    LfoRandomState state;
    state.reset(12345u);
    for (int step = 0; step < 20; ++step) {
        for (int32 offset : {-1, 0, 1}) {
            state.mPointOffset = offset;
            const float held = lfoShapeValue(0.5, kLfoSampleAndHold, state);
            EXPECT_NEAR(lfoShapeValue(0.0, kLfoSampleAndSlide, state), held, 1e-6f) << step << " " << offset;
            // The offset is moved on to read the next point and then put back, because the slide
            // evaluation below uses the same field. With offset 1 this reads point 2.
            state.mPointOffset = offset + 1;
            const float next = lfoShapeValue(0.5, kLfoSampleAndHold, state);
            state.mPointOffset = offset;
            EXPECT_NEAR(lfoShapeValue(1.0, kLfoSampleAndSlide, state), next, 1e-5f) << step << " " << offset;
            EXPECT_GE(held, 0.0f);
            EXPECT_LE(held, 1.0f);
        }
        state.advance();
    }
}

TEST(LfoAtomsTest, EveryProcessorDrawsFromItsOwnGenerator) {
    LfoRandomState a;
    LfoRandomState b;
    a.reset(1u);
    b.reset(1u);
    LfoRandomState other;
    other.reset(2u);
    // Same seed, same points, whatever another state draws in between.
    for (int i = 0; i < 50; ++i) {
        // If the states shared one generator, these draws would take values from the common
        // sequence and a and b would part. The comparison is exact because equal seeds must give
        // identical floats.
        other.advance();
        a.advance();
        b.advance();
        ASSERT_EQ(lfoShapeValue(0.0, kLfoSampleAndHold, a), lfoShapeValue(0.0, kLfoSampleAndHold, b));
    }
    EXPECT_NE(nextLfoSeed(), nextLfoSeed());
}

TEST(LfoAtomsTest, TempoSyncFollowsTheSongPositionOfTheDelayedFrame) {
    // The evaluation at frame 64 reads frame 64, frame -36 and frame 114 for these delays, giving
    // phases 0.314, 0.214 and 0.364.
    for (int32 delay : {0, 100, -50}) {
        LfoRig rig;
        engine::EventOutport sync(engine::kBoolParameterCode, 4);
        sync.pushEvent(engine::BoolEvent{engine::kCarriedOverTime, true});
        rig.mLfo.connectInput(3, &sync);
        setArgument(rig.mLfo, LfoAtom::kAlignmentDelayKey, engine::Arguments::ofInt(delay));
        setArgument(rig.mLfo, LfoAtom::kBipolarKey, engine::Arguments::ofBool(false));
        rig.setShape(kLfoRampUp);

        // Positions 10.25 beats at frame 0, advancing 1/1000 beat per frame; the transport plays throughout.
        auto block = context();
        std::vector<engine::BeatTime> positions(kBlock);
        // One beat lasts 1000 frames, so a distance in frames reads directly as thousandths of a
        // cycle.
        const engine::BeatTime perFrame = engine::kOneBeat / 1000;
        for (int32 f = 0; f < kBlock; ++f) {
            positions[static_cast<size_t>(f)] = 10 * engine::kOneBeat + engine::kOneBeat / 4 + f * perFrame;
        }
        // The playing flags cover 256 frames, twice the block, because a delay of 100 looks at a
        // frame 36 before the block starts.
        std::vector<engine::uint8> flags(256, 1);
        engine::TransportRing<engine::uint8> ring{255, 256, flags.data()};
        // The context holds bare pointers, so the positions, flags and ring must live until the
        // run returns. Passing the context by value copies the pointers, not the tables.
        block.mPositionTable = positions.data();
        block.mPosition = positions[0];
        block.mBeatsPerFrame = perFrame;
        block.mPlayingHistory = &ring;
        rig.run(block);
        // The last evaluation (frame 64) reads the frame `delay` frames earlier, never later than the block's end.
        const int32 read = std::min(64 - delay, kBlock - 1);
        // With a rate of 1 the LFO makes one cycle per beat, and whole beats drop out: position
        // 10.314 becomes phase 0.314.
        const double expected = 0.25 + read / 1000.0;
        EXPECT_NEAR(rig.mLfo.phase(), expected, 1e-6) << "delay " << delay;
    }
}

TEST(LfoAtomsTest, ArgumentsSetBipolarAndTheDelay) {
    LfoRig rig;
    EXPECT_TRUE(rig.mLfo.isBipolar());
    setArgument(rig.mLfo, LfoAtom::kBipolarKey, engine::Arguments::ofBool(false));
    setArgument(rig.mLfo, LfoAtom::kAlignmentDelayKey, engine::Arguments::ofInt(-7));
    // Key 9 is unknown here and must leave both settings untouched.
    setArgument(rig.mLfo, 9, engine::Arguments::ofInt(1));
    EXPECT_FALSE(rig.mLfo.isBipolar());
    EXPECT_EQ(rig.mLfo.alignmentDelay(), -7);
    // Bipolar unknown shape: -1.
    setArgument(rig.mLfo, LfoAtom::kBipolarKey, engine::Arguments::ofBool(true));
    // An unknown shape gives 0, and the bipolar mapping turns 0 into 2 × 0 - 1 = -1.
    rig.setShape(42);
    // The first block contains the ramp from the starting level, so the value is read from the
    // second.
    rig.run();
    const std::vector<float> y = rig.run();
    EXPECT_NEAR(y.back(), -1.0f, 1e-6f);
}

TEST(LfoAtomsTest, MultiphaseSecondOutputLeadsByTheOffset) {
    MultiphaseLfoAtomProcessor lfo(engine::ProcessorConstructionRecord(
        0, nullptr, engine::PortLayout({0, engine::kIntParameterCode, 0}), engine::PortLayout({0, 0})));
    Signal rate(1);
    Signal offset(1);
    engine::EventOutport shape(engine::kIntEventCode, 4);
    shape.pushEvent(engine::IntEvent{engine::kCarriedOverTime, kLfoSine});
    rate.setConstant(5.0f);
    offset.setConstant(0.25f);
    lfo.connectInput(0, rate.port());
    lfo.connectInput(1, &shape);
    lfo.connectInput(2, offset.port());
    lfo.updateProcessCallback();
    auto block = context();
    std::vector<float> first;
    std::vector<float> second;
    for (int b = 0; b < 200; ++b) {
        engine::test::invokeRealtime(lfo.processCallback(), block);
        for (int32 f = 0; f < kBlock; ++f) {
            first.push_back(out(lfo, 0).sample(f, 0));
            second.push_back(out(lfo, 1).sample(f, 0));
        }
    }
    // A quarter cycle of 5 Hz is 2400 frames: output 1 now is output 0 then.
    for (size_t i = 1000; i + 2400 < first.size(); i += 37) {
        // 2400 frames are 37.5 evaluation periods, so the two ramps bend 32 frames apart and cut
        // the sine differently. The tolerance covers that.
        EXPECT_NEAR(second[i], first[i + 2400], 2e-3f) << i;
        EXPECT_LE(std::abs(first[i]), 1.0f);
        EXPECT_LE(std::abs(second[i]), 1.0f);
    }
}

TEST(LfoAtomsTest, TriangleRisesForAQuarterAndFallsForAHalfCycle) {
    // An input of 1 gives a cycle of 96,000 frames at this rate: up to the peak at 24,000, then
    // down to the trough at 72,000.
    TriangleLfoProcessor triangle(
        engine::ProcessorConstructionRecord(0, nullptr, engine::PortLayout({0}), engine::PortLayout({0})));
    Signal frequency(1);
    frequency.setConstant(1.0f);
    triangle.connectInput(0, frequency.port());
    triangle.updateProcessCallback();
    auto block = context();
    std::vector<float> y;
    // 80,000 frames are 625 whole blocks, enough to pass the trough but not to reach the next peak
    // at 120,000.
    while (y.size() < 80000) {
        engine::test::invokeRealtime(triangle.processCallback(), block);
        for (int32 f = 0; f < kBlock; ++f) {
            y.push_back(out(triangle).sample(f, 0));
        }
    }
    const auto peak = std::max_element(y.begin(), y.begin() + 40000) - y.begin();
    const auto trough = std::min_element(y.begin(), y.end()) - y.begin();
    // Within the rounding of 48,000 float steps.
    EXPECT_NEAR(static_cast<double>(peak), 24000.0, 8.0);
    EXPECT_NEAR(static_cast<double>(trough - peak), 48000.0, 8.0);
    EXPECT_NEAR(y[static_cast<size_t>(peak)], 1.0f, 1e-3f);
    EXPECT_NEAR(y[static_cast<size_t>(trough)], -1.0f, 1e-3f);
}

} // namespace
} // namespace vnl::common_atoms
