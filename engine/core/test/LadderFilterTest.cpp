/*
 * Checks the ladder filters in two steps: the coefficients against closed formulas, then whole
 * filters against a linear frequency response built from those coefficients. LadderRig wires test
 * signals to a Moog or multimode processor and runs it block by block, with the filter state
 * carried from block to block and from one run to the next. For the response tests, amplitudeAt
 * measures one tone in the output and ladderMagnitude gives the gain it should have. Other tests
 * feed NaN, infinities and huge values, compare wide filters with mono ones, and check refused
 * layouts and allocation.
 */
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/processor/LadderFilterProcessor.h"
#include "engine/core/processor/MoogFilterProcessor.h"
#include "engine/core/processor/MultimodeFilterProcessor.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/test/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace engine {
namespace {

using test::layouts;
using test::Signal;
using Complex = std::complex<double>;

constexpr double kSampleRate = 48000.0;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

/// The block length: 256 frames, or less when the running block size is smaller.
int32 blockFrames() {
    return std::min(256, runningInternalBlockSize());
}

ProcessContext makeContext(int32 frames = blockFrames(), double sampleRate = kSampleRate) {
    ProcessContext context;
    context.setFrames(frames);
    context.setSampleRate(sampleRate);
    return context;
}

// ---- Coefficients

/// g, k and compensation for constant cutoff and resonance.
struct Coefficients {
    float g;
    float k;
    float compensation;
};

// Constant inputs must give constant outputs, so frame 0 stands for the whole block of 16. The
// expectation below guards this, since reading frame 0 alone would hide a varying result.
Coefficients coefficientsFor(float cutoff, float resonance, double sampleRate = kSampleRate) {
    Signal c(1);
    Signal r(1);
    c.setConstant(cutoff);
    r.setConstant(resonance);
    const ProcessContext context = makeContext(16, sampleRate);
    OwnedAudioBuffer g(AudioBuffer::create(16, 1));
    OwnedAudioBuffer k(AudioBuffer::create(16, 1));
    OwnedAudioBuffer v(AudioBuffer::create(16, 1));
    LadderFilterProcessor::computeCoefficients(context, *g, *k, *v, c.buffer(), r.buffer());
    EXPECT_TRUE(g->isConstant() && k->isConstant() && v->isConstant());
    return {g->sample(0, 0), k->sample(0, 0), v->sample(0, 0)};
}

// Pitch 69 is 440 Hz, and 12 steps double the frequency. At 48 kHz, pitch 120 (8372 Hz) gives an
// exponent of about -1.096, still inside the limit, and g of about 0.666. Pitch 160 goes past the
// limit and is held at -1.17495573, which makes 0.6912 the largest g.
double poleOf(double pitch, double sampleRate = kSampleRate) {
    const double f = 8.1757989 * std::exp2(std::min(pitch, 160.0) / 12.0);
    return 1.0 - std::exp(std::max(-2.0 * std::numbers::pi * f / sampleRate, -1.17495573));
}

// Resonance is clamped to 0..1 and scaled by 2.15 to give k, so -1 acts as 0 and 7 as 1. The
// compensation is 3 / (3 - k), about 3.53 at full resonance. Cutoffs above 160 act as 160.
TEST(LadderCoefficientsTest, MatchTheFormulas) {
    struct Case {
        float cutoff;
        float resonance;
        double g;
        double k;
        double compensation;
    };
    const double g69 = 1.0 - std::exp(-2.0 * std::numbers::pi * 440.0 / kSampleRate);
    const Case cases[] = {
        {69.0f, 0.0f, g69, 0.0, 1.0},
        {69.0f, 1.0f, g69, 2.15, 3.0 / 0.85},
        {69.0f, 0.5f, g69, 1.075, 3.0 / (3.0 - 1.075)},
        {69.0f, -1.0f, g69, 0.0, 1.0},
        {69.0f, 7.0f, g69, 2.15, 3.0 / 0.85},
        {0.0f, 0.0f, poleOf(0.0), 0.0, 1.0},
        {120.0f, 0.3f, poleOf(120.0), 0.645, 3.0 / (3.0 - 0.645)},
        {160.0f, 1.0f, 0.6912, 2.15, 3.0 / 0.85},
        {200.0f, 0.0f, poleOf(160.0), 0.0, 1.0},
        {1.0e9f, 1.0f, poleOf(160.0), 2.15, 3.0 / 0.85},
    };
    EXPECT_NEAR(g69, 0.05597, 1e-5);
    for (const Case& c : cases) {
        const Coefficients result = coefficientsFor(c.cutoff, c.resonance);
        EXPECT_NEAR(result.g, c.g, 2e-4 * c.g + 1e-7) << c.cutoff << " " << c.resonance;
        EXPECT_NEAR(result.k, c.k, 1e-6) << c.cutoff << " " << c.resonance;
        EXPECT_NEAR(result.compensation, c.compensation, 1e-3 * c.compensation) << c.cutoff << " " << c.resonance;
    }
    EXPECT_NEAR(coefficientsFor(200.0f, 0.0f).g, 0.6912, 1e-4);
}

TEST(LadderCoefficientsTest, StayFiniteForAnyInput) {
    const float values[] = {kNaN, kInf, -kInf, 1.0e30f, -1.0e30f, 0.0f, -0.0f, 69.0f};
    for (float cutoff : values) {
        for (float resonance : values) {
            // Rate 0 leaves the formula's exponent without a finite value, yet g must stay in
            // range.
            for (double rate : {kSampleRate, 0.0}) {
                const Coefficients c = coefficientsFor(cutoff, resonance, rate);
                EXPECT_TRUE(std::isfinite(c.g) && c.g >= 0.0f && c.g <= 0.6913f) << cutoff << " " << resonance;
                EXPECT_TRUE(std::isfinite(c.k) && c.k >= 0.0f && c.k <= 2.15f) << cutoff << " " << resonance;
                // The exact range is 1 to 3 / 0.85, about 3.53; the margins leave room for the
                // approximate reciprocal.
                EXPECT_TRUE(std::isfinite(c.compensation) && c.compensation >= 0.99f && c.compensation < 3.6f)
                    << cutoff << " " << resonance;
            }
        }
    }
    // NaN lands on the bounds: the highest cutoff, no resonance.
    EXPECT_NEAR(coefficientsFor(kNaN, 0.0f).g, 0.6912, 1e-4);
    EXPECT_EQ(coefficientsFor(69.0f, kNaN).k, 0.0f);
}

TEST(LadderCoefficientsTest, PerFrameInputsGivePerFrameCoefficients) {
    const int32 frames = 64;
    Signal c(1);
    Signal r(1);
    // The cutoff climbs from 20 to 146, so frames up to a pitch of about 121 follow the formula
    // and later ones sit on the pole limit.
    c.setFrames(frames, [](int32 f, int32) { return 20.0f + 2.0f * static_cast<float>(f); });
    r.setConstant(0.25f);
    OwnedAudioBuffer g(AudioBuffer::create(frames, 1));
    OwnedAudioBuffer k(AudioBuffer::create(frames, 1));
    OwnedAudioBuffer v(AudioBuffer::create(frames, 1));
    LadderFilterProcessor::computeCoefficients(makeContext(frames), *g, *k, *v, c.buffer(), r.buffer());
    EXPECT_FALSE(g->isConstant());
    for (int32 f = 0; f < frames; ++f) {
        const Coefficients single = coefficientsFor(c.buffer().sample(f, 0), 0.25f);
        // The match is exact: a moving cutoff must give the same floats as a constant one of the
        // same value.
        EXPECT_EQ(g->sample(f, 0), single.g) << f;
        EXPECT_EQ(k->sample(f, 0), single.k) << f;
        EXPECT_EQ(v->sample(f, 0), single.compensation) << f;
    }
}

// ---- Ladders

/// Runs a ladder over a signal block by block.
class LadderRig {
public:
    /// A Moog (weights empty) or multimode ladder of `channels` channels.
    LadderRig(int32 channels, bool multimode) : mInput(channels) {
        // Codes 0, 1, 2 and 3 stand for 1, 2, 4 and 8 channels. Any other count also ends up at 3,
        // so callers must pass one of these four.
        const int32 code = channels == 1 ? 0 : channels == 2 ? 1 : channels == 4 ? 2 : 3;
        if (multimode) {
            mFilter = std::make_unique<MultimodeFilterProcessor>(layouts({code, 0, 0, 0, 0, 0, 0, 0}, {code}));
        } else {
            mFilter = std::make_unique<MoogFilterProcessor>(layouts({code, 0, 0}, {code}));
        }
        mFilter->connectInput(0, mInput.port());
        mFilter->connectInput(1, mCutoff.port());
        mFilter->connectInput(2, mResonance.port());
        for (int32 i = 0; i < (multimode ? 5 : 0); ++i) {
            mFilter->connectInput(static_cast<uint32>(3 + i), mWeights[i].port());
            // A tap adds to the output only after setWeights has given it a share.
            mWeights[i].setConstant(0.0f);
        }
        mFilter->refresh();
    }
    void set(float cutoff, float resonance) {
        mCutoff.setConstant(cutoff);
        mResonance.setConstant(resonance);
    }
    // Takes at most five weights, tap 0 first, as there are five signals to hold them. A shorter
    // list leaves the later taps unchanged.
    void setWeights(std::initializer_list<float> weights) {
        int32 i = 0;
        for (float w : weights) {
            mWeights[i++].setConstant(w);
        }
    }
    /// Feeds x(frame, channel) for `total` frames; returns the output, interleaved.
    std::vector<float> run(int32 total, const std::function<float(int32, int32)>& x) {
        // Works in whole blocks and keeps the surplus: with blocks of 256, a total of 48000 runs
        // 188 blocks and returns 48128 frames. Frame numbers begin at 0 on each call, while the
        // filter state carries on from the last one.
        const int32 frames = blockFrames();
        const int32 channels = mInput.buffer().channels();
        std::vector<float> out;
        ProcessContext context = makeContext(frames);
        for (int32 start = 0; start < total; start += frames) {
            mInput.setFrames(frames, [&](int32 f, int32 c) { return x(start + f, c); });
            test::invokeRealtime(mFilter->processCallback(), context);
            const AudioBuffer& y = *static_cast<AudioOutport*>(mFilter->getOutport(0))->buffer();
            EXPECT_EQ(y.frameStride(), channels);
            for (int32 f = 0; f < frames; ++f) {
                for (int32 c = 0; c < channels; ++c) {
                    out.push_back(y.sample(f, c));
                }
            }
        }
        return out;
    }
    LadderFilterProcessor& filter() { return *mFilter; }
    Signal& input() { return mInput; }

private:
    Signal mInput;
    Signal mCutoff{1};
    Signal mResonance{1};
    Signal mWeights[5] = {Signal(1), Signal(1), Signal(1), Signal(1), Signal(1)};
    // Declared last so that it is destroyed first, while the signals whose ports it is connected
    // to still exist.
    std::unique_ptr<LadderFilterProcessor> mFilter;
};

/// The amplitude of the `frequency` component of `y` (mono) over frames from..to.
double amplitudeAt(const std::vector<float>& y, double frequency, int32 from, int32 to) {
    // Correlating with both sine and cosine makes the result independent of the filter's phase
    // shift. The squares average one half over a whole number of half periods, hence the factor 2
    // at the end.
    double s = 0.0;
    double c = 0.0;
    for (int32 n = from; n < to; ++n) {
        const double phase = 2.0 * std::numbers::pi * frequency * n / kSampleRate;
        s += y[n] * std::sin(phase);
        c += y[n] * std::cos(phase);
    }
    return 2.0 * std::hypot(s, c) / (to - from);
}

/// The small-signal response of the ladder: v·Σ wᵢ·H1ⁱ / (1 + k·(z⁻¹ + z⁻²)·H1⁴), H1 = g / (1 - (1 - g)·z⁻¹).
double ladderMagnitude(const Coefficients& c, double frequency, const std::vector<double>& weights) {
    const Complex zInv = std::polar(1.0, -2.0 * std::numbers::pi * frequency / kSampleRate);
    const Complex h1 = static_cast<double>(c.g) / (1.0 - (1.0 - static_cast<double>(c.g)) * zInv);
    const Complex h4 = std::pow(h1, 4);
    Complex taps = 0.0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        // Weight i belongs to the signal after i one-pole stages, so weight 0 takes the unfiltered
        // input.
        taps += weights[i] * std::pow(h1, static_cast<int>(i));
    }
    // At 0 Hz H1 is 1 and both delays are 1, so tap 4 alone gives a gain of 1 without resonance
    // and 3.53 / (1 + 2 · 2.15), about 0.67, at full resonance.
    return std::abs(static_cast<double>(c.compensation) * taps /
                    (1.0 + static_cast<double>(c.k) * (zInv + zInv * zInv) * h4));
}

