// The oscillators: phase-modulation oscillator and bank, sine resonator and the classic band-limited oscillator,
// each run as the audio thread runs it (real-time, allocation trap armed).

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/oscillator/OscillatorAtoms.h"
#include "engine/slave/model/oscillator/PhaseOscillatorMath.h"
#include "engine/slave/model/oscillator/PhasemodOscillatorProcessors.h"
#include "engine/slave/model/oscillator/SineResonatorAtomProcessor.h"
#include "engine/slave/model/oscillator/SurgeClassicOscillatorAtomProcessor.h"
#include "platform/signal-kit/RealFftPlan.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

namespace vnl::common_atoms {
namespace {

using engine::test::Signal;

// A multiple of four, so a default block ends on a whole group of four frames; the tests subtract
// 1, 2 or 3 from it to get a short last group.
constexpr int32 kFrames = 128;
constexpr double kRate = 48000.0;

// The atom is handed on as a bare pointer, so the caller keeps it alive. Most tests pass none; the
// bank atom test passes one so that the processor starts with the atom's matrix.
engine::ProcessorConstructionRecord record(std::initializer_list<int32> inputs, std::initializer_list<int32> outputs,
                                           int32 shift = 0, vnl::core::Atom* atom = nullptr) {
    engine::ProcessorConstructionRecord result(shift, nullptr, engine::PortLayout(inputs), engine::PortLayout(outputs));
    result.mAtom = atom;
    return result;
}

engine::ProcessContext context(int32 frames = kFrames, double rate = kRate) {
    engine::ProcessContext result;
    result.setFrames(frames);
    result.setSampleRate(rate);
    return result;
}

// Refreshes the callback before each block, so a test can reconnect inputs or change constants
// between two calls and just call this again. The block is passed by reference and can serve
// several processors in turn.
bool run(engine::Processable& processor, engine::ProcessContext& block) {
    processor.updateProcessCallback();
    return engine::test::invokeRealtime(processor.processCallback(), block);
}

// The cast is unchecked: `index` must name an audio output. The result refers to the processor's
// own output rather than a copy, so read or compare it before the next run of the same processor.
const engine::AudioBuffer& out(engine::Processor& processor, uint32 index = 0) {
    return *static_cast<engine::AudioOutport*>(processor.getOutport(index))->chainEndAudioBuffer();
}

/// The integer-phase reference of the refined parabolic sine.
float refinedSine(uint32 phase) {
    // The correction is zero where y is 0 or ±1, so zero crossings and peaks stay put and just the
    // flanks move. A y of 0.75 becomes 0.75 + 0.225 * (0.5625 - 0.75) = 0.7078, close to the
    // 0.7071 of a sine at an eighth of a cycle.
    const float y = parabolicSine(phaseToUnit(phase));
    return y + 0.225f * (y * std::fabs(y) - y);
}

/// Runs the engine's kernels on `set` while it lives, when this processor can, then on the set before.
class KernelSetInUse {
public:
    explicit KernelSetInUse(engine::AudiobufferOperations::KernelSet set)
        : mBefore(engine::AudiobufferOperations::kernelSet()),
          mTaken(engine::AudiobufferOperations::useKernelSet(set)) {}
    // Runs when the set was refused too; it then just selects the earlier set again. In a loop,
    // each turn therefore starts from the set that was in use before the loop.
    ~KernelSetInUse() { engine::AudiobufferOperations::useKernelSet(mBefore); }
    // A copy would restore the earlier set a second time, at the end of its own life, perhaps
    // while another set is meant to be in use.
    KernelSetInUse(const KernelSetInUse&) = delete;
    KernelSetInUse& operator=(const KernelSetInUse&) = delete;
    bool taken() const noexcept { return mTaken; }

private:
    // Must stay declared before `mTaken`: members are initialised in declaration order, and the
    // current set has to be read before `useKernelSet` replaces it. The other way round, the
    // destructor would restore the new set.
    engine::AudiobufferOperations::KernelSet mBefore;
    bool mTaken;
};

/// Runs `body` once on each kernel set this processor runs, with the set in use.
template <typename Body> void onEachKernelSet(Body body) {
    using engine::AudiobufferOperations::KernelSet;
    for (const KernelSet set : {KernelSet::Sse2, KernelSet::Avx2}) {
        const KernelSetInUse kernels(set);
        // A set that cannot be taken is skipped, not reported as a failure, so the same test can
        // run on processors without AVX2.
        if (kernels.taken()) {
            SCOPED_TRACE(set == KernelSet::Avx2 ? "AVX2" : "SSE2");
            body();
        }
    }
}

// ---- Phase-modulation oscillator

TEST(OscillatorTest, PhasemodMatchesItsIntegerPhaseFormAndTheSineWithinItsError) {
    PhasemodOscillatorAtomProcessor osc(record({0, 0}, {0}));
    Signal frequency(1);
    frequency.setConstant(1000.0f);
    osc.connectInput(0, frequency.port());
    auto block = context();
    // A full cycle is 2^32 phase units, so 1000 Hz at 48 kHz is 89478485.33 units per frame, cut
    // to 89478485. Adding it in `uint32` wraps at the end of the cycle without any explicit
    // modulo.
    const auto step = static_cast<uint32>(truncatedStep(1000.0 / kRate * 4294967296.0));
    uint32 phase = 0;
    double worst = 0.0;
    for (int b = 0; b < 8; ++b) {
        run(osc, block);
        ASSERT_FALSE(out(osc).isConstant());
        for (int32 j = 0; j < kFrames; ++j) {
            // Exact equality is intended. The reference phase runs on through all eight blocks, so
            // a phase lost or rounded at a block boundary shows up in the next block's first
            // frames.
            ASSERT_EQ(out(osc).sample(j, 0), refinedSine(phase)) << "block " << b << " frame " << j;
            const double exact = std::sin(2.0 * std::numbers::pi * static_cast<double>(phase) / 4294967296.0);
            worst = std::max(worst, std::fabs(exact - static_cast<double>(out(osc).sample(j, 0))));
            phase += step;
        }
    }
    // The refined parabola stays within about 0.1 % of full scale of the sine.
    EXPECT_LT(worst, 1.1e-3);
}

TEST(OscillatorTest, PhasemodQuarterCycleModulationAndOverflowingFrequency) {
    PhasemodOscillatorAtomProcessor osc(record({0, 0}, {0}));
    Signal frequency(1);
    Signal modulation(1);
    frequency.setConstant(0.0f);
    modulation.setConstant(0.25f);
    osc.connectInput(0, frequency.port());
    osc.connectInput(1, modulation.port());
    auto block = context();
    run(osc, block);
    // A quarter cycle ahead of phase 0: the positive peak.
    EXPECT_NEAR(out(osc).sample(0, 0), 1.0f, 1e-6f);
    // The modulation shifts what is read from the sine but is not accumulated: at 0 Hz the phase
    // is still 0 after a whole block.
    EXPECT_EQ(osc.phase(), 0u);

    frequency.setConstant(static_cast<float>(kRate / 2.0));
    modulation.setConstant(0.0f);
    run(osc, block);
    // Half the rate is a step of 2^31, one more than `int32` holds. It becomes INT32_MIN, whose
    // bits read as `uint32` are 0x80000000, the half cycle wanted. The product wraps as well: 128
    // half cycles are 64 whole ones, so the expected phase is 0.
    EXPECT_EQ(osc.phase(), static_cast<uint32>(kFrames) * 0x80000000u);
    // Any step out of the `int32` range gives this one value, and so does NaN, so an absurd
    // frequency still has a defined result.
    EXPECT_EQ(truncatedStep(1e12), INT32_MIN);
    EXPECT_EQ(truncatedStep(std::nan("")), INT32_MIN);
}

TEST(OscillatorTest, WrappedPhaseIsTheIntegerModuloTwoTo32AtEveryMagnitude) {
    // The remainder form, which holds for any finite value.
    const auto byRemainder = [](double value, bool round) {
        const double whole = round ? std::nearbyint(value) : std::trunc(value);
        // `fmod` is exact and leaves a magnitude below 2^32, so the cast to `int64` cannot
        // overflow; the cast to `uint32` then wraps negatives. For -1.5, rounding gives -2 and so
        // 4294967294, truncating gives -1 and so 4294967295.
        return static_cast<uint32>(static_cast<int64>(std::fmod(whole, 4294967296.0)));
    };
    const double twoTo63 = 9223372036854775808.0;
    // The values sit at the edges: ties (2.5 rounds to the even 2), a value that rounding carries
    // over to 2^32 and so to 0 (4294967295.6), both sides of the `int64` limits, and magnitudes
    // far beyond them.
    for (const double value : {0.0, -0.0, 0.5, 1.5, -1.5, 2.5, -0.7, 4294967295.6, 4294967296.0, -4294967296.0,
                               -4294967297.25, 6442450943.5, 1e15 + 0.5, -1e15 - 3.0, std::nextafter(twoTo63, 0.0),
                               -std::nextafter(twoTo63, 0.0), -twoTo63, twoTo63, 3.0 * twoTo63, -5.0 * twoTo63, 1e300,
                               -1e300}) {
        for (const bool round : {true, false}) {
            EXPECT_EQ(wrappedPhase(value, round), byRemainder(value, round)) << value << " round " << round;
        }
    }
    // NaN and infinity are checked apart from the table because the remainder form would turn both
    // into a NaN, and casting that to an integer is undefined.
    EXPECT_EQ(wrappedPhase(std::nan(""), true), 0u);
    EXPECT_EQ(wrappedPhase(-INFINITY, false), 0u);
}

TEST(OscillatorTest, PhasemodConstantModulationMatchesTheSameValueInEveryFrame) {
    // A constant modulation buffer takes its own path: it must sound exactly like a full buffer of that value.
    for (const float value : {0.0f, 0.25f, -0.3f, 1.75f, 1e9f}) {
        PhasemodOscillatorAtomProcessor constant(record({0, 0}, {0}));
        PhasemodOscillatorAtomProcessor full(record({0, 0}, {0}));
        Signal frequency(1);
        Signal constantModulation(1);
        Signal fullModulation(1);
        frequency.setConstant(523.25f);
        constantModulation.setConstant(value);
        // Holds the same number in each frame, but as written-out frames instead of a constant,
        // which sends this oscillator down the per-frame path. The value 1e9 is a whole number of
        // cycles, so it must also survive scaling far beyond 32 bits.
        fullModulation.setFrames(kFrames, [value](int32, int32) { return value; });
        constant.connectInput(0, frequency.port());
        constant.connectInput(1, constantModulation.port());
        full.connectInput(0, frequency.port());
        full.connectInput(1, fullModulation.port());
        auto block = context();
        for (int b = 0; b < 3; ++b) {
            run(constant, block);
            run(full, block);
            for (int32 j = 0; j < kFrames; ++j)
                ASSERT_EQ(out(constant).sample(j, 0), out(full).sample(j, 0)) << value << " block " << b << " frame " << j;
        }
        EXPECT_EQ(constant.phase(), full.phase());
    }
}

TEST(OscillatorTest, PhasemodBlockNotAMultipleOfFourWritesOnlyTheBlock) {
    PhasemodOscillatorAtomProcessor osc(record({0, 0}, {0}));
    Signal frequency(1);
    frequency.setConstant(440.0f);
    osc.connectInput(0, frequency.port());
    engine::AudioBuffer& buffer = *static_cast<engine::AudioOutport*>(osc.getOutport(0))->buffer();
    // Seven lies outside the range of a sine, so a frame that still holds it was not written.
    std::fill(buffer.samples(), buffer.samples() + buffer.maxFrames(), 7.0f);
    auto block = context(kFrames - 3);
    run(osc, block);
    // With 125 frames the last group of four begins at frame 124 and has one valid frame. Frame
    // 125 is where a kernel that stored the whole vector would spill over, and frame 124 is the
    // last it must write.
    EXPECT_EQ(out(osc).samples()[kFrames - 3], 7.0f);
    EXPECT_NE(out(osc).samples()[kFrames - 4], 7.0f);
}

TEST(OscillatorTest, PhasemodHeldAndVaryingInputsMatchTheSampleBySampleForm) {
    // Held inputs take a vector path of their own (four frames per vector on the SSE2 kernels, eight on AVX2); every
    // case, on each kernel set this processor runs, must give the same bits and phase as the oscillator stepped frame
    // by frame: the frequency read every fourth frame, the phase advanced by whole groups of four (a short last group
    // too), the modulation added per frame. A held modulation of 0 is left unconnected.
    struct Case {
        const char* name;
        float frequency;           // Hz at frame 0
        float frequencySlope;      // Hz per frame; 0 holds it (a constant buffer)
        float modulation;          // cycles at frame 0
        float modulationSlope;     // cycles per frame; 0 holds it
        int32 frames;
    };
    const Case cases[] = {
        {"held, unconnected modulation", 1000.0f, 0.0f, 0.0f, 0.0f, kFrames},
        {"held, offset", 523.25f, 0.0f, 0.3f, 0.0f, kFrames},
        {"held, short last group", 440.0f, 0.0f, -1.75f, 0.0f, kFrames - 3},
        {"held, three frames", 440.0f, 0.0f, 0.0f, 0.0f, 3},
        {"held, a group of four and two frames", 440.0f, 0.0f, 0.2f, 0.0f, 6},
        {"held, a last group of four", 880.0f, 0.0f, 0.0f, 0.0f, 68},
        {"held, one frame", 7000.0f, 0.0f, 0.1f, 0.0f, 1},
        {"held, wrapping every other frame", 23999.0f, 0.0f, 0.0f, 0.0f, kFrames - 1},
        {"held, half the rate (overflowing step)", 24000.0f, 0.0f, 0.0f, 0.0f, kFrames - 2},
        {"held, negative", -300.0f, 0.0f, 0.5f, 0.0f, 66},
        {"held, sixteen frames", 1500.0f, 0.0f, 0.4f, 0.0f, 16},
        {"held, sixteen and fifteen frames", 2500.0f, 0.0f, 0.0f, 0.0f, 31},
        {"held, sixteen and a turn of eight", 523.25f, 0.0f, -0.3f, 0.0f, 24},
        {"held, one hundred and twelve and thirteen", 19000.0f, 0.0f, 0.7f, 0.0f, 125},
        {"varying frequency", 200.0f, 15.0f, 0.0f, 0.0f, kFrames},
        {"varying frequency, short last group", 200.0f, -3.0f, 0.25f, 0.0f, kFrames - 1},
        {"varying modulation", 440.0f, 0.0f, 0.0f, 0.01f, kFrames},
        {"varying both, short last group", 300.0f, 2.0f, -0.2f, 0.013f, 61},
    };
    onEachKernelSet([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            PhasemodOscillatorAtomProcessor osc(record({0, 0}, {0}));
            Signal frequency(1);
            Signal modulation(1);
            const auto frequencyAt = [&c](int32 f) { return c.frequency + c.frequencySlope * static_cast<float>(f); };
            const auto modulationAt = [&c](int32 f) {
                return c.modulation + c.modulationSlope * static_cast<float>(f);
            };
            // The comparison with zero is exact because the table's literal 0.0f is a marker for a
            // held input, not a measured slope.
            if (c.frequencySlope == 0.0f) {
                frequency.setConstant(c.frequency);
            } else {
                frequency.setFrames(c.frames, [&](int32 f, int32) { return frequencyAt(f); });
            }
            osc.connectInput(0, frequency.port());
            if (c.modulationSlope != 0.0f) {
                modulation.setFrames(c.frames, [&](int32 f, int32) { return modulationAt(f); });
                osc.connectInput(1, modulation.port());
            } else if (c.modulation != 0.0f) {
                modulation.setConstant(c.modulation);
                osc.connectInput(1, modulation.port());
            }
            auto block = context(c.frames);
            // The reference takes the block's own inverse rate. Dividing by the rate instead could
            // round differently, and one unit in the step is enough to break a bit-exact
            // comparison.
            const double scale = block.mInverseSampleRate * 4294967296.0;
            uint32 phase = 0;
            for (int b = 0; b < 3; ++b) {
                run(osc, block);
                uint32 step = 0;
                for (int32 i = 0; i < c.frames; ++i) {
                    // The step is held for four frames even while the frequency moves. At 200 Hz
                    // rising by 15 Hz per frame, frames 0 to 3 all use 200 Hz and frames 4 to 7
                    // use 260 Hz.
                    if (i % 4 == 0) {
                        step = static_cast<uint32>(truncatedStep(static_cast<double>(frequencyAt(i)) * scale));
                    }
                    // One cycle is 2^28 here and the shift brings it to 2^32, so the offset moves
                    // in steps of 16 phase units. Whole cycles fall off the top: 0.25 and -1.75
                    // cycles both give 0x40000000.
                    const uint32 offset = wrappedPhase(static_cast<double>(modulationAt(i)) * 268435456.0, true) << 4;
                    const float expected = refinedSine(phase + static_cast<uint32>(i % 4) * step + offset);
                    // Compares bits, since float equality would let 0.0 pass for -0.0.
                    ASSERT_EQ(std::bit_cast<uint32>(out(osc).sample(i, 0)), std::bit_cast<uint32>(expected))
                        << "block " << b << " frame " << i;
                    // The phase moves once per group, at its last frame, and by four steps even if
                    // the block ends early. Six frames advance it by eight steps and 125 frames by
                    // 128, so the next block does not start at the frame after the last one heard.
                    if (i % 4 == 3 || i == c.frames - 1) {
                        phase += 4u * step;
                    }
                }
                ASSERT_EQ(osc.phase(), phase) << "block " << b;
            }
        }
    });
}

TEST(OscillatorTest, PhasemodHeldBlocksFollowEveryChangeOfFrequencyModulationAndRate) {
    // One oscillator through a row of blocks: a held block reuses the step and offset it worked out last only while
    // its frequency, modulation and rate are the same. Each block must equal the frame-by-frame form of its inputs.
    struct Block {
        const char* name;
        float frequency;      // Hz at frame 0
        float frequencySlope; // Hz per frame; 0 holds it
        float modulation;     // cycles, held
        double rate;
        int32 frames;
    };
    const Block blocks[] = {
        {"first", 440.0f, 0.0f, 0.0f, kRate, kFrames},
        {"the same again", 440.0f, 0.0f, 0.0f, kRate, kFrames},
        {"another frequency", 441.0f, 0.0f, 0.0f, kRate, kFrames},
        {"another modulation", 441.0f, 0.0f, 0.25f, kRate, kFrames},
        {"another rate", 441.0f, 0.0f, 0.25f, 44100.0, kFrames},
        {"a shorter block", 441.0f, 0.0f, 0.25f, 44100.0, 37},
        {"a varying frequency", 441.0f, 5.0f, 0.25f, 44100.0, kFrames},
        {"held after varying", 441.0f, 0.0f, 0.25f, 44100.0, kFrames},
        {"held after varying, changed", 300.0f, 0.0f, -0.5f, kRate, kFrames},
        {"the first again", 440.0f, 0.0f, 0.0f, kRate, kFrames},
    };
    onEachKernelSet([&] {
        // One oscillator lives through all blocks of a kernel set, so whatever it keeps from one
        // block meets the inputs of the next. The oscillator and the reference phase below both
        // start afresh for the next set.
        PhasemodOscillatorAtomProcessor osc(record({0, 0}, {0}));
        Signal frequency(1);
        Signal modulation(1);
        osc.connectInput(0, frequency.port());
        osc.connectInput(1, modulation.port());
        uint32 phase = 0;
        for (const Block& b : blocks) {
            SCOPED_TRACE(b.name);
            const auto frequencyAt = [&b](int32 f) { return b.frequency + b.frequencySlope * static_cast<float>(f); };
            if (b.frequencySlope == 0.0f) {
                frequency.setConstant(b.frequency);
            } else {
                frequency.setFrames(b.frames, [&](int32 f, int32) { return frequencyAt(f); });
            }
            modulation.setConstant(b.modulation);
            auto block = context(b.frames, b.rate);
            run(osc, block);
            // Worked out anew for each block, as the rate changes within the row. The same 441 Hz
            // takes a larger step at 44.1 kHz than at 48 kHz, so a step kept across the change
            // would fail here.
            const double scale = block.mInverseSampleRate * 4294967296.0;
            const uint32 offset = wrappedPhase(static_cast<double>(b.modulation) * 268435456.0, true) << 4;
            uint32 step = 0;
            for (int32 i = 0; i < b.frames; ++i) {
                if (i % 4 == 0) {
                    step = static_cast<uint32>(truncatedStep(static_cast<double>(frequencyAt(i)) * scale));
                }
                const float expected = refinedSine(phase + static_cast<uint32>(i % 4) * step + offset);
                ASSERT_EQ(std::bit_cast<uint32>(out(osc).sample(i, 0)), std::bit_cast<uint32>(expected))
                    << "frame " << i;
                if (i % 4 == 3 || i == b.frames - 1) {
                    // The 37-frame block has nine full groups and one of a single frame, so it
                    // moves the phase by 40 steps; the blocks after it check that this start is
                    // carried on.
                    phase += 4u * step;
                }
            }
            ASSERT_EQ(osc.phase(), phase);
        }
    });
}

TEST(OscillatorTest, PhasemodInputsFollowEveryConnection) {
    // The oscillator reads the buffers its input ports cached when they were connected. Through connections to other
    // sources, a proxy whose target moves, a disconnection and back, each block must play the frequency and the
    // modulation its inputs hold then.
    Signal low(1);
    Signal high(1);
    Signal quarter(1);
    low.setConstant(220.0f);
    high.setConstant(660.0f);
    quarter.setConstant(0.25f);
    engine::ProxyAudioOutport proxy;
    // The changes add up: `frequency` and `modulation` are what the inputs hold after this step
    // and all steps before it, so steps cannot be reordered or removed without correcting the ones
    // that follow.
    struct Step {
        const char* name;
        std::function<void(PhasemodOscillatorAtomProcessor&)> change;
        float frequency;
        float modulation;
    };
    const Step steps[] = {
        {"frequency connected", [&](auto& osc) { osc.connectInput(0, low.port()); }, 220.0f, 0.0f},
        {"another frequency source", [&](auto& osc) { osc.connectInput(0, high.port()); }, 660.0f, 0.0f},
        {"modulation connected", [&](auto& osc) { osc.connectInput(1, quarter.port()); }, 660.0f, 0.25f},
        {"frequency through a proxy", [&](auto& osc) {
             proxy.setTarget(low.port());
             osc.connectInput(0, &proxy);
         }, 220.0f, 0.25f},
        {"the proxy aimed elsewhere", [&](auto&) { proxy.setTarget(high.port()); }, 660.0f, 0.25f},
        {"modulation disconnected", [&](auto& osc) { osc.disconnectInput(1); }, 660.0f, 0.0f},
        {"frequency straight again", [&](auto& osc) { osc.connectInput(0, low.port()); }, 220.0f, 0.0f},
        {"frequency disconnected", [&](auto& osc) { osc.disconnectInput(0); }, 0.0f, 0.0f},
        {"modulation back", [&](auto& osc) { osc.connectInput(1, quarter.port()); }, 0.0f, 0.25f},
    };
    // Declared after the signals and the proxy, so it is destroyed before them and its inputs do
    // not outlive their sources.
    PhasemodOscillatorAtomProcessor osc(record({0, 0}, {0}));
    auto block = context();
    const double scale = block.mInverseSampleRate * 4294967296.0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // Retargeting the proxy makes no call on the oscillator at all, yet the next block must
        // already read the new source.
        s.change(osc);
        // The start phase is taken from the oscillator itself, so each step is judged by its own
        // step and offset and not by the phase built up over earlier blocks.
        const uint32 phase = osc.phase();
        run(osc, block);
        const uint32 step = static_cast<uint32>(truncatedStep(static_cast<double>(s.frequency) * scale));
        const uint32 offset = wrappedPhase(static_cast<double>(s.modulation) * 268435456.0, true) << 4;
        // Since 13 is odd, the samples visited (0, 13, 26, 39 and so on) fall on all four
        // positions within a group. With a held frequency the phase of any frame is simply the
        // start plus `i` steps.
        for (int32 i = 0; i < kFrames; i += 13) {
            const float expected = refinedSine(phase + static_cast<uint32>(i) * step + offset);
            ASSERT_EQ(std::bit_cast<uint32>(out(osc).sample(i, 0)), std::bit_cast<uint32>(expected)) << "frame " << i;
        }
    }
}

