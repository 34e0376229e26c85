// The allpass, nested allpass, high-cut, low-cut and biquad-coefficient processors: responses measured from
// impulse responses against their closed forms and scipy, short allpass delays against a plain recursion, line
// sizing, pole counts and the type mapping. Every block runs real-time with the allocation trap armed.

#include "engine/core/core/Arguments.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/filter/FilterProcessors.h"
#include "engine/slave/model/filter/LowOrHighCutAtom.h"
#include "engine/slave/test/FilterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace vnl::common_atoms {
namespace {

using engine::test::Signal;
using test::Section;

// Each test builds a processor from a port record, connects Signal inputs that are either constant
// or refilled per block, and drives it through runSignal, which collects channel 0. For magnitude
// tests the input is an impulse: measuredDb turns the collected output into dB at chosen FFT bins,
// and expectResponse or a direct comparison judges them. The block length and sample rate below
// are shared by the context, the delay times in seconds and the bin frequencies, so all of them
// have to keep using the same constants.
constexpr int32 kBlock = 128;
constexpr double kRate = 48000.0;

// The lists hold port codes, one per port in port order: {0, 0, 0} declares three mono inputs, and
// code 1 is used below for a two-channel port.
engine::ProcessorConstructionRecord record(std::initializer_list<int32> inputs, std::initializer_list<int32> outputs) {
    return engine::ProcessorConstructionRecord(0, nullptr, engine::PortLayout(inputs), engine::PortLayout(outputs));
}

engine::ProcessContext context() {
    engine::ProcessContext result;
    result.setFrames(kBlock);
    result.setSampleRate(kRate);
    return result;
}

// The cast is unchecked, so output 0 has to be an audio port. The reference is to the processor's
// own buffer and shows the latest block, so samples must be copied before the next callback.
const engine::AudioBuffer& out(engine::Processor& processor) {
    return *static_cast<engine::AudioOutport*>(processor.getOutport(0))->chainEndAudioBuffer();
}

/// Runs `processor` over `input` (any length, whole blocks) with its input 0 fed from `signal`; channel 0 out.
std::vector<float> runSignal(engine::Processor& processor, Signal& signal, const std::vector<float>& input) {
    auto block = context();
    // Callers connect their inputs first; the callback is refreshed here before it is fetched.
    // Nothing resets the processor, so a second runSignal on the same one continues from its
    // present state.
    processor.updateProcessCallback();
    std::vector<float> result;
    // The length must be a multiple of kBlock, since the fill below reads input[first + f] for all
    // 128 frames without a bounds check.
    for (size_t first = 0; first < input.size(); first += kBlock) {
        signal.setFrames(kBlock, [&](int32 f, int32) { return input[first + static_cast<size_t>(f)]; });
        EXPECT_TRUE(engine::test::invokeRealtime(processor.processCallback(), block));
        for (int32 f = 0; f < kBlock; ++f) {
            result.push_back(out(processor).sample(f, 0));
        }
    }
    return result;
}

// The default length, 65536 frames or 512 blocks, is what measuredDb transforms; a shorter
// response would be read past its end there. At least one frame is required for x[0].
std::vector<float> impulse(size_t length = test::kResponseLength) {
    std::vector<float> x(length, 0.0f);
    x[0] = 1.0f;
    return x;
}

// Repeatable noise from a linear congruential generator whose unsigned arithmetic wraps on
// purpose. The top 24 bits fit a float exactly and map to -0.5 up to, but not including, 0.5; the
// first sample is about -0.4796.
std::vector<float> noise(size_t length) {
    std::vector<float> x(length);
    unsigned state = 12345u;
    for (float& v : x) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    }
    return x;
}

// Keeps the order of the bins, because a ResponseCase pairs frequency i with magnitude i.
std::vector<double> frequenciesOf(const std::vector<int>& bins) {
    std::vector<double> result;
    for (int bin : bins) {
        result.push_back(test::binFrequency(bin, kRate));
    }
    return result;
}

// ---- Allpass

