/*
 * Checks the cyclic and complex stretch workers, and the complex reader's filter taps, against
 * values worked out from known signals. Most cases render a synthetic source through runWorker
 * with a fixed-point ratio and a pitch factor, then compare cycle length, frequency, samples or
 * onset positions. The analytic-signal case installs its source in the reader itself and resets
 * the worker before it queries it.
 */
#include "engine/slave/EngineSettings.h"
#include "engine/slave/stretch/ComplexTimeStretchReader.h"
#include "engine/slave/stretch/ComplexTimeStretchWorker.h"
#include "engine/slave/stretch/OLATimeStretchWorker.h"
#include "engine/slave/stretch/test/StretchTestSupport.h"

#include <gtest/gtest.h>

namespace engine::test {
namespace {

TEST(OLATimeStretchWorkerTest, CycleLengthFollowsTheBasePeriodTheDriftAndTheFormant) {
    auto sine = makeSine(96000, 2, 48000.0f, 440.0);
    StretchEngineReader reader;
    struct Case {
        int32 grainSize;
        double ratio;
        float formant;
        // The expected length in frames, cut to a whole number after the formant is applied:
        // 733.824 / 0.5 = 1467.648 gives 1467, and doubling the uncut value gives 2935, where
        // doubling 1467 would give 2934.
        int32 cycle;
    };
    // Normal grain at ratio 0.5: 48000 × 0.015288 / 0.5; +12 semitones halves it, −12 doubles it.
    for (const Case& c : {Case{1, 0.5, 0.0f, 1467}, Case{1, 0.5, 12.0f, 733}, Case{1, 0.5, -12.0f, 2935},
                          Case{1, 1.0, 0.0f, 8}, Case{2, 0.999, 0.0f, 8000}}) {
        OLATimeStretchWorker ola(2, 48000, 48000, c.grainSize);
        // A single output frame is enough, since only the cycle length is read afterwards. At
        // ratio 1 the drift from the pitch is zero and cannot serve as a divisor; the expected
        // length there is 8 frames.
        runWorker(ola, reader, sine.get(), 1, fixed(c.ratio), 1.0f, c.formant);
        EXPECT_EQ(ola.cycleLength(), c.cycle) << c.grainSize << " " << c.ratio << " " << c.formant;
    }
    // Ratio equal to the pitch: both heads sit on the target, so the output is the source.
    OLATimeStretchWorker unit(2, 48000, 48000, 1);
    const StretchRun out = runWorker(unit, reader, sine.get(), 4000, kFixedOne, 1.0f);
    EXPECT_NEAR(cents(measureFrequency(out.left, 100, 3900, 48000.0), 440.0), 0.0, 0.5);
}

TEST(OLATimeStretchWorkerTest, MonoSourcesPlayOnBothChannelsAndHighPitchUsesTheFilter) {
    // The frequency comes to about 523.26 Hz, so a pitch factor of 1.5 should play it at about
    // 784.89 Hz.
    auto sine = makeSine(96000, 1, 48000.0f, 2 * 0x1p32 / 16416188.0);
    StretchEngineReader reader;
    OLATimeStretchWorker ola(1, 48000, 48000, 0);
    // Ratio and pitch differ on purpose: 20,000 output frames cover about 16,000 source frames,
    // yet the measured frequency must follow the pitch of 1.5 and not the ratio of 0.8.
    const StretchRun out = runWorker(ola, reader, sine.get(), 20000, fixed(0.8), 1.5f);
    EXPECT_EQ(out.left, out.right);
    EXPECT_NEAR(cents(measureFrequency(out.left, 2000, 19000, 48000.0), 1.5 * 2 * 0x1p32 / 16416188.0), 0.0, 1.0);
}

TEST(ComplexTimeStretchReaderTest, TransformerTapsAndAQuadratureOutput) {
    // Index 257 is the centre tap. At an odd distance n the ideal Hilbert transformer has 2 /
    // (πn), 0.6366 for n = 1, with the sign changing across the centre; even distances are exactly
    // zero. Far taps are tapered: at n = 255 the ideal is 0.0024965, but 0.0019651 is expected.
    EXPECT_NEAR(ComplexTimeStretchReader::coefficient(257 + 1), 0.63661778f, 1e-5f);
    EXPECT_NEAR(ComplexTimeStretchReader::coefficient(257 - 1), -0.63661778f, 1e-5f);
    EXPECT_NEAR(ComplexTimeStretchReader::coefficient(257 + 3), 0.21220060f, 1e-5f);
    EXPECT_NEAR(ComplexTimeStretchReader::coefficient(257 + 255), 0.0019651460f, 1e-5f);
    EXPECT_NEAR(ComplexTimeStretchReader::coefficient(0), -0.0019411774f, 1e-5f);
    EXPECT_EQ(ComplexTimeStretchReader::coefficient(257), 0.0f);
    EXPECT_EQ(ComplexTimeStretchReader::coefficient(257 + 2), 0.0f);

    // The analytic signal of a cosine has a constant magnitude: its imaginary part is the sine.
    auto cosine = makeSource(20000, 1, 48000.0f, [](int64 f) { return std::cos(2.0 * std::numbers::pi * 1000.0 * f / 48000.0); });
    StretchEngineReader reader;
    ComplexTimeStretchWorker worker(1, 48000, 48000, 1);
    std::vector<int64> none;
    reader.install(none, cosine.get(), false, 0, 0);
    worker.reset();
    // Starting at frame 2000 leaves real signal on both sides of the filter. The cosine's period
    // is 48 frames, which shares no factor with the step of 7, so the 15 positions fall on 15
    // different phases.
    for (int64 f = 2000; f < 2100; f += 7) {
        const std::complex<float> z = worker.analytic(reader, f * kFixedOne);
        EXPECT_NEAR(std::abs(z), 1.0f, 0.03f) << f;
        EXPECT_NEAR(z.imag(), std::sin(2.0 * std::numbers::pi * 1000.0 * f / 48000.0), 0.03) << f;
    }
    // Silence around both positions leaves the rotation alone.
    auto silence = makeSource(20000, 1, 48000.0f, [](int64) { return 0.0; });
    reader.install(none, silence.get(), false, 0, 0);
    worker.reset();
    // Multiplying by 1 + 0i changes neither phase nor level. Silence has zero magnitude and so no
    // phase to match; normalising it would divide zero by zero.
    EXPECT_EQ(worker.phaseMatch(reader, 1000, 3000), std::complex<float>(1.0f, 0.0f));
}

TEST(ComplexTimeStretchWorkerTest, DriftLimitsUnitPlaybackAndStereoRendersTheLeftChannel) {
    // At 48 kHz the limits are 10, 13.3 and 20 ms for grain sizes 0, 1 and 2; a size outside that
    // range gets a limit of zero.
    EXPECT_EQ(ComplexTimeStretchWorker(2, 48000, 48000, 0).driftLimit(), 480 * kFixedOne);
    EXPECT_EQ(ComplexTimeStretchWorker(2, 48000, 48000, 1).driftLimit(), 640 * kFixedOne);
    EXPECT_EQ(ComplexTimeStretchWorker(2, 48000, 48000, 2).driftLimit(), 960 * kFixedOne);
    EXPECT_EQ(ComplexTimeStretchWorker(2, 48000, 48000, 7).driftLimit(), 0);

    std::vector<std::vector<float>> channels(2, std::vector<float>(30000));
    for (size_t f = 0; f < 30000; ++f) {
        channels[0][f] = static_cast<float>(0.5 * std::sin(f * 0.05));
        // A constant right channel exposes any mixing: averaging the channels would add 0.45 to
        // the output, far beyond the 0.005 tolerance below.
        channels[1][f] = 0.9f;
    }
    // `channels` is passed without a move because the comparison at the end still reads it.
    InMemorySampleSource source(channels, 48000.0f);
    StretchEngineReader reader;
    ComplexTimeStretchWorker worker(2, 48000, 48000, 1);
    const StretchRun out = runWorker(worker, reader, &source, 10000, kFixedOne, 1.0f);
    EXPECT_EQ(out.left, out.right);
    // The 16-tap interpolation at whole frames is a gentle low-pass; a slow sine passes within a fraction of 1 %.
    for (size_t f = 100; f < 10000; f += 97) {
        EXPECT_NEAR(out.left[f], channels[0][f], 5e-3f) << f;
    }
}

TEST(ComplexTimeStretchWorkerTest, OtherGrainSizesKeepThePitchAndShiftOnsetsByAtMostTheDriftLimit) {
    auto sine = makeSine(48000, 1, 48000.0f, 440.0);
    auto clicks = makeClicks(48000, 1, 48000.0f, 2400, 12000);
    for (int32 grain : {0, 1, 2}) {
        ComplexTimeStretchWorker worker(1, 48000, 48000, grain);
        // The limit is fixed point with 32 fraction bits; the shift leaves whole source frames.
        const int64 limit = worker.driftLimit() >> 32;
        for (double ratio : {0.5, 2.0}) {
            StretchEngineReader reader;
            // Enough output to cross the whole source once: 96,000 frames at ratio 0.5 and 24,000
            // at ratio 2.
            const int64 frames = static_cast<int64>(48000 / ratio);
            const StretchRun tone = runWorker(worker, reader, sine.get(), frames, fixed(ratio), 1.0f);
            EXPECT_NEAR(cents(measureFrequency(tone.left, frames / 5, 4 * frames / 5, 48000.0), 440.0), 0.0, 1.0)
                << grain << " " << ratio;
            const StretchRun track = runWorker(worker, reader, clicks.get(), frames, fixed(ratio), 1.0f);
            for (int64 onset : findOnsets(track.left, 48000.0, 2400)) {
                const double source = static_cast<double>(onset) * ratio;
                // Snaps the onset to the nearest source click, at 2400 plus a multiple of 12,000.
                // At ratio 2 an onset at 7300 maps to source frame 14,600, whose nearest click is
                // 14,400, expected at output frame 7200. With grain size 1 the tolerance is then
                // 640 / 2 + 240 = 560 frames.
                const double nearest = 2400.0 + 12000.0 * std::round((source - 2400.0) / 12000.0);
                // The playhead strays up to the limit in source frames, that is limit ÷ ratio output frames.
                EXPECT_NEAR(static_cast<double>(onset), nearest / ratio, static_cast<double>(limit) / ratio + 240.0)
                    << grain << " " << ratio;
            }
        }
    }
}

} // namespace
} // namespace engine::test