TEST(MoogFilterTest, SmallSignalMagnitudeMatchesTheLadderResponse) {
    struct Case {
        float cutoff;
        float resonance;
        double frequency;
    };
    const Case cases[] = {
        {69.0f, 0.0f, 110.0}, {69.0f, 0.0f, 440.0},  {69.0f, 0.0f, 1760.0},  {81.0f, 0.5f, 880.0},
        {81.0f, 0.5f, 300.0}, {81.0f, 0.9f, 1000.0}, {100.0f, 0.3f, 5000.0}, {120.0f, 0.0f, 12000.0},
    };
    constexpr int32 kTotal = 48000;
    // The first quarter second is dropped to keep the start-up transient out of the measurement.
    // The remaining 36000 frames hold a whole number of half periods of each tone, for example 165
    // at 110 Hz.
    constexpr int32 kSettle = 12000;
    for (const Case& c : cases) {
        LadderRig rig(1, false);
        rig.set(c.cutoff, c.resonance);
        // Small enough for the clipper to have almost no effect, which the comparison with a
        // linear response needs.
        const double amplitude = 1.0e-3;
        const auto y = rig.run(kTotal, [&](int32 n, int32) {
            return static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * c.frequency * n / kSampleRate));
        });
        const double measured = amplitudeAt(y, c.frequency, kSettle, kTotal) / amplitude;
        // The expected gain uses the processor's own coefficients, so this checks the filter loop
        // and not the formulas. The Moog filter puts out its fourth stage alone, hence the single
        // weight on tap 4.
        const double expected = ladderMagnitude(coefficientsFor(c.cutoff, c.resonance), c.frequency, {0, 0, 0, 0, 1});
        EXPECT_NEAR(measured, expected, 0.01 * expected + 1e-5) << c.cutoff << " " << c.resonance << " " << c.frequency;
    }
}

