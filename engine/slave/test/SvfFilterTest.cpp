// The state-variable filter processor: frequency responses measured from impulse responses against the bilinear
// closed forms and scipy, steady states per mode and sub-step count, bypass, limits, argument keys, and the
// behaviours that the plain equations leave unsafe (negative damping, saturation after a clear, unused modes,
// eight channels, four-channel cascades). Every block runs real-time with the allocation trap armed.

#include "engine/core/core/Arguments.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/filter/SvfFilterAtom.h"
#include "engine/slave/model/filter/SvfFilterAtomProcessor.h"
#include "engine/slave/test/FilterTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

namespace vnl::common_atoms {
namespace {

using engine::test::Signal;
using test::Section;

// Runs the filter processor without an atom or graph: a Rig wires constant or per-frame signals to
// its inputs, sends settings as argument records and collects the output block by block. Response
// tests feed one impulse, measure the level at chosen frequency bins and compare it with transfer
// functions worked out here on their own. The other tests compare two rigs, or a rig with its own
// input, often for exact equality. Filter states live in the processor and carry over from block
// to block, so each independent case builds a new Rig.
constexpr int32 kBlock = 128;
constexpr double kRate = 48000.0;
// 1/sqrt(2), the Q at which a two-pole lowpass has no resonance peak and lies 3 dB down at its
// cutoff.
constexpr float kQ = 0.70710678f;

// Maps 1, 2 and 4 channels to codes 0, 1 and 2. Any other count ends at code 3, which the tests
// here use for eight channels.
int32 audioCode(int32 channels) {
    return channels == 1 ? 0 : channels == 2 ? 1 : channels == 4 ? 2 : 3;
}

/// A processor with its inputs: the signal, the mode, cutoff, gain and resonance as constants.
struct Rig {
    explicit Rig(int32 channels = 1)
        : mChannels(channels),
          mProcessor(engine::ProcessorConstructionRecord(
              0, nullptr,
              engine::PortLayout({audioCode(channels), engine::kIntParameterCode, 0, 0, 0, engine::kBoolParameterCode}),
              engine::PortLayout({audioCode(channels)}))),
          mInput(channels), mCutoff(1), mGain(1), mResonance(1) {
        // The indices must follow the order of the port layout above. Input 5, the enable flag,
        // stays unconnected; the bypass test connects a port of its own there.
        mProcessor.connectInput(0, mInput.port());
        mProcessor.connectInput(1, &mMode);
        mProcessor.connectInput(2, mCutoff.port());
        mProcessor.connectInput(3, mGain.port());
        mProcessor.connectInput(4, mResonance.port());
        mContext.setFrames(kBlock);
        mContext.setSampleRate(kRate);
        set(SvfFilterAtomProcessor::kLowpass12, 1000.0f, kQ, 1.0f);
        // The plain routines unless a test asks for saturation: responses are measured on a linear filter.
        setArgument(SvfFilterAtomProcessor::kNonlinearityKey, engine::Arguments::ofInt(0));
    }

    void set(int32 mode, float cutoff, float resonance, float gain) {
        setMode(mode);
        mCutoff.setConstant(cutoff);
        mResonance.setConstant(resonance);
        mGain.setConstant(gain);
    }
    // Clearing first leaves exactly one event on the port. Its carried-over time makes the mode
    // hold from the start of the block, and as nothing else clears the port, it also holds for the
    // blocks after it.
    void setMode(int32 mode) {
        mMode.clear();
        mMode.pushEvent(engine::IntEvent{engine::kCarriedOverTime, mode});
    }
    // Takes ownership of the record and frees it on return, so the processor may only read it
    // during the call. This allows a freshly made record to be passed inline.
    void setArgument(int32 key, engine::Arguments* arguments) {
        std::unique_ptr<engine::Arguments> owned(arguments);
        mProcessor.setArguments(key, owned.get());
    }