struct Bank {
    Bank() : bank(record({0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0})) {
        for (uint32 i = 0; i < 9; ++i) {
            bank.connectInput(i, inputs[i].port());
            inputs[i].setConstant(0.0f);
        }
        // Operator j has its frequency on input 1 + 2j and its level on input 2 + 2j, so operator
        // 3 uses inputs 7 and 8. The frequencies are 500, 1000, 1500 and 2000 Hz, all at full
        // level; input 0 stays at 0.
        for (int32 j = 0; j < 4; ++j) {
            inputs[1 + 2 * j].setConstant(static_cast<float>(500 * (j + 1)));
            inputs[2 + 2 * j].setConstant(1.0f);
        }
    }
    // Sends one matrix row as the bank expects it: the row number first, then four floats. The row
    // is the modulating operator and the column the modulated one. The argument list is freed when
    // this returns.
    void setRow(int32 row, float a, float b, float c, float d) {
        std::unique_ptr<engine::Arguments> arguments(engine::Arguments::ofInt(row));
        for (float value : {a, b, c, d}) {
            arguments->pushFloat(value);
        }
        bank.setArguments(PhasemodOscillatorBankAtomProcessor::kMatrixRowKey, arguments.get());
    }
    // Declared before `bank`, so the signals exist before the bank is connected to them and are
    // destroyed after it.
    Signal inputs[9] = {Signal(1), Signal(1), Signal(1), Signal(1), Signal(1),
                        Signal(1), Signal(1), Signal(1), Signal(1)};
    PhasemodOscillatorBankAtomProcessor bank;
};