TEST(MoogFilterTest, WithoutResonanceDcPassesAtUnity) {
    LadderRig rig(1, false);
    rig.set(60.0f, 0.0f);
    // Small enough that the clipper's share (u³ / 3456g) is negligible; the compensation 3 / (3 - 0) is 1 within
    // the approximate reciprocal's error.
    const auto y = rig.run(8192, [](int32, int32) { return 0.01f; });
    // With g about 0.034 the stages settle within a few hundred frames, so the last of 8192 is
    // steady.
    EXPECT_NEAR(y.back(), 0.01f, 1e-5);
}

TEST(MoogFilterTest, ChannelsAreFilteredIndependently) {
    for (int32 channels : {2, 4, 8}) {
        LadderRig wide(channels, false);
        wide.set(75.0f, 0.6f);
        // Each channel has its own frequency and offset, so a leak or swap between channels
        // changes the samples.
        const auto signal = [](int32 n, int32 c) {
            return 0.3f * std::sin(0.01f * static_cast<float>(n * (c + 1))) + 0.1f * static_cast<float>(c);
        };
        const auto y = wide.run(2048, signal);
        for (int32 c = 0; c < channels; ++c) {
            LadderRig mono(1, false);
            mono.set(75.0f, 0.6f);
            const auto expected = mono.run(2048, [&](int32 n, int32) { return signal(n, c); });
            for (std::size_t n = 0; n < expected.size(); ++n) {
                ASSERT_EQ(y[n * channels + c], expected[n]) << channels << " " << c << " " << n;
            }
        }
    }
}