TEST(FilterAtomsTest, AllpassLinesArePowersOfTwoForTheLongestDelay) {
    // 0.2 s at 48 kHz is 9600 frames, and 16384 is the next power of two; at 96 kHz 19200 frames
    // need 32768.
    EXPECT_EQ(allpassLineSize(48000, 0.2), 16384u);
    EXPECT_EQ(allpassLineSize(96000, 0.2), 32768u);
    EXPECT_EQ(allpassLineSize(48000, 0.0), 128u);
    // Values the peer should never send still give a usable line of bounded size.
    EXPECT_EQ(allpassLineSize(48000, -5.0), 4u);
    // NaN compares false with everything, so it can slip through a plain range clamp; it has to
    // end at the same minimum as a negative delay.
    EXPECT_EQ(allpassLineSize(48000, std::numeric_limits<double>::quiet_NaN()), 4u);
    EXPECT_EQ(allpassLineSize(48000, 1e12), kMaxAllpassLine);
    // The frame count stays within 1 and the limit passed last: zero and negative times give 1,
    // and 10 s, which is 480000 frames, gives 1024.
    EXPECT_EQ(allpassDelayFrames(0.0f, kRate, 1024), 1);
    EXPECT_EQ(allpassDelayFrames(-1.0f, kRate, 1024), 1);
    EXPECT_EQ(allpassDelayFrames(10.0f, kRate, 1024), 1024);
    EXPECT_EQ(allpassDelayFrames(0.001f, kRate, 1024), 48);
}

TEST(FilterAtomsTest, AllpassHasUnitMagnitudeAndItsClosedForm) {
    const int32 delay = 37;
    const float g = 0.6f;
    AllpassFilterAtomProcessor allpass(record({0, 0, 0}, {0}));
    Signal signal(1);
    Signal delayTime(1);
    Signal coefficient(1);
    // The extra half frame keeps float rounding away from a whole-frame boundary: 37.5 frames must
    // become a delay of 37, which a value of exactly 37 / 48000 could miss.
    delayTime.setConstant(static_cast<float>((delay + 0.5) / kRate));
    coefficient.setConstant(g);
    allpass.connectInput(0, signal.port());
    allpass.connectInput(1, delayTime.port());
    allpass.connectInput(2, coefficient.port());
    const std::vector<int> bins = test::logBins(20.0, 20000.0, 80, kRate);
    const std::vector<double> measured = test::measuredDb(runSignal(allpass, signal, impulse()), bins);
    // (g + z^-D) / (1 + g z^-D).
    Section section{std::vector<double>(delay + 1, 0.0), std::vector<double>(delay + 1, 0.0)};
    // Numerator and denominator hold the same two coefficients in reverse order, so their
    // magnitudes are equal on the unit circle and the closed form is 0 dB everywhere. Index 37 is
    // the last entry of each 38-entry vector.
    section.b[0] = g;
    section.b[delay] = 1.0;
    section.a[0] = 1.0;
    section.a[delay] = g;
    test::ResponseCase response{"allpass_atom", kRate, {section}, frequenciesOf(bins), measured};
    test::expectResponse(response, [](double) { return 0.0; });
}

TEST(FilterAtomsTest, ShortAllpassDelaysFollowTheRecursion) {
    const float g = -0.45f;
    // Four blocks make the delay line carry its contents over three block boundaries.
    const std::vector<float> x = noise(4 * kBlock);
    // With a delay of 1 every frame needs the value stored one frame earlier, so code that handles
    // several frames at once cannot fetch its old values ahead. Delays 1 to 5 cover these
    // overlaps.
    for (int32 delay : {1, 2, 3, 4, 5}) {
        AllpassFilterAtomProcessor allpass(record({0, 0, 0}, {0}));
        Signal signal(1);
        Signal delayTime(1);
        Signal coefficient(1);
        delayTime.setConstant(static_cast<float>((delay + 0.25) / kRate));
        coefficient.setConstant(g);
        allpass.connectInput(0, signal.port());
        allpass.connectInput(1, delayTime.port());
        allpass.connectInput(2, coefficient.port());
        const std::vector<float> y = runSignal(allpass, signal, x);
        std::vector<float> v(x.size(), 0.0f);
        for (size_t n = 0; n < x.size(); ++n) {
            // The line starts silent, so the first `delay` frames read zero.
            const float old = n >= static_cast<size_t>(delay) ? v[n - static_cast<size_t>(delay)] : 0.0f;
            // v is what the delay line stores. With g = -0.45, x = 0.1 and old = 0.2, v is 0.1 +
            // 0.09 = 0.19 and the output is -0.0855 + 0.2 = 0.1145.
            v[n] = x[n] - g * old;
            ASSERT_NEAR(y[n], g * v[n] + old, 1e-5f) << "delay " << delay << " frame " << n;
        }
    }
}