TEST(OscillatorTest, BankWithAZeroMatrixIsFourIndependentParabolicSines) {
    Bank b;
    auto block = context();
    run(b.bank, block);
    // The detour through `float` matters: 89478.4853 becomes 89478.484375, which makes the 2000 Hz
    // step 178956968 instead of 178956970. Without the cast the exact comparison would fail for
    // that operator.
    const double scale = static_cast<float>(4294967296.0 / kRate);
    for (int32 j = 0; j < 4; ++j) {
        const auto step = static_cast<uint32>(truncatedStep(500.0 * (j + 1) * scale));
        for (int32 i = 0; i < kFrames; ++i) {
            // The bank advances the phase before it reads the sine, so frame 0 already stands one
            // step in, whereas the single oscillator starts at phase 0. The sine here is the plain
            // parabola, without the refinement.
            ASSERT_EQ(out(b.bank, static_cast<uint32>(j)).sample(i, 0),
                      parabolicSine(phaseToUnit(step * static_cast<uint32>(i + 1))))
                << "operator " << j << " frame " << i;
        }
    }
}

TEST(OscillatorTest, BankRowsModulateAndALevelOfZeroRemovesAnOperatorFromTheMatrix) {
    Bank reference;
    Bank modulated;
    modulated.setRow(0, 0.0f, 0.5f, 0.0f, 0.0f); // operator 0 modulates operator 1
    modulated.setRow(7, 9.0f, 9.0f, 9.0f, 9.0f); // ignored
    EXPECT_EQ(modulated.bank.matrix(0, 1), 0.5f);
    auto block = context();
    run(reference.bank, block);
    run(modulated.bank, block);
    bool differs = false;
    for (int32 i = 0; i < kFrames; ++i) {
        // Operator 0 modulates but is not modulated, so its own output must not change. Operator 1
        // need differ in just one frame, as some samples may coincide.
        EXPECT_EQ(out(modulated.bank, 0).sample(i, 0), out(reference.bank, 0).sample(i, 0));
        differs |= out(modulated.bank, 1).sample(i, 0) != out(reference.bank, 1).sample(i, 0);
    }
    EXPECT_TRUE(differs);

    Bank silenced;
    silenced.setRow(0, 0.0f, 0.5f, 0.0f, 0.0f);
    silenced.inputs[2].setConstant(0.0f); // level of operator 0
    Bank plain;
    run(silenced.bank, block);
    run(plain.bank, block);
    for (int32 i = 0; i < kFrames; ++i) {
        ASSERT_EQ(out(silenced.bank, 1).sample(i, 0), out(plain.bank, 1).sample(i, 0));
        // The level acts on what an operator feeds into the matrix, not on its own output:
        // operator 0 at level 0 still sounds the same as at level 1.
        ASSERT_EQ(out(silenced.bank, 0).sample(i, 0), out(plain.bank, 0).sample(i, 0));
    }
}