    /// Runs one block; the published callback must exist.
    void run() {
        // Renewed before every block, since a test may have changed the mode, an argument or a
        // connection since the last one and the callback must suit the present setup.
        mProcessor.updateProcessCallback();
        // A failed ASSERT leaves run() only. The caller goes on and reads whatever the output
        // buffer holds, so the first reported failure is the one that counts.
        ASSERT_TRUE(engine::test::invokeRealtime(mProcessor.processCallback(), mContext));
    }
    /// Runs one block of `frame(f, c)` and returns channel `channel` of the output.
    template <typename F> std::vector<float> runFrames(F frame, int32 channel = 0) {
        // Lambdas receive the frame within the block, starting at 0 each time; a signal that spans
        // several blocks has to add its own offset.
        mInput.setFrames(kBlock, frame);
        run();
        std::vector<float> result(kBlock);
        for (int32 f = 0; f < kBlock; ++f) {
            result[static_cast<size_t>(f)] = output().sample(f, channel);
        }
        return result;
    }
    /// The impulse response of channel 0 over test::kResponseLength frames.
    std::vector<float> impulseResponse() {
        std::vector<float> response;
        // Only the first frame of the first block is 1. The states are not reset beforehand, so a
        // second call on the same rig relies on the earlier response having died away.
        for (int32 b = 0; b < test::kResponseLength / kBlock; ++b) {
            const auto block = runFrames([b](int32 f, int32) { return b == 0 && f == 0 ? 1.0f : 0.0f; });
            response.insert(response.end(), block.begin(), block.end());
        }
        return response;
    }
    /// The output after `blocks` blocks of the constant `value`.
    float settle(float value, int blocks = 40) {
        // The default of 40 blocks is 5120 frames, a little over 0.1 s at 48 kHz, which is long
        // compared with the decay of filters around 1 kHz. Only the last frame is returned.
        for (int i = 0; i < blocks; ++i) {
            runFrames([value](int32, int32) { return value; });
        }
        return output().sample(kBlock - 1, 0);
    }
    const engine::AudioBuffer& output() { return outputBuffer(); }
    const engine::AudioBuffer& outputBuffer() {
        // Looks up the end of the port's chain on every call, so it finds the right buffer also
        // when the processor forwards its input instead of writing.
        return *static_cast<engine::AudioOutport*>(mProcessor.getOutport(0))->chainEndAudioBuffer();
    }