TEST(MoogFilterTest, StaysBoundedAndFiniteAtExtremeSettings) {
    const float cutoffs[] = {-1000.0f, 0.0f, 160.0f, 1.0e6f, kNaN};
    const float resonances[] = {0.0f, 1.0f, 1.0e6f, kNaN};
    for (float cutoff : cutoffs) {
        for (float resonance : resonances) {
            LadderRig rig(2, false);
            rig.set(cutoff, resonance);
            const auto hostile = [](int32 n, int32 c) {
                // The kind of input changes every 97 frames, which doesn't divide a block of 256,
                // so changes also fall inside blocks. Channel 1 is one step ahead of channel 0: at
                // frame 0 they get 1e30 and minus infinity. Two of the six steps are silence.
                switch ((n / 97 + c) % 6) {
                case 0:
                    return 1.0e30f;
                case 1:
                    return -kInf;
                case 2:
                    return kNaN;
                case 3:
                    return (n & 1) != 0 ? 100.0f : -100.0f;
                default:
                    return 0.0f;
                }
            };
            const auto y = rig.run(4096, hostile);
            for (float value : y) {
                ASSERT_TRUE(std::isfinite(value) && std::abs(value) <= 11.5f) << cutoff << " " << resonance;
            }
            // The stored state is checked too, because a bad value there would feed into later
            // blocks even if this output looked fine.
            for (int32 i = 0; i < LadderFilterProcessor::kStateValues; ++i) {
                for (int32 c = 0; c < 2; ++c) {
                    const float s = rig.filter().state(i, c);
                    ASSERT_TRUE(std::isfinite(s) && std::abs(s) <= 11.5f) << cutoff << " " << resonance;
                }
            }
            // Afterwards an ordinary signal gives ordinary output.
            const auto after = rig.run(1024, [](int32 n, int32) { return 0.25f * std::sin(0.05f * n); });
            // The rig still holds the state left by the hostile signal, so a NaN kept in the loop
            // would surface here.
            for (float value : after) {
                ASSERT_TRUE(std::isfinite(value));
            }
        }
    }
}