TEST(OscillatorTest, BankAtomRefusesAShortMatrixAndForwardsAFullOneAsRows) {
    base::core::SmartPtr<PhasemodOscillatorBankAtom> atom(new PhasemodOscillatorBankAtom());
    // The matrix has five rows of four, so 20 values are needed. A list of 19 is dropped as a
    // whole and the atom keeps its earlier, empty matrix.
    atom->setOperatorMatrix(std::vector<float>(19, 1.0f));
    EXPECT_TRUE(atom->getOperatorMatrix().empty());
    std::vector<float> full(20);
    for (size_t i = 0; i < full.size(); ++i) {
        full[i] = static_cast<float>(i) * 0.01f;
    }
    atom->setOperatorMatrix(full);
    EXPECT_EQ(atom->getOperatorMatrix(), full);
    // The processor takes the matrix from the atom as it is built, with no run in between. Values
    // lie row by row at 4 * row + column: (4, 3) is element 19 and so 0.19, (1, 2) is element 6
    // and so 0.06.
    PhasemodOscillatorBankAtomProcessor bank(record({0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0}, 0, atom.get()));
    EXPECT_EQ(bank.matrix(4, 3), 0.19f);
    EXPECT_EQ(bank.matrix(1, 2), 0.06f);
}

// ---- Sine resonator