    int32 mChannels;
    SvfFilterAtomProcessor mProcessor;
    Signal mInput;
    engine::EventOutport mMode{engine::kIntEventCode, 4};
    Signal mCutoff;
    Signal mGain;
    Signal mResonance;
    engine::ProcessContext mContext;
};

// ---- Frequency responses

/// The bilinear transform of a normalised analog biquad n(s)/d(s) (coefficients of s^2, s, 1) prewarped with g.
Section bilinear(double g, std::array<double, 3> n, std::array<double, 3> d) {
    // Example: the lowpass numerator {0, 0, 1} becomes g^2 * {1, 2, 1}, the double zero at half
    // the sample rate. The factor g^2 (1 + z^-1)^2 is the same for numerator and denominator and
    // cancels, so the result is not normalised to a leading 1.
    const auto map = [g](const std::array<double, 3>& c) {
        // s = (1/g)(1 - z^-1)/(1 + z^-1), multiplied through by g^2 (1 + z^-1)^2.
        return std::vector<double>{c[0] + c[1] * g + c[2] * g * g, -2.0 * c[0] + 2.0 * c[2] * g * g,
                                   c[0] - c[1] * g + c[2] * g * g};
    };
    return Section{map(n), map(d)};
}

/// |n(jW)/d(jW)| in dB for W = tan(pi f / rate) / g: the analog closed form at the prewarped frequency.
double analogDb(double g, std::array<double, 3> n, std::array<double, 3> d, double frequency, double rate) {
    // At the cutoff, tan(pi f / rate) equals g and s becomes j. A lowpass with k = sqrt(2) then
    // gives 1 / (j * 1.414), which is -3.01 dB.
    const std::complex<double> s(0.0, std::tan(std::numbers::pi * frequency / rate) / g);
    const auto eval = [&](const std::array<double, 3>& c) { return c[0] * s * s + c[1] * s + c[2]; };
    return 20.0 * std::log10(std::abs(eval(n) / eval(d)));
}

struct TwoPoleCase {
    const char* name;
    int32 mode;
    double cutoffHz;
    double q;
    double gain;
    std::array<double, 3> numerator; // of s^2, s, 1 with k = 1/Q (bell, shelves: filled by the test)
    double floorDb;
};

TEST(SvfFilterTest, TwoPoleResponsesMatchTheBilinearClosedFormsAndScipy) {
    const double fc = test::binFrequency(1365, kRate); // 999.8 Hz, on a bin
    const std::vector<int> bins = test::logBins(20.0, 20000.0, 80, kRate);
    std::vector<double> frequencies;
    for (int bin : bins) {
        frequencies.push_back(test::binFrequency(bin, kRate));
    }
    const double k = 1.0 / kQ;
    // The numerators share the denominator s^2 + k s + 1. The allpass negates only its middle
    // term, which leaves the magnitude at 1 for every frequency. The notch has an exact zero at
    // the cutoff, where the level in dB has no lower bound, hence its much higher floor of -40.
    const TwoPoleCase cases[] = {
        {"lowpass12", SvfFilterAtomProcessor::kLowpass12, fc, kQ, 1.0, {0, 0, 1}, -200},
        {"highpass12", SvfFilterAtomProcessor::kHighpass12, fc, kQ, 1.0, {1, 0, 0}, -200},
        {"bandpass_q4", SvfFilterAtomProcessor::kBandpass, fc, 4.0, 1.0, {0, 1, 0}, -200},
        {"notch", SvfFilterAtomProcessor::kNotch, fc, kQ, 1.0, {1, 0, 1}, -40},
        {"allpass", SvfFilterAtomProcessor::kAllpass, fc, kQ, 1.0, {1, -k, 1}, -200},
    };
    for (const TwoPoleCase& c : cases) {
        // A new rig for each case, because leftover states of the previous mode would add their
        // own decay to the impulse response.
        Rig rig;
        rig.set(c.mode, static_cast<float>(c.cutoffHz), static_cast<float>(c.q), 1.0f);
        const std::vector<double> measured = test::measuredDb(rig.impulseResponse(), bins);
        // Uses the same prewarping as the reference needs: the analog cutoff of 1 lands exactly on
        // cutoffHz after the bilinear transform.
        const double g = std::tan(std::numbers::pi * c.cutoffHz / kRate);
        const std::array<double, 3> denominator{1.0, 1.0 / c.q, 1.0};
        test::ResponseCase response{c.name, kRate,    {bilinear(g, c.numerator, denominator)}, frequencies, measured,
                                    0.1,    c.floorDb};
        test::expectResponse(response, [&](double f) { return analogDb(g, c.numerator, denominator, f, kRate); });
    }
}

TEST(SvfFilterTest, LowpassIsThreeDecibelsDownAndBandpassPeaksAtQAtTheCutoff) {
    const int bin = 1365;
    const float fc = static_cast<float>(test::binFrequency(bin, kRate));
    struct Case {
        int32 mode;
        float q;
        double expectedDb;
    };
    // With s = j the denominator shrinks to j/Q, so lowpass and bandpass both have the gain Q
    // there: 0.7071 is -3.01 dB, 4 is 12.04 dB and 0.5 is -6.02 dB. The bandpass is thus not
    // normalised to a peak of 1.
    for (const Case& c : {Case{SvfFilterAtomProcessor::kLowpass12, kQ, -3.0103},
                          Case{SvfFilterAtomProcessor::kBandpass, 4.0f, 20.0 * std::log10(4.0)},
                          Case{SvfFilterAtomProcessor::kBandpass, 0.5f, 20.0 * std::log10(0.5)}}) {
        Rig rig;
        rig.set(c.mode, fc, c.q, 1.0f);
        const double measured = test::measuredDb(rig.impulseResponse(), {bin})[0];
        EXPECT_NEAR(measured, c.expectedDb, 0.02) << "mode " << c.mode << " Q " << c.q;
    }
}

TEST(SvfFilterTest, BellIsTheCookbookPeakingEqualiser) {
    const std::vector<int> bins = test::logBins(20.0, 20000.0, 80, kRate);
    std::vector<double> frequencies;
    for (int bin : bins) {
        frequencies.push_back(test::binFrequency(bin, kRate));
    }
    struct Case {
        const char* name;
        double f0;
        double gainDb;
        double q;
    };
    for (const Case& c : {Case{"bell_boost", 1000.0, 9.0, 2.0}, Case{"bell_cut", 300.0, -12.0, 0.8},
                          Case{"bell_narrow", 5000.0, 6.0, 8.0}}) {
        Rig rig;
        // The processor takes the gain as a linear factor: 9 dB is about 2.82. The cookbook's A is
        // the square root of it, about 1.68, because A is applied once in the numerator and once
        // in the denominator.
        const double gain = std::pow(10.0, c.gainDb / 20.0);
        rig.set(SvfFilterAtomProcessor::kBell, static_cast<float>(c.f0), static_cast<float>(c.q),
                static_cast<float>(gain));
        const std::vector<double> measured = test::measuredDb(rig.impulseResponse(), bins);
        // The cookbook peaking EQ: A = 10^(dB/40), alpha = sin(w0) / (2Q).
        const double a = std::pow(10.0, c.gainDb / 40.0);
        const double w0 = 2.0 * std::numbers::pi * c.f0 / kRate;
        const double alpha = std::sin(w0) / (2.0 * c.q);
        const Section cookbook{{1.0 + alpha * a, -2.0 * std::cos(w0), 1.0 - alpha * a},
                               {1.0 + alpha / a, -2.0 * std::cos(w0), 1.0 - alpha / a}};
        test::ResponseCase response{c.name, kRate, {cookbook}, frequencies, measured, 0.1, -200.0};
        test::expectResponse(response, [&](double f) { return test::sectionsDb({cookbook}, f, kRate); });
        // The response is taken again on the same rig, whose first one has decayed. At the centre
        // frequency the level must be the requested gain itself.
        EXPECT_NEAR(test::measuredDb(rig.impulseResponse(), {test::binOf(c.f0, kRate)})[0], c.gainDb, 0.1) << c.name;
    }
}

TEST(SvfFilterTest, ShelvesAndOnePolesMatchTheirClosedForms) {
    const std::vector<int> bins = test::logBins(20.0, 20000.0, 60, kRate);
    std::vector<double> frequencies;
    for (int bin : bins) {
        frequencies.push_back(test::binFrequency(bin, kRate));
    }
    const double fc = 800.0;
    const double g = std::tan(std::numbers::pi * fc / kRate);
    const double gain = 2.5;
    // Shelves: damping 1; loshelf 1 + (gain - 1)(s + 1)/D, hishelf 1 + (gain - 1)(s^2 + s)/D, D = s^2 + s + 1.
    struct Case {
        const char* name;
        int32 mode;
        std::array<double, 3> numerator;
        std::array<double, 3> denominator;
    };
    // The loshelf sum for gain 2.5 is s^2 + s + 1 + 1.5 (s + 1) = s^2 + 2.5 s + 2.5, which gives
    // the numerator {1, gain, gain}. The hishelf mirrors it.
    const Case cases[] = {
        {"loshelf", SvfFilterAtomProcessor::kLowShelf, {1.0, gain, gain}, {1.0, 1.0, 1.0}},
        {"hishelf", SvfFilterAtomProcessor::kHighShelf, {gain, gain, 1.0}, {1.0, 1.0, 1.0}},
        // One-poles as biquads with a zero s^2 term: 1/(s + 1) and s/(s + 1).
        {"lowpass6", SvfFilterAtomProcessor::kLowpass6, {0.0, 0.0, 1.0}, {0.0, 1.0, 1.0}},
        {"highpass6", SvfFilterAtomProcessor::kHighpass6, {0.0, 1.0, 0.0}, {0.0, 1.0, 1.0}},
    };
    for (const Case& c : cases) {
        Rig rig;
        // Q is 3 although the denominators use a damping of 1, so the test also shows that these
        // modes ignore the resonance. The one-poles likewise ignore the gain of 2.5.
        rig.set(c.mode, static_cast<float>(fc), 3.0f, static_cast<float>(gain));
        const std::vector<double> measured = test::measuredDb(rig.impulseResponse(), bins);
        // For the one-poles the transform yields an extra factor 1 + z^-1 above and below the
        // line. It cancels in the quotient, so the biquad form describes the same first-order
        // filter.
        test::ResponseCase response{c.name, kRate, {bilinear(g, c.numerator, c.denominator)}, frequencies, measured};
        test::expectResponse(response, [&](double f) { return analogDb(g, c.numerator, c.denominator, f, kRate); });
    }
}

// ---- Steady states, bypass, limits

TEST(SvfFilterTest, ConstantInputSettlesPerModeForEverySubStepCount) {
    struct Case {
        int32 mode;
        float settled;
    };
    // The settled values are the gains at zero frequency: put s = 0 into the numerators and only
    // the constant term remains, 1 for lowpass, notch and allpass and 0 for highpass and bandpass.
    // Cascades multiply these and stay at 1 or 0.
    const Case cases[] = {
        {SvfFilterAtomProcessor::kLowpass12, 1.0f},  {SvfFilterAtomProcessor::kHighpass12, 0.0f},
        {SvfFilterAtomProcessor::kBandpass, 0.0f},   {SvfFilterAtomProcessor::kNotch, 1.0f},
        {SvfFilterAtomProcessor::kAllpass, 1.0f},    {SvfFilterAtomProcessor::kLowpass24, 1.0f},
        {SvfFilterAtomProcessor::kHighpass24, 0.0f}, {SvfFilterAtomProcessor::kBandpass12, 0.0f},
        {SvfFilterAtomProcessor::kLowpass6, 1.0f},   {SvfFilterAtomProcessor::kHighpass6, 0.0f},
        {SvfFilterAtomProcessor::kLowpass36, 1.0f},  {SvfFilterAtomProcessor::kLowpass48, 1.0f},
        {SvfFilterAtomProcessor::kHighpass36, 0.0f}, {SvfFilterAtomProcessor::kHighpass48, 0.0f},
    };
    for (int32 steps = 1; steps <= 4; ++steps) {
        for (const Case& c : cases) {
            Rig rig;
            rig.set(c.mode, 1000.0f, kQ, 1.0f);
            rig.setArgument(SvfFilterAtomProcessor::kInternalOversamplingKey, engine::Arguments::ofInt(steps));
            // The step count changes how a frame is computed but not the gain for a constant
            // input, so one table serves all four counts.
            EXPECT_NEAR(rig.settle(1.0f), c.settled, 1e-3) << "mode " << c.mode << " N " << steps;
        }
    }
}

TEST(SvfFilterTest, ShelvesSettleAtTheirDcGain) {
    Rig low;
    low.set(SvfFilterAtomProcessor::kLowShelf, 1000.0f, kQ, 2.0f);
    // At s = 0 the low shelf gives its gain of 2, while the high shelf leaves low frequencies
    // alone and gives 1.
    EXPECT_NEAR(low.settle(1.0f), 2.0f, 1e-3);
    Rig high;
    high.set(SvfFilterAtomProcessor::kHighShelf, 1000.0f, kQ, 2.0f);
    EXPECT_NEAR(high.settle(1.0f), 1.0f, 1e-3);
}

// Bypasses the filter once through the enable input and once through the mode, with non-zero
// states in place, and then checks that filtering goes on as if the bypassed blocks had not
// happened.
TEST(SvfFilterTest, BypassAndEnableOffCopyTheInputAndHoldTheStates) {
    Rig rig;
    engine::EventOutport enable(engine::kBoolParameterCode, 4);
    rig.mProcessor.connectInput(5, &enable);
    const auto setEnable = [&](bool on) {
        enable.clear();
        enable.pushEvent(engine::BoolEvent{engine::kCarriedOverTime, on});
    };
    setEnable(true);
    const auto sine = [](int32 f, int32) { return std::sin(0.3f * static_cast<float>(f)); };
    // This block matters for the states it leaves behind; with states still at zero, a bypass that
    // cleared them would go unnoticed.
    const std::vector<float> filtered = rig.runFrames(sine);

    for (bool viaMode : {false, true}) {
        if (viaMode) {
            rig.setMode(SvfFilterAtomProcessor::kBypass);
        } else {
            setEnable(false);
        }
        // The ramp must come back bit for bit, so it may not pass through any filter arithmetic.
        const std::vector<float> copied = rig.runFrames([](int32 f, int32) { return 0.01f * f; });
        for (int32 f = 0; f < kBlock; ++f) {
            EXPECT_EQ(copied[static_cast<size_t>(f)], 0.01f * f);
        }
        rig.mInput.setConstant(0.75f);
        rig.run();
        // A constant input must also leave as a buffer marked constant, not as 128 equal samples.
        EXPECT_TRUE(rig.outputBuffer().isConstantValue(0.75f));
        // Restores both switches, so the second round tests the mode alone and the block after the
        // loop is filtered again.
        setEnable(true);
        rig.setMode(SvfFilterAtomProcessor::kLowpass12);
    }

    // The states did not move while bypassed: a fresh filter fed the same two blocks agrees.
    Rig fresh;
    fresh.runFrames(sine);
    const std::vector<float> after = rig.runFrames(sine);
    const std::vector<float> expected = fresh.runFrames(sine);
    // Both rigs have now filtered the sine block twice. Exact equality holds only if the four
    // bypassed blocks in between changed no state at all.
    EXPECT_EQ(after, expected);
    (void)filtered;
}

TEST(SvfFilterTest, BellAtConstantUnityGainIsTheInputBitForBit) {
    Rig rig;
    rig.set(SvfFilterAtomProcessor::kBell, 1000.0f, 2.0f, 1.0f);
    const auto signal = [](int32 f, int32) { return std::cos(0.1f * static_cast<float>(f)) * 0.3f; };
    const std::vector<float> out = rig.runFrames(signal);
    for (int32 f = 0; f < kBlock; ++f) {
        // At unity gain numerator and denominator are equal, so the input is the right answer on
        // paper. Computing it through the states would leave rounding errors, which EXPECT_EQ
        // would report.
        EXPECT_EQ(out[static_cast<size_t>(f)], signal(f, 0));
    }
}

TEST(SvfFilterTest, CutoffAboveTheLimitActsAsTheLimit) {
    for (int32 steps : {1, 2}) {
        Rig atLimit;
        Rig above;
        // Half the sample rate is a pole of tan(pi f / rate), and beyond it the tangent turns
        // negative: at 0.8 of the rate it is about -0.73. Without a limit the two rigs would run
        // with quite different coefficients.
        atLimit.set(SvfFilterAtomProcessor::kLowpass12, static_cast<float>(0.5 * kRate), kQ, 1.0f);
        above.set(SvfFilterAtomProcessor::kLowpass12, static_cast<float>(0.8 * kRate), kQ, 1.0f);
        for (Rig* rig : {&atLimit, &above}) {
            rig->setArgument(SvfFilterAtomProcessor::kInternalOversamplingKey, engine::Arguments::ofInt(steps));
        }
        const auto noise = [](int32 f, int32) { return static_cast<float>((f * 7919) % 61) / 61.0f - 0.5f; };
        EXPECT_EQ(atLimit.runFrames(noise), above.runFrames(noise)) << "N " << steps;
    }
}

TEST(SvfFilterTest, LongBlocksAndPerFrameCoefficientsGiveTheSameSignal) {
    // One 600-frame block with the cutoff as a per-frame signal against five 120-frame blocks with a constant one:
    // coefficient chunks and the constant short cut compute the same values.
    const auto signal = [](int32 f, int32) { return std::sin(0.07f * static_cast<float>(f)); };
    Rig whole;
    // The context's frame count and the frames of each per-frame signal must agree; both leave the
    // usual 128 here.
    whole.mContext.setFrames(600);
    whole.mCutoff.setFrames(600, [](int32, int32) { return 1500.0f; });
    whole.mInput.setFrames(600, signal);
    whole.run();
    Rig pieces;
    pieces.mContext.setFrames(120);
    for (int32 b = 0; b < 5; ++b) {
        // Adds the block's start so that the five pieces form the same 600-frame sine: block 2,
        // frame 5 is frame 245 of the long one.
        pieces.mInput.setFrames(120, [&](int32 f, int32 c) { return signal(f + 120 * b, c); });
        pieces.mCutoff.setConstant(1500.0f);
        pieces.run();
        for (int32 f = 0; f < 120; ++f) {
            // Compared for exact equality, so splitting the block may not change even the rounding
            // of a state.
            ASSERT_EQ(pieces.outputBuffer().sample(f, 0), whole.outputBuffer().sample(f + 120 * b, 0)) << b << " " << f;
        }
    }
}

// ---- Faults the plain equations leave

TEST(SvfFilterTest, NegativeDampingAndCutoffNeverMakeTheFilterGrow) {
    struct Case {
        int32 resonanceMode;
        float resonance;
        float cutoff;
    };
    // Mode 1 takes the resonance as the damping itself, where a negative value would feed energy
    // in. The remaining cases use a negative cutoff and NaN for each of the two inputs; NaN fails
    // every ordinary comparison, so a limit has to be written with it in mind.
    for (const Case& c : {Case{1, -0.5f, 1000.0f}, Case{1, -3.0f, 5000.0f}, Case{0, 0.7f, -2000.0f},
                          Case{0, std::nanf(""), 1000.0f}, Case{0, 0.7f, std::nanf("")}}) {
        Rig rig;
        rig.set(SvfFilterAtomProcessor::kBandpass, c.cutoff, c.resonance, 1.0f);
        rig.setArgument(SvfFilterAtomProcessor::kResonanceModeKey, engine::Arguments::ofInt(c.resonanceMode));
        // Saturation stays off so that only the handling of the coefficients can keep the output
        // small.
        rig.setArgument(SvfFilterAtomProcessor::kNonlinearityKey, engine::Arguments::ofInt(0));
        rig.runFrames([](int32 f, int32) { return f == 0 ? 1.0f : 0.0f; });
        float peak = 0.0f;
        for (int i = 0; i < 200; ++i) {
            rig.runFrames([](int32, int32) { return 0.0f; });
            // Only the silent blocks after the impulse are measured. Over 25600 frames, even a
            // slow growth per frame would pass the bound of 2 by far.
            peak = std::max(peak, rig.outputBuffer().peak(kBlock));
        }
        EXPECT_TRUE(std::isfinite(peak) && peak <= 2.0f)
            << peak << ": "
            << "mode " << c.resonanceMode << " resonance " << c.resonance << " cutoff " << c.cutoff;
    }
}

TEST(SvfFilterTest, SaturationAfterAClearStartsFromTheUnscaledStates) {
    Rig plain;
    Rig saturating;
    plain.setArgument(SvfFilterAtomProcessor::kNonlinearityKey, engine::Arguments::ofInt(0));
    saturating.setArgument(SvfFilterAtomProcessor::kNonlinearityKey,
                           engine::Arguments::ofInt(SvfFilterAtomProcessor::kSoftLimit));
    // Puts the processor through activation before its first block, so the saturating routine
    // starts from what that leaves behind. The plain rig needs no such call.
    saturating.mProcessor.activate();
    // At a small level the saturation factor stays 1: both routines agree from the first frame on.
    const auto small = [](int32 f, int32) { return 0.01f * std::sin(0.2f * static_cast<float>(f)); };
    const std::vector<float> a = plain.runFrames(small);
    const std::vector<float> b = saturating.runFrames(small);
    // The input is 0 at frame 0, so frame 1 is the first that can differ from zero. The check
    // keeps two silent outputs from counting as agreement.
    EXPECT_NE(b[1], 0.0f);
    for (int32 f = 0; f < kBlock; ++f) {
        EXPECT_NEAR(a[static_cast<size_t>(f)], b[static_cast<size_t>(f)], 1e-5f) << f;
    }
}

TEST(SvfFilterTest, CascadesFallFasterPerStage) {
    // At four times the cutoff: 12 dB per octave per stage, two octaves up.
    struct Case {
        int32 mode;
        double atMostDb;
        double atLeastDb;
    };
    const int bin = test::binOf(4000.0, kRate);
    // The two-pole lowpass falls to about -24.5 dB here, slightly more than the analog -24.1
    // because of the frequency warping. The bounds for two, three and four stages are the two-pole
    // bounds times 2, 3 and 4; the one-pole falls half as far.
    for (const Case& c :
         {Case{SvfFilterAtomProcessor::kLowpass6, -11.0, -13.5}, Case{SvfFilterAtomProcessor::kLowpass12, -22.0, -26.0},
          Case{SvfFilterAtomProcessor::kLowpass24, -44.0, -52.0},
          Case{SvfFilterAtomProcessor::kLowpass36, -66.0, -78.0},
          Case{SvfFilterAtomProcessor::kLowpass48, -88.0, -104.0}}) {
        Rig rig;
        rig.set(c.mode, 1000.0f, kQ, 1.0f);
        const double db = test::measuredDb(rig.impulseResponse(), {bin})[0];
        EXPECT_LE(db, c.atMostDb) << "mode " << c.mode;
        EXPECT_GE(db, c.atLeastDb) << "mode " << c.mode;
    }
}

TEST(SvfFilterTest, EveryChannelIsFilteredAsItsOwnMonoSignal) {
    // 2, 4 and 8 channels in two-pole and cascaded modes: channel c equals a mono filter fed channel c.
    const auto signal = [](int32 f, int32 c) { return std::sin(0.05f * static_cast<float>((c + 1) * f + c)); };
    for (int32 channels : {2, 4, 8}) {
        for (int32 mode : {SvfFilterAtomProcessor::kLowpass12, SvfFilterAtomProcessor::kHighpass24,
                           SvfFilterAtomProcessor::kLowpass48, SvfFilterAtomProcessor::kLowpass6}) {
            Rig wide(channels);
            wide.set(mode, 2000.0f, kQ, 1.0f);
            wide.runFrames(signal);
            for (int32 c = 0; c < channels; ++c) {
                Rig mono;
                mono.set(mode, 2000.0f, kQ, 1.0f);
                const std::vector<float> expected = mono.runFrames([&](int32 f, int32) { return signal(f, c); });
                for (int32 f = 0; f < kBlock; ++f) {
                    // Allows 1e-6 instead of demanding equality, since routines for several
                    // channels may round in a different order than the mono one.
                    ASSERT_NEAR(wide.outputBuffer().sample(f, c), expected[static_cast<size_t>(f)], 1e-6f)
                        << channels << " channels, mode " << mode << ", channel " << c << ", frame " << f;
                }
            }
        }
    }
}

TEST(SvfFilterTest, ModesOutsideTheTablePassTheSignalThrough) {
    // Covers a negative number, 18 and a large value. An unknown mode has to end in a plain copy
    // of the input, because the number arrives in an event and can be anything.
    for (int32 mode : {-1, 18, 1000}) {
        Rig rig;
        rig.setMode(mode);
        const std::vector<float> out = rig.runFrames([](int32 f, int32) { return 0.5f - 0.002f * f; });
        for (int32 f = 0; f < kBlock; ++f) {
            EXPECT_EQ(out[static_cast<size_t>(f)], 0.5f - 0.002f * f) << "mode " << mode;
        }
    }
}

// ---- Arguments and the atom

TEST(SvfFilterTest, ArgumentsSetTheirFieldsAndSubStepChangesKeepTheStates) {
    Rig rig;
    rig.setArgument(SvfFilterAtomProcessor::kClipGainKey, engine::Arguments::ofFloat(2.0f));
    EXPECT_EQ(rig.mProcessor.clipGain(), 2.0f);
    // Setting the clip gain also updates its stored inverse; the two have to stay a matching pair.
    EXPECT_EQ(rig.mProcessor.inverseClipGain(), 0.5f);
    rig.setArgument(SvfFilterAtomProcessor::kResonanceModeKey, engine::Arguments::ofInt(1));
    EXPECT_EQ(rig.mProcessor.resonanceMode(), 1);
    rig.setArgument(77, engine::Arguments::ofInt(3));
    // Key 77 belongs to no setting: the value 3 must be ignored, and the step count is looked at
    // because 3 would be a valid one.
    EXPECT_EQ(rig.mProcessor.internalOversampling(), 1);

    // 1 -> 3 between blocks: the second block continues from the first one's states (no restart transient).
    Rig once;
    once.set(SvfFilterAtomProcessor::kLowpass12, 500.0f, kQ, 1.0f);
    once.settle(1.0f, 20);
    once.setArgument(SvfFilterAtomProcessor::kInternalOversamplingKey, engine::Arguments::ofInt(3));
    EXPECT_EQ(once.mProcessor.internalOversampling(), 3);
    const std::vector<float> next = once.runFrames([](int32, int32) { return 1.0f; });
    // From cleared states a 500 Hz lowpass would start near 0.001, as its first output is g^2 / (1
    // + g k + g^2) with g about 0.033. A value near 1 shows that the settled states survived the
    // change.
    EXPECT_NEAR(next[0], 1.0f, 1e-3f);

    // Out-of-range counts still filter (with the nearest count).
    once.setArgument(SvfFilterAtomProcessor::kInternalOversamplingKey, engine::Arguments::ofInt(9));
    EXPECT_NEAR(once.settle(1.0f, 2), 1.0f, 1e-3f);
}

TEST(SvfFilterTest, AtomHandsTheLinearClipGainAndDefaultOrdinals) {
    // The conversion is 10^(dB/20): -20 dB gives 0.1, and 6 dB gives 1.995 and not exactly 2.
    EXPECT_FLOAT_EQ(SvfFilterAtom::clipGainOf(-20.0), 0.1f);
    EXPECT_FLOAT_EQ(SvfFilterAtom::clipGainOf(0.0), 1.0f);
    EXPECT_NEAR(SvfFilterAtom::clipGainOf(6.0), 1.995f, 1e-3f);
    // A processor built without an atom takes the attribute defaults: one step, soft limit, 0 dB, Q mode.
    const SvfFilterAtomProcessor processor(
        engine::ProcessorConstructionRecord(0, nullptr, engine::PortLayout({0}), engine::PortLayout({0})));
    EXPECT_EQ(processor.internalOversampling(), 1);
    EXPECT_EQ(processor.nonlinearity(), SvfFilterAtomProcessor::kSoftLimit);
    EXPECT_EQ(processor.clipGain(), 1.0f);
    EXPECT_EQ(processor.resonanceMode(), SvfFilterAtomProcessor::kQualityFactor);
}

} // namespace
} // namespace vnl::common_atoms