TEST(FilterAtomsTest, AllpassWritesItsMonoResultToEveryChannel) {
    AllpassFilterAtomProcessor allpass(record({0, 0, 0}, {engine::kStereoAudioCode}));
    Signal signal(1);
    Signal delayTime(1);
    Signal coefficient(1);
    delayTime.setConstant(static_cast<float>(9.5 / kRate));
    coefficient.setConstant(0.3f);
    allpass.connectInput(0, signal.port());
    allpass.connectInput(1, delayTime.port());
    allpass.connectInput(2, coefficient.port());
    // The returned samples are not needed: the output buffer still holds the last block, and that
    // is what the loop compares. Equality is exact because both channels must carry the same
    // result.
    runSignal(allpass, signal, noise(2 * kBlock));
    for (int32 f = 0; f < kBlock; ++f) {
        ASSERT_EQ(out(allpass).sample(f, 1), out(allpass).sample(f, 0)) << f;
    }
}

TEST(FilterAtomsTest, NestedAllpassHasUnitMagnitude) {
    NestedAllpassFilterAtomProcessor nested(record({0, 0, 0, 0, 0}, {0}));
    Signal signal(1);
    Signal outerDelay(1);
    Signal innerDelay(1);
    Signal outerCoefficient(1);
    Signal innerCoefficient(1);
    // As with the single allpass, the half frames keep the two delays clear of rounding at a frame
    // boundary.
    outerDelay.setConstant(static_cast<float>(53.5 / kRate));
    innerDelay.setConstant(static_cast<float>(2.5 / kRate));
    outerCoefficient.setConstant(0.5f);
    innerCoefficient.setConstant(-0.3f);
    nested.connectInput(0, signal.port());
    nested.connectInput(1, outerDelay.port());
    nested.connectInput(2, innerDelay.port());
    nested.connectInput(3, outerCoefficient.port());
    nested.connectInput(4, innerCoefficient.port());
    const std::vector<int> bins = test::logBins(20.0, 20000.0, 80, kRate);
    const std::vector<double> measured = test::measuredDb(runSignal(nested, signal, impulse()), bins);
    for (size_t i = 0; i < bins.size(); ++i) {
        // An allpass placed inside another is still an allpass, so 0 dB is expected at each bin
        // whatever the delays are, provided both coefficients stay below 1 in magnitude.
        EXPECT_NEAR(measured[i], 0.0, 0.1) << test::binFrequency(bins[i], kRate) << " Hz";
    }
}

// ---- Cut filters

/// A cut processor with its signal and cutoff inputs.
template <typename P> struct CutRig {
    CutRig() : mProcessor(record({0, 0}, {0})), mSignal(1), mCutoff(1) {
        mProcessor.connectInput(0, mSignal.port());
        mProcessor.connectInput(1, mCutoff.port());
    }
    void setPoles(int32 poles) {
        // The arguments object is freed when this method returns, so the processor has to take the
        // pole count during the call.
        std::unique_ptr<engine::Arguments> arguments(engine::Arguments::ofInt(poles));
        mProcessor.setArguments(LowOrHighCutAtom::kPoleCountKey, arguments.get());
    }
    P mProcessor;
    Signal mSignal;
    Signal mCutoff;
};