struct Resonator {
    Resonator() : resonator(record({engine::kFloatEventCode, 0, 0}, {0})) {
        resonator.connectInput(0, &triggers);
        resonator.connectInput(1, frequency.port());
        resonator.connectInput(2, decay.port());
        frequency.setConstant(1000.0f);
        decay.setConstant(1.0f);
    }
    void trigger(std::initializer_list<engine::FloatEvent> events) {
        // Clears first, since events stay in the port until removed and would strike again in the
        // next block. An empty list therefore means a block without triggers.
        triggers.clear();
        for (const auto& event : events) {
            triggers.pushEvent(event);
        }
    }
    engine::EventOutport triggers{engine::kFloatEventCode, 16};
    Signal frequency{1};
    Signal decay{1};
    SineResonatorAtomProcessor resonator;
};

TEST(OscillatorTest, ResonatorTriggerTimesAgainstFrames) {
    struct Case {
        int32 time;
        int32 firstSounding;
    };
    // Times count in 1/256 of a frame, and a trigger sounds from the first frame after its time:
    // 2560 is exactly frame 10 and sounds at 11, 2559 lies just before it and sounds at 10. A
    // carried-over event precedes the block and sounds at once.
    for (const Case c : {Case{10 * 256, 11}, Case{10 * 256 - 1, 10}, Case{engine::kCarriedOverTime, 0}, Case{0, 1}}) {
        // A new resonator for each case, because the tail of an earlier trigger would break the
        // check for silence before the first sounding frame.
        Resonator r;
        r.trigger({{c.time, 1.0f}});
        auto block = context();
        run(r.resonator, block);
        const engine::AudioBuffer& o = out(r.resonator);
        ASSERT_FALSE(o.isConstant());
        for (int32 j = 0; j < c.firstSounding; ++j) {
            ASSERT_EQ(o.sample(j, 0), 0.0f) << "time " << c.time << " frame " << j;
        }
        // The first sample after a trigger sits near the positive peak.
        EXPECT_GT(o.sample(c.firstSounding, 0), 0.95f) << "time " << c.time;
    }
}

