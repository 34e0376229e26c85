// The quality every stretching worker must reach at ratios 0.5, 1 and 2: output length (to where a sine falls to
// half its level) within one block of the expected, the pitch of a sine unchanged within 1 cent, and the onsets of a
// click track at the stretched times within 5 ms.

#include "engine/slave/stretch/ElastiqueInstanceCache.h"
#include "engine/slave/stretch/TimeStretchWorkerFactory.h"
#include "engine/slave/stretch/test/StretchTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace engine::test {
namespace {

constexpr float kRate = 48000.0f;
constexpr int64 kSourceFrames = 48000;
constexpr int64 kOnsetTolerance = 240; // 5 ms
constexpr int64 kLengthTolerance = 1024;
/// The base frequency of the cyclic stretchers' small grain.
constexpr double kSmallBase = 0x1p32 / 16416188.0;

struct QualityCase {
    const char* name;
    int32 mode;
    int32 grainSize;
    /// The sine's frequency: a cyclic stretcher keeps the pitch of partials that are harmonics of its base
    /// frequency, so it is measured on one; its grains are as long as the base period, so the onsets are measured
    /// with the small grain (261.63 Hz).
    double frequency;
    /// Onset tolerance in frames: 5 ms, except for the stretch kit on Rubber Band, whose phase vocoder spreads an
    /// attack over its analysis window and so moves the first half-level sample up to 7 ms earlier when doubling
    /// the length (its R2 engine of the "eco" and "solo" modes up to 20 ms).
    int64 onsetTolerance = kOnsetTolerance;
};

class StretchQualityTest : public ::testing::TestWithParam<QualityCase> {
protected:
    std::unique_ptr<TimeStretchWorker> make() {
        const QualityCase& c = GetParam();
        return createTimeStretchWorker(c.mode, 2, 48000, 48000, 1e9f, 0.0f, 2, false, c.grainSize, 128);
    }
    /// Runs the worker (preserving transients "hard" at `onsets`) over `source` at `ratio` for the stretched length
    /// plus half a second.
    StretchRun stretch(StretchSampleSource* source, double ratio, std::vector<int64> onsets = {}) {
        auto worker = make();
        EXPECT_NE(worker, nullptr);
        StretchEngineReader reader;
        const int64 frames = static_cast<int64>(kSourceFrames / ratio) + 24000;
        return runWorker(*worker, reader, source, frames, fixed(ratio), 1.0f, 0.0f, 512, std::move(onsets));
    }
};

TEST_P(StretchQualityTest, LengthPitchAndOnsetsFollowTheRatio) {
    auto sine = makeSine(kSourceFrames, 2, kRate, GetParam().frequency);
    auto clicks = makeClicks(kSourceFrames, 2, kRate, 2400, 12000);
    for (double ratio : {0.5, 1.0, 2.0}) {
        const StretchRun tone = stretch(sine.get(), ratio);
        const int64 expected = static_cast<int64>(kSourceFrames / ratio);
        EXPECT_NEAR(static_cast<double>(soundingLength(tone.left, 0.25f)), static_cast<double>(expected),
                    static_cast<double>(kLengthTolerance))
            << "ratio " << ratio;
        const size_t from = static_cast<size_t>(0.2 * expected);
        const size_t to = static_cast<size_t>(0.8 * expected);
        EXPECT_NEAR(cents(measureFrequency(tone.left, from, to, kRate), GetParam().frequency), 0.0, 1.0)
            << "ratio " << ratio;
        EXPECT_NEAR(cents(measureFrequency(tone.right, from, to, kRate), GetParam().frequency), 0.0, 1.0)
            << "ratio " << ratio;

        const StretchRun track = stretch(clicks.get(), ratio, {2400, 14400, 26400, 38400});
        const std::vector<int64> onsets = findOnsets(track.left, kRate, 2400);
        ASSERT_EQ(onsets.size(), 4u) << "ratio " << ratio;
        for (size_t i = 0; i < onsets.size(); ++i) {
            const int64 at = static_cast<int64>((2400 + 12000 * static_cast<int64>(i)) / ratio);
            EXPECT_NEAR(static_cast<double>(onsets[i]), static_cast<double>(at),
                        static_cast<double>(GetParam().onsetTolerance))
                << "ratio " << ratio << " click " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, StretchQualityTest,
                         ::testing::Values(QualityCase{"stretch", kWarpStretch, 1, 440.0},
                                           QualityCase{"stretch_subbands", kWarpStretchSubbands, 1, 440.0},
                                           QualityCase{"stretch_subbands_24", kWarpStretchSubbands24, 1, 440.0},
                                           QualityCase{"cyclic", kWarpCyclic, 0, 2 * kSmallBase},
                                           QualityCase{"stretch_next", kWarpStretchNext, 0, 2 * kSmallBase},
                                           QualityCase{"stretch_complex", kWarpStretchComplex, 3, 440.0},
                                           QualityCase{"elastique_pro", kWarpElastiquePro, 1, 440.0, 336},
                                           QualityCase{"elastique", kWarpElastique, 1, 440.0, 336},
                                           QualityCase{"elastique_eco", kWarpElastiqueEco, 1, 440.0, 960},
                                           QualityCase{"elastique_solo", kWarpElastiqueSolo, 1, 440.0, 960}),
                         [](const ::testing::TestParamInfo<QualityCase>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (c == '_') {
                                     c = 'X';
                                 }
                             }
                             return name;
                         });

} // namespace
} // namespace engine::test