TEST(FilterAtomsTest, HighCutIsThreeDecibelsDownAtTheCutoffForEveryPoleCount) {
    // The cutoff sits exactly on an FFT bin, so its level can be read without interpolation.
    const int cutoffBin = 2731; // 2000.2 Hz
    const double fc = test::binFrequency(cutoffBin, kRate);
    const std::vector<int> bins = test::logBins(20.0, 20000.0, 60, kRate);
    for (int32 poles = 1; poles <= 4; ++poles) {
        CutRig<HighCutAtomProcessor> rig;
        rig.setPoles(poles);
        rig.mCutoff.setConstant(static_cast<float>(fc));
        const std::vector<float> response = runSignal(rig.mProcessor, rig.mSignal, impulse());
        EXPECT_EQ(rig.mProcessor.poleCount(), poles);
        // -3.0103 dB is half power for the whole cascade, not per pole: with four poles each
        // section may lose only about 0.75 dB at the cutoff. This ties the coefficient to the
        // cutoff, while the checks below take the coefficient as given.
        EXPECT_NEAR(test::measuredDb(response, {cutoffBin})[0], -3.0103, 0.02) << poles << " poles";

        const double a = rig.mProcessor.coefficient();
        // Each pole is y = (1 - a) x + a y1, which has unit gain at 0 Hz; the cascade repeats it
        // with the same a.
        const std::vector<Section> sections(static_cast<size_t>(poles), Section{{1.0 - a}, {1.0, -a}});
        test::ResponseCase c{"high_cut_" + std::to_string(poles), kRate, sections, frequenciesOf(bins),
                             test::measuredDb(response, bins)};
        test::expectResponse(c, [&](double f) {
            const double w = 2.0 * std::numbers::pi * f / kRate;
            // The denominator is |1 - a e^(-jw)| squared. Identical sections multiply, so their dB
            // values add up to `poles` times one section.
            const double power = (1.0 - a) * (1.0 - a) / (1.0 - 2.0 * a * std::cos(w) + a * a);
            return poles * 10.0 * std::log10(power);
        });
    }
}

TEST(FilterAtomsTest, HighCutAtZeroHertzHoldsTheOutputWhetherFirstOrLater) {
    // Both orders give a = 1; half the rate gives 3 - sqrt(8) for one pole.
    CutRig<HighCutAtomProcessor> first;
    first.mCutoff.setConstant(0.0f);
    runSignal(first.mProcessor, first.mSignal, noise(kBlock));
    // With a = 1 the input gain 1 - a is zero and the output repeats its previous value. The
    // comparison is exact, since a value slightly below 1 would let signal leak in.
    EXPECT_EQ(first.mProcessor.coefficient(), 1.0f);

    CutRig<HighCutAtomProcessor> later;
    later.mCutoff.setConstant(static_cast<float>(kRate / 2));
    runSignal(later.mProcessor, later.mSignal, noise(kBlock));
    // At half the rate cos w is -1, and half power requires 2 (1 - a)^2 = (1 + a)^2, so a^2 - 6a +
    // 1 = 0 with the stable root 0.1716. No pole count was set, so this also pins the default of
    // one.
    EXPECT_NEAR(later.mProcessor.coefficient(), 3.0 - std::sqrt(8.0), 1e-6);
    later.mCutoff.setConstant(0.0f);
    runSignal(later.mProcessor, later.mSignal, noise(kBlock));
    EXPECT_EQ(later.mProcessor.coefficient(), 1.0f);
    // Twice the rate is an angle of 4 pi, whose cosine equals that at 0 Hz, so the expected
    // coefficient is 1 again and not the one for half the rate.
    later.mCutoff.setConstant(static_cast<float>(2 * kRate));
    runSignal(later.mProcessor, later.mSignal, noise(kBlock));
    EXPECT_EQ(later.mProcessor.coefficient(), 1.0f);
}