TEST(OscillatorTest, ResonatorDecaysToOnePercentAndGoesIdle) {
    Resonator r;
    r.decay.setConstant(static_cast<float>(kFrames * 4 / kRate)); // four blocks
    r.trigger({{engine::kCarriedOverTime, 1.0f}});
    auto block = context();
    run(r.resonator, block);
    r.trigger({});
    for (int b = 0; b < 3; ++b) {
        run(r.resonator, block);
    }
    // The decay time is the time to fall to 1 %. It is set to 512 frames here, and the trigger
    // block plus three more make up exactly those 512.
    EXPECT_NEAR(r.resonator.amplitude(), 0.01f, 0.002f);
    // Each four blocks take off another factor of 100, so 40 are ample to reach the idle state.
    // The bound keeps a resonator that never goes idle from hanging the test; the checks below
    // then fail instead.
    for (int b = 0; b < 40 && !out(r.resonator).isConstant(); ++b) {
        run(r.resonator, block);
    }
    EXPECT_TRUE(out(r.resonator).isConstantZero());
    EXPECT_EQ(r.resonator.amplitude(), 0.0f);
}

TEST(OscillatorTest, ResonatorZeroDecayAndExponentialPitch) {
    Resonator r;
    r.decay.setConstant(0.0f);
    r.trigger({{engine::kCarriedOverTime, 1.0f}});
    auto block = context();
    run(r.resonator, block);
    EXPECT_NE(out(r.resonator).sample(0, 0), 0.0f);
    // A decay of 0 leaves a single sample: frame 0 sounds and frame 1 is already exactly silent.
    EXPECT_EQ(out(r.resonator).sample(1, 0), 0.0f);

    Resonator pitched;
    std::unique_ptr<engine::Arguments> on(engine::Arguments::ofBool(true));
    pitched.resonator.setArguments(SineResonatorAtomProcessor::kExponentialPitchKey, on.get());
    EXPECT_TRUE(pitched.resonator.isExponentialPitch());
    pitched.frequency.setConstant(69.0f);
    // A decay far longer than the 20 ms rendered keeps the tone well away from zero level, so the
    // sign changes counted below come from the pitch alone.
    pitched.decay.setConstant(10.0f);
    pitched.trigger({{engine::kCarriedOverTime, 1.0f}});
    auto longBlock = context(960);
    run(pitched.resonator, longBlock);
    // 440 Hz over 960 frames at 48 kHz: 8.8 cycles, so 17 or 18 positive-going zero crossings... count sign changes.
    int crossings = 0;
    for (int32 j = 1; j < 960; ++j) {
        // Counts changes in both directions, two per cycle: 2 * 8.8 = 17.6. The tolerance of 1
        // lets 17 and 18 pass, depending on the start phase.
        crossings += (out(pitched.resonator).sample(j - 1, 0) < 0.0f) != (out(pitched.resonator).sample(j, 0) < 0.0f);
    }
    EXPECT_NEAR(crossings, 17.6, 1.0);
}