TEST(MultimodeFilterTest, SmallSignalMagnitudeMatchesTheTapMix) {
    struct Case {
        std::vector<double> weights;
        float cutoff;
        float resonance;
        double frequency;
    };
    // The weights 1, -4, 6, -4, 1 expand (1 - H1)⁴, a high-pass that cancels at 0 Hz, and 0, 2, -2
    // give 2·H1·(1 - H1), a band-pass. Tap 0 alone, without resonance, returns the input at a gain
    // of 1.
    const std::vector<Case> cases = {
        {{0, 0, 0, 0, 1}, 69.0f, 0.0f, 880.0},   {{0, 0, 0, 0, 1}, 81.0f, 0.7f, 700.0},
        {{0, 0, 1, 0, 0}, 81.0f, 0.2f, 400.0},   {{1, -4, 6, -4, 1}, 81.0f, 0.0f, 3000.0},
        {{1, -4, 6, -4, 1}, 81.0f, 0.5f, 200.0}, {{0, 2, -2, 0, 0}, 90.0f, 0.4f, 1500.0},
        {{1, 0, 0, 0, 0}, 60.0f, 0.0f, 100.0},
    };
    constexpr int32 kTotal = 48000;
    constexpr int32 kSettle = 12000;
    for (const Case& c : cases) {
        LadderRig rig(1, true);
        rig.set(c.cutoff, c.resonance);
        rig.setWeights({static_cast<float>(c.weights[0]), static_cast<float>(c.weights[1]),
                        static_cast<float>(c.weights[2]), static_cast<float>(c.weights[3]),
                        static_cast<float>(c.weights[4])});
        const double amplitude = 1.0e-3;
        const auto y = rig.run(kTotal, [&](int32 n, int32) {
            return static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * c.frequency * n / kSampleRate));
        });
        const double measured = amplitudeAt(y, c.frequency, kSettle, kTotal) / amplitude;
        const double expected = ladderMagnitude(coefficientsFor(c.cutoff, c.resonance), c.frequency, c.weights);
        // The fixed part of the tolerance is ten times that of the Moog test. In the high-pass row
        // at 200 Hz large taps cancel to a gain of little more than 0.001, where 1 percent alone
        // would be a very tight bound.
        EXPECT_NEAR(measured, expected, 0.01 * expected + 1e-4) << c.weights[1] << " " << c.frequency;
    }
}