TEST(FilterAtomsTest, LowCutPassesTheSignalAboveItsCutoff) {
    const int cutoffBin = 273; // 200 Hz
    const double fc = test::binFrequency(cutoffBin, kRate);
    const std::vector<int> bins = test::logBins(20.0, 20000.0, 60, kRate);
    for (int32 poles : {1, 2, 4}) {
        CutRig<LowCutAtomProcessor> rig;
        rig.setPoles(poles);
        rig.mCutoff.setConstant(static_cast<float>(fc));
        const std::vector<float> response = runSignal(rig.mProcessor, rig.mSignal, impulse());
        EXPECT_NEAR(test::measuredDb(response, {cutoffBin})[0], -3.0103, 0.02) << poles << " poles";
        EXPECT_NEAR(test::measuredDb(response, {test::binOf(15000.0, kRate)})[0], 0.0, 0.05) << poles << " poles";

        // Each section (1 - z^-1) / ((1 + g) - (1 - g) z^-1), g = tan(w/2) sqrt((1 - r)/r), r = 2^(-1/poles).
        const double r = std::pow(2.0, -1.0 / poles);
        // At the cutoff each section's power is r, and r to the power `poles` is one half. For one
        // pole the square root is 1; for two, r = 0.7071 and it is about 0.644, which lowers each
        // section's corner to keep the cascade at -3 dB.
        const double g = std::tan(std::numbers::pi * fc / kRate) * std::sqrt((1.0 - r) / r);
        // The leading denominator coefficient is 1 + g, not 1; the response is a ratio, so no
        // normalising is needed. Here g comes from the cutoff and not from the processor, so the
        // coefficient design is tested too.
        const std::vector<Section> sections(static_cast<size_t>(poles), Section{{1.0, -1.0}, {1.0 + g, g - 1.0}});
        test::ResponseCase c{"low_cut_" + std::to_string(poles), kRate, sections, frequenciesOf(bins),
                             test::measuredDb(response, bins)};
        test::expectResponse(c, [&](double f) {
            const double omega = std::tan(std::numbers::pi * f / kRate);
            return poles * 10.0 * std::log10(omega * omega / (omega * omega + g * g));
        });
    }
}

TEST(FilterAtomsTest, CutFiltersFilterEveryChannel) {
    HighCutAtomProcessor stereo(record({1, 0}, {1}));
    Signal signal(2);
    Signal cutoff(1);
    cutoff.setConstant(1000.0f);
    stereo.connectInput(0, signal.port());
    stereo.connectInput(1, cutoff.port());
    // Different levels and signs per channel make swapped channels or shared filter state visible.
    signal.setConstant({1.0f, -2.0f});
    auto block = context();
    stereo.updateProcessCallback();
    // 20 blocks are 2560 frames, far more than a 1 kHz one-pole needs to settle on a constant, so
    // the last frame should equal the input.
    for (int i = 0; i < 20; ++i) {
        engine::test::invokeRealtime(stereo.processCallback(), block);
    }
    EXPECT_NEAR(out(stereo).sample(kBlock - 1, 0), 1.0f, 1e-4f);
    EXPECT_NEAR(out(stereo).sample(kBlock - 1, 1), -2.0f, 1e-4f);
    // A stereo input with a mono output is refused at construction.
    EXPECT_THROW(HighCutAtomProcessor(record({1, 0}, {0})), std::invalid_argument);
}

// ---- Biquad coefficients

TEST(FilterAtomsTest, BiquadTypesMapToTheEngineCodes) {
    BiquadCoefficientAtomProcessor processor(record({engine::kIntParameterCode, 0, 0, 0}, {engine::kBiquadEventCode}));
    using B = engine::BiquadCoeffProcessor;
    struct Case {
        int32 ordinal;
        int32 code;
    };
    // Both sides of the mapping are spelled out, so renumbering either one shows up. Ordinals
    // outside 0 to 7, here 8 and -1, fall back to low pass.
    for (const Case& c : {Case{0, B::kLowPass}, Case{1, B::kHighPass}, Case{2, B::kBandPass}, Case{3, B::kPeaking},
                          Case{4, B::kNotch}, Case{5, B::kLowShelf}, Case{6, B::kHighShelf}, Case{7, B::kAllPass},
                          Case{8, B::kLowPass}, Case{-1, B::kLowPass}}) {
        EXPECT_EQ(processor.filterType(c.ordinal), c.code) << "ordinal " << c.ordinal;
    }
}

} // namespace
} // namespace vnl::common_atoms