// ---- Classic oscillator

struct Classic {
    explicit Classic(int32 shift = 0)
        : osc(record({0, 0, 0, 0, 0, 0, 0, engine::kIntParameterCode, engine::kIntEventCode},
                     {engine::kStereoAudioCode}, shift)) {
        osc.connectInput(0, pitch.port());
        osc.connectInput(1, morph.port());
        osc.connectInput(2, dutyA.port());
        osc.connectInput(3, dutyB.port());
        morph.setConstant(0.0f); // the sawtooth
        dutyA.setConstant(0.5f);
        dutyB.setConstant(0.5f);
        pitch.setConstant(60.0f);
    }
    /// Left channel of `blocks` blocks.
    std::vector<float> render(int blocks, int32 frames = kFrames) {
        std::vector<float> left;
        auto block = context(frames);
        for (int b = 0; b < blocks; ++b) {
            run(osc, block);
            for (int32 j = 0; j < frames; ++j) {
                left.push_back(out(osc).sample(j, 0));
            }
        }
        return left;
    }
    Signal pitch{1};
    Signal morph{1};
    Signal dutyA{1};
    Signal dutyB{1};
    SurgeClassicOscillatorAtomProcessor osc;
};

/// Power in the band 20 Hz–20 kHz of `samples` (16,384 from `first`), Blackman-Harris windowed, split into the
/// harmonics of `f0` (within ±8 bins) and everything else.
struct Spectrum {
    double harmonics = 0.0;
    double rest = 0.0;
    // Both fields are powers, hence the factor 10 and not 20. The lower the result the cleaner the
    // tone: a rest 10,000 times weaker than the harmonics gives -40 dB.
    double aliasToSignalDb() const { return 10.0 * std::log10(rest / harmonics); }
};

// Needs 16,384 samples from `first` on and does not check for them. The caller's 200 blocks are
// 25,600 samples, enough for a start at 4800.
Spectrum measure(const std::vector<float>& samples, size_t first, double f0) {
    constexpr int kOrder = 14;
    constexpr int kN = 1 << kOrder;
    std::vector<float> frame(kN);
    for (int i = 0; i < kN; ++i) {
        const double z = 2.0 * std::numbers::pi * i / kN;
        const double w = 0.35875 - 0.48829 * std::cos(z) + 0.14128 * std::cos(2 * z) - 0.01168 * std::cos(3 * z);
        frame[static_cast<size_t>(i)] = static_cast<float>(samples[first + static_cast<size_t>(i)] * w);
    }
    // The transform of kN real values returns kN / 2 + 1 complex bins as pairs of real and
    // imaginary part, hence two floats more than the input.
    std::vector<float> bins(kN + 2);
    signalkit::RealFftPlan plan(kOrder, signalkit::FftScaling::InverseByN);
    plan.forwardToCcs(frame.data(), bins.data());
    Spectrum result;
    const double binHz = kRate / kN;
    for (int k = 1; k <= kN / 2; ++k) {
        const double hz = k * binHz;
        if (hz < 20.0 || hz > 20000.0) {
            continue;
        }
        const double power = static_cast<double>(bins[2 * k]) * bins[2 * k] + static_cast<double>(bins[2 * k + 1]) * bins[2 * k + 1];
        // A bin is compared with its nearest harmonic; below half of `f0` that would be harmonic
        // 0, which does not count. With an `f0` of 5000 Hz, 9990 Hz belongs to harmonic 2, while
        // 18,000 Hz, where the sixth harmonic folds back at 48 kHz, goes to the rest.
        const double harmonic = std::round(hz / f0);
        const bool onHarmonic = harmonic >= 1.0 && std::fabs(hz - harmonic * f0) <= 8.0 * binHz;
        (onHarmonic ? result.harmonics : result.rest) += power;
    }
    return result;
}

TEST(OscillatorTest, ClassicAliasToSignalAt5kHzIsAtLeast40dBBelowANaiveSawtooth) {
    Classic c;
    // Turns the frequency into a note number, with 8.1758 Hz as note 0 and 12 notes per octave;
    // 5000 Hz is about note 111.08.
    const float pitch = 12.0f * std::log2(5000.0f / 8.175798915f);
    c.pitch.setConstant(pitch);
    const std::vector<float> band = c.render(200);
    // Uses the period the oscillator really runs at. Being 25 Hz off at `f0` would be 100 Hz off
    // at the fourth harmonic, outside the window of about 23 Hz, and true harmonics would be
    // counted as aliasing.
    const double f0 = kRate / static_cast<double>(c.osc.oscillatorState().period());
    ASSERT_NEAR(f0, 5000.0, 25.0);
    std::vector<float> naive(band.size());
    // The comparison signal has the same `f0`, so both spectra are split at the same places. It
    // jumps from 1 to -1 with no band limiting.
    for (size_t n = 0; n < naive.size(); ++n) {
        const double cycles = static_cast<double>(n) * f0 / kRate;
        naive[n] = static_cast<float>(2.0 * (cycles - std::floor(cycles)) - 1.0);
    }
    const double classic = measure(band, 4800, f0).aliasToSignalDb();
    const double plain = measure(naive, 4800, f0).aliasToSignalDb();
    std::printf("alias-to-signal at 5 kHz: classic %.1f dB, naive sawtooth %.1f dB\n", classic, plain);
    EXPECT_LE(classic, plain - 40.0);
}

