/*
 * Runs the KESOLA worker over synthetic sources and checks both its derived lengths and its sound.
 * The length tests call reset() and query the worker directly; the sound tests pass it with a
 * reader to runWorker() and measure the returned channels. The fade length is a global parameter,
 * so a test that changes it has to put it back.
 */
#include "engine/slave/EngineSettings.h"
#include "engine/slave/stretch/KESOLA.h"
#include "engine/slave/stretch/test/StretchTestSupport.h"

#include <gtest/gtest.h>

namespace engine::test {
namespace {

/// Sets "fade_ms" for one scope.
struct FadeMs {
    explicit FadeMs(double ms) { gKesolaParameters.fadeMs.store(ms); }
    // Stores the fixed 7.0 and not the value found before, so two of these cannot be nested: the
    // inner one would end the outer one's setting.
    ~FadeMs() { gKesolaParameters.fadeMs.store(7.0); }
};

TEST(KesolaTest, FadeLengthFollowsFadeMsInMultiplesOfFour) {
    struct Case {
        double ms;
        int32 engineRate;
        int32 fade;
    };
    // 7 ms at 44.1 kHz are 308.7 frames, cut to 308 = 4 × 77. Both 0.01 ms and a negative time end
    // at the minimum of 4, and 100 ms (4800 frames) at the maximum of 2044.
    for (const Case& c : {Case{7.0, 48000, 336}, Case{7.0, 44100, 308}, Case{0.01, 48000, 4}, Case{100.0, 48000, 2044},
                          Case{-3.0, 48000, 4}}) {
        FadeMs fadeMs(c.ms);
        KESOLA kesola(2, 48000, c.engineRate, false, 0, false, 1);
        kesola.reset();
        EXPECT_EQ(kesola.fadeLength(), c.fade) << c.ms << " " << c.engineRate;
    }
}

TEST(KesolaTest, LagLimitsAnalysisDecimationAndGrainLengths) {
    KESOLA at48(2, 48000, 48000, true, 0, false, 2);
    at48.reset();
    // At 48 kHz these lags are 30, 30, 10 and 5 ms, and the two grain lengths below 45 and 75 ms.
    EXPECT_EQ(at48.maxLag(0), 1440);
    EXPECT_EQ(at48.maxLag(1), 1440);
    EXPECT_EQ(at48.maxLag(2), 480);
    EXPECT_EQ(at48.maxLag(3), 240);
    EXPECT_EQ(at48.maxLagFullBand(), 1440);
    EXPECT_EQ(at48.analysisShift(), 2);
    EXPECT_EQ(at48.grainLength(false), 2160);
    EXPECT_EQ(at48.grainLength(true), 3600);
    // The shift grows with the file rate so that the analysis rate stays the same: 48000 >> 2,
    // 96000 >> 3 and 192000 >> 4 are all 12000.
    EXPECT_EQ(KESOLA(1, 96000, 48000, false, 0, false, 0).analysisShift(), 3);
    EXPECT_EQ(KESOLA(1, 192000, 48000, false, 0, false, 0).analysisShift(), 4);
    KESOLA small(1, 48000, 48000, false, 0, false, 0);
    small.reset();
    EXPECT_EQ(small.grainLength(false), 960);
}

TEST(KesolaTest, UnitRatioAndPitchPlayTheSourceAndTheBandsSumToIt) {
    auto noise = makeSource(30000, 2, 48000.0f, [](int64 f) { return std::sin(f * 0.37) * std::cos(f * 0.011) * 0.5; });
    for (bool subbands : {false, true}) {
        KESOLA kesola(2, 48000, 48000, subbands, 0, false, 1);
        StretchEngineReader reader;
        const StretchRun out = runWorker(kesola, reader, noise.get(), 20000, kFixedOne, 1.0f);
        double worst = 0.0;
        for (size_t i = 0; i < 20000; ++i) {
            const double expected = std::sin(i * 0.37) * std::cos(i * 0.011) * 0.5;
            worst = std::max(worst, std::fabs(out.left[i] - expected));
        }
        // Splitting into bands and summing them costs accuracy, so that path is allowed 2e-3 where
        // the plain one must match within 1e-6.
        EXPECT_LT(worst, subbands ? 2e-3 : 1e-6) << subbands;
    }
}

TEST(KesolaTest, HighPitchRendersThroughTheHalfbandFilter) {
    auto sine = makeSine(96000, 1, 48000.0f, 300.0);
    for (float pitch : {1.2f, 1.21f}) {
        KESOLA kesola(1, 48000, 48000, false, 0, false, 1);
        StretchEngineReader reader;
        const StretchRun out = runWorker(kesola, reader, sine.get(), 20000, kFixedOne, pitch);
        // The limit is exclusive: exactly 1.2f stays off the high path, 1.21f takes it.
        EXPECT_EQ(kesola.voice(kesola.currentVoice()).mHighRatio, pitch > 1.2f);
        // Pitch shifting splices on a lag found at a quarter of the rate, so a few cents of phase slip remain.
        EXPECT_NEAR(cents(measureFrequency(out.left, 4000, 19000, 48000.0), 300.0 * pitch), 0.0, 5.0) << pitch;
        EXPECT_EQ(out.left, out.right);
    }
}

TEST(KesolaTest, TheLagSearchOfAVeryHighFileRateStaysInsideItsBuffers) {
    // 30 ms at 768 kHz is 23,040 frames, more than the read buffers hold: the search range is limited to them.
    auto sine = makeSine(400000, 2, 768000.0f, 3000.0);
    for (bool subbands : {false, true}) {
        KESOLA kesola(2, 768000, 48000, subbands, 0, false, 2);
        StretchEngineReader reader;
        // 768000 / 48000 = 16, so pitch 16 leaves the tone at 3000 Hz. The ratio of 11.2 plays at
        // 0.7 of the normal speed, so grains have to be spliced and lags searched.
        const StretchRun out = runWorker(kesola, reader, sine.get(), 8000, fixed(16.0 * 0.7), 16.0f);
        EXPECT_NEAR(cents(measureFrequency(out.left, 2000, 8000, 48000.0), 3000.0), 0.0, 10.0) << subbands;
    }
}

TEST(KesolaTest, TransientGrainsOnlyMakesTheOtherGrainsSilent) {
    auto ones = makeSource(96000, 1, 48000.0f, [](int64) { return 0.5; });
    KESOLA kesola(1, 48000, 48000, false, 0, true, 1);
    StretchEngineReader reader;
    const StretchRun out = runWorker(kesola, reader, ones.get(), 12000, fixed(0.7), 1.0f);
    // The first grain (a transient grain, 60 ms) sounds; the ones after it stay silent.
    EXPECT_NEAR(out.left[100], 0.5f, 1e-3f);
    // 60 ms are 2880 frames, so this position and the next lie well past the first grain.
    EXPECT_EQ(out.left[6000], 0.0f);
    EXPECT_EQ(out.left[11000], 0.0f);
}

TEST(KesolaTest, ATransientTooCloseAheadIsSkipped) {
    auto ones = makeSource(96000, 1, 48000.0f, [](int64) { return 0.5; });
    KESOLA kesola(1, 48000, 48000, false, 1, false, 1);
    StretchEngineReader reader;
    // Onsets inside the first 3F frames are never used, and the grid of later ones keeps playing.
    const StretchRun out = runWorker(kesola, reader, ones.get(), 8000, kFixedOne, 1.0f, 0.0f, 512, {100, 1100, 5000});
    // The source is constant, so a gap, a doubled grain or fades that do not add up to 1 would
    // show as a departure from 0.5 at that frame.
    for (size_t i = 0; i < out.left.size(); ++i) {
        ASSERT_NEAR(out.left[i], 0.5f, 1e-3f) << i;
    }
}

} // namespace
} // namespace engine::test