TEST(MultimodeFilterTest, StaysFiniteAtExtremeSettings) {
    LadderRig rig(2, true);
    // NaN selects the highest cutoff and 1e9 is clamped to full resonance, so the filter runs at
    // its upper limits while NaN, infinity and 1e20 arrive in turn.
    rig.set(kNaN, 1.0e9f);
    rig.setWeights({1.0f, -4.0f, 6.0f, -4.0f, 1.0f});
    const auto y = rig.run(4096, [](int32 n, int32) { return n % 3 == 0 ? kNaN : (n % 3 == 1 ? kInf : 1.0e20f); });
    for (float value : y) {
        ASSERT_TRUE(std::isfinite(value));
    }
    for (int32 i = 0; i < LadderFilterProcessor::kStateValues; ++i) {
        EXPECT_TRUE(std::isfinite(rig.filter().state(i, 0)) && std::isfinite(rig.filter().state(i, 1)));
    }
}

TEST(LadderFilterTest, LayoutsThatDoNotFitAreRefused) {
    // Refused in turn: kNoteEventCode on the signal input, two channels in with one out, one in
    // with two out, and empty lists.
    EXPECT_THROW(MoogFilterProcessor(layouts({kNoteEventCode, 0, 0}, {0})), std::invalid_argument);
    EXPECT_THROW(MoogFilterProcessor(layouts({1, 0, 0}, {0})), std::invalid_argument);
    EXPECT_THROW(MultimodeFilterProcessor(layouts({0, 0, 0, 0, 0, 0, 0, 0}, {1})), std::invalid_argument);
    EXPECT_THROW(MoogFilterProcessor(layouts({}, {})), std::invalid_argument);
    // Code 2 is four channels. Asking for a port past the last one gives null and doesn't throw.
    MultimodeFilterProcessor multimode(layouts({2, 0, 0, 0, 0, 0, 0, 0}, {2}));
    EXPECT_EQ(multimode.channels(), 4);
    EXPECT_EQ(multimode.inportCount(), 8u);
    EXPECT_NE(multimode.inport(7), nullptr);
    EXPECT_EQ(multimode.inport(8), nullptr);
    EXPECT_EQ(multimode.getOutport(1), nullptr);
}

TEST(LadderFilterTest, ProcessingAllocatesNothing) {
    LadderRig moog(8, false);
    LadderRig multimode(2, true);
    moog.set(70.0f, 0.5f);
    multimode.set(70.0f, 0.5f);
    moog.input().setConstant(0.3f);
    multimode.input().setConstant(0.3f);
    ProcessContext context = makeContext();
    // The inputs and context are set up beforehand and the callbacks invoked directly, because
    // LadderRig::run grows a vector and would allocate inside the checked section.
    test::runRealtime([&] {
        for (int32 i = 0; i < 4; ++i) {
            moog.filter().processCallback().invoke(context);
            multimode.filter().processCallback().invoke(context);
        }
    });
}

} // namespace
} // namespace engine