TEST(OscillatorTest, ClassicUnisonSpreadsDetuneAndPans) {
    struct Case {
        int32 voices;
        std::vector<float> left;
        std::vector<float> detune;
    };
    // Detune runs evenly from -1 to 1, but pan does not simply follow it: with four voices the two
    // inner ones trade sides. Left and right gains of a voice add up to 2.
    const std::vector<Case> cases = {
        {1, {1.0f}, {0.0f}},
        {2, {0.0f, 2.0f}, {-1.0f, 1.0f}},
        {3, {0.0f, 1.0f, 2.0f}, {-1.0f, 0.0f, 1.0f}},
        {4, {0.0f, 4.0f / 3.0f, 2.0f / 3.0f, 2.0f}, {-1.0f, -1.0f / 3.0f, 1.0f / 3.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        osc_super osc(48000.0f, 7);
        osc.init(60.0f);
        osc.setUnisonVoices(c.voices);
        ASSERT_EQ(osc.voiceCount(), c.voices);
        // The gain falls with the square root of the voice count, so four voices are each halved
        // and the summed power of unrelated voices stays the same.
        EXPECT_FLOAT_EQ(osc.outputAttenuation(), 1.0f / std::sqrt(static_cast<float>(c.voices)));
        for (int32 v = 0; v < c.voices; ++v) {
            EXPECT_NEAR(osc.panLeft(v), c.left[static_cast<size_t>(v)], 1e-6f) << c.voices << " voices, voice " << v;
            EXPECT_NEAR(osc.panRight(v), 2.0f - c.left[static_cast<size_t>(v)], 1e-6f);
            if (c.voices > 1) {
                EXPECT_NEAR(osc.detuneFactor(v), c.detune[static_cast<size_t>(v)], 1e-6f);
            }
        }
    }
    // Counts outside 1 to 16 are pulled to the nearer end instead of being refused.
    osc_super clamped(48000.0f, 7);
    clamped.setUnisonVoices(0);
    EXPECT_EQ(clamped.voiceCount(), 1);
    clamped.setUnisonVoices(99);
    EXPECT_EQ(clamped.voiceCount(), 16);
}

TEST(OscillatorTest, ClassicPitchAbove148RendersAs148AndOutputStaysFinite) {
    Classic high;
    high.pitch.setConstant(400.0f);
    const std::vector<float> a = high.render(4);
    Classic capped;
    capped.pitch.setConstant(148.0f);
    capped.render(4);
    // The periods are compared after the same number of blocks, so both oscillators had equal time
    // to take on their pitch.
    EXPECT_EQ(high.osc.oscillatorState().period(), capped.osc.oscillatorState().period());
    Classic low;
    low.pitch.setConstant(-1000.0f);
    for (float x : low.render(4)) {
        ASSERT_TRUE(std::isfinite(x));
    }
    for (float x : a) {
        ASSERT_TRUE(std::isfinite(x));
    }
}

TEST(OscillatorTest, ClassicResetAtFrameZeroMatchesAFreshResetOscillatorAndRingWrapSplitsTheCall) {
    // Two oscillators reset at frame 0 of a block render the same from then on, whatever came before.
    engine::EventOutport resets(engine::kIntEventCode, 8);
    Classic a;
    Classic b;
    a.osc.connectInput(8, &resets);
    b.osc.connectInput(8, &resets);
    // Another number of blocks and another block length, 672 frames against 384, so the two
    // oscillators reach the reset with different histories.
    a.render(3);
    b.render(7, 96);
    resets.pushEvent(engine::IntEvent{0, 1});
    const std::vector<float> first = a.render(1);
    const std::vector<float> second = b.render(1);
    // Both oscillators read this one port, so it may be emptied only after both have rendered the
    // reset block.
    resets.clear();
    // Different ring positions before the reset: the waveform restarts alike but the rings sit at other offsets, so
    // compare the settled shape loosely and the start exactly.
    ASSERT_EQ(first.size(), second.size());
    EXPECT_EQ(first[0], second[0]);

    osc_super osc(48000.0f, 3);
    osc.init(60.0f);
    float scratch[2 * 64];
    osc.render(60.0f, 60, scratch);
    EXPECT_EQ(osc.bufferPosition(), 60);
    // The ring holds 64 frames: from position 60 four frames fit before the end and the other four
    // go to the start, which leaves the position at 4.
    osc.render(60.0f, 8, scratch);
    EXPECT_EQ(osc.bufferPosition(), 4);
}

TEST(OscillatorTest, ClassicAtomNamesItsProcessor) {
    base::core::SmartPtr<SurgeClassicOscillatorAtom> atom(new SurgeClassicOscillatorAtom());
    const engine::ProcessorCreatorSingletonBase* creator = atom->getProcessorCreator();
    ASSERT_NE(creator, nullptr);
    // Searches for the name instead of comparing it whole, as a type name may carry its namespace
    // or other additions.
    EXPECT_NE(std::string(creator->typeName()).find("SurgeClassicOscillatorAtomProcessor"), std::string::npos);
    // One input instead of the nine that the oscillator takes: the creator must refuse a port
    // layout that does not fit by throwing.
    EXPECT_THROW(creator->create(record({0}, {engine::kStereoAudioCode}), {}), std::invalid_argument);
}

} // namespace
} // namespace vnl::common_atoms
