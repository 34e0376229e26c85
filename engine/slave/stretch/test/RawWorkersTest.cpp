/*
 * Checks the workers that play a source without splicing grains: a plain copy, a resampler driven
 * by the pitch factor and one driven by the ratio. Constant and ramp sources make levels and
 * positions readable from single samples, while sines are measured for their frequency. One reader
 * serves several runs of a test, since runWorker() sets it up for each run; a direct stretch()
 * call goes on from the state the last run left.
 */
#include "engine/slave/stretch/InterpolatingTimeStrechWorker.h"
#include "engine/slave/stretch/NeutralRawTimeStrechWorker.h"
#include "engine/slave/stretch/RawTimeStrechWorker.h"
#include "engine/slave/stretch/test/StretchTestSupport.h"

#include <gtest/gtest.h>

namespace engine::test {
namespace {

TEST(RawWorkersTest, NeutralRawCopiesTheSourceAndFadesBeforeTheEnd) {
    auto ramp = makeSource(5000, 2, 48000.0f, [](int64 f) { return f * 1e-4; });
    StretchEngineReader reader;
    NeutralRawTimeStrechWorker copy(2, 48000, 48000, 1'000'000, 0);
    // Ratio 1.7, pitch 2 and formant 5 have no effect on this worker: output frame i is source
    // frame i.
    const StretchRun same = runWorker(copy, reader, ramp.get(), 3000, fixed(1.7), 2.0f, 5.0f, 1000);
    for (size_t i = 0; i < 3000; ++i) {
        ASSERT_EQ(same.left[i], static_cast<float>(i * 1e-4)) << i;
    }

    auto ones = makeSource(5000, 1, 48000.0f, [](int64) { return 1.0; });
    NeutralRawTimeStrechWorker fading(1, 48000, 48000, 1000, 100);
    // With the end at 1000 and a fade of 100 the level is 1 up to frame 900, one half at 950 and 0
    // from 1000 on. The mono source feeds both outputs.
    const StretchRun out = runWorker(fading, reader, ones.get(), 1200, kFixedOne, 1.0f);
    EXPECT_EQ(out.left[900], 1.0f);
    EXPECT_NEAR(out.left[950], 0.5f, 1e-6f);
    EXPECT_NEAR(out.left[1000], 0.0f, 1e-6f);
    EXPECT_EQ(out.left[1001], 0.0f);
    EXPECT_EQ(out.right[950], out.left[950]);
}

TEST(RawWorkersTest, NeutralRawMatchesTheFadeLevelFrameByFrameWhateverTheBlocks) {
    // Blocks before the fade skip the multiply; blocks ending on the last frame at level 1 or the first one below
    // it, starting inside the fade, or running past the end must give what the level of every frame gives.
    auto source = makeSource(3000, 2, 48000.0f, [](int64 f) { return 0.3 + f * 1e-4; });
    StretchEngineReader reader;
    struct Case {
        int64 end;
        int64 fade;
        uint32 block;
    };
    // The fade's first frame below 1 is 901 (no fade: 1001 is silent).
    for (const Case c : {Case{1000, 100, 901}, Case{1000, 100, 902}, Case{1000, 100, 7}, Case{1000, 0, 1001},
                         Case{1000, 0, 1002}, Case{1'000'000, 0, 512}}) {
        // Blocks of 901 end on frame 900, the last at full level, and blocks of 902 take in 901,
        // the first below it. With 7, the block from 896 to 902 straddles the fade's start and
        // later ones begin inside the fade.
        NeutralRawTimeStrechWorker worker(2, 48000, 48000, c.end, c.fade);
        const StretchRun out = runWorker(worker, reader, source.get(), 2000, kFixedOne, 1.0f, 0.0f, c.block);
        EndFade fade;
        fade.configure(c.end, c.fade);
        for (size_t i = 0; i < 2000; ++i) {
            // The sample is rounded to float before it is multiplied by the level; doing the
            // product in double could round differently and fail the exact comparison.
            const float expected = static_cast<float>(0.3 + static_cast<double>(i) * 1e-4) * fade.levelAt(static_cast<int64>(i));
            ASSERT_EQ(out.left[i], expected) << c.end << " " << c.fade << " " << c.block << " " << i;
            ASSERT_EQ(out.right[i], expected) << c.end << " " << c.fade << " " << c.block << " " << i;
        }
    }
}

TEST(RawWorkersTest, RawResamplesByThePitchFactorAndFades) {
    // A 44.1 kHz file played at 48 kHz keeps its pitch.
    auto sine = makeSine(44100, 2, 44100.0f, 440.0);
    StretchEngineReader reader;
    RawTimeStrechWorker raw(2, 44100, 48000, 1'000'000, 0);
    // 44100 / 48000 = 0.91875 source frames per output frame, so 40000 frames use 36750 of the
    // source's 44100. The ratio of 0 plays no part in the speed.
    const StretchRun out = runWorker(raw, reader, sine.get(), 40000, 0, 44100.0f / 48000.0f);
    EXPECT_NEAR(cents(measureFrequency(out.left, 1000, 39000, 48000.0), 440.0), 0.0, 1.0);

    auto ones = makeSource(5000, 1, 48000.0f, [](int64) { return 1.0; });
    RawTimeStrechWorker fading(1, 48000, 48000, 1000, 100);
    const StretchRun faded = runWorker(fading, reader, ones.get(), 1100, 0, 1.0f);
    EXPECT_NEAR(faded.left[500], 1.0f, 0.01f);
    // Measured against frame 500 and not against 1, as the interpolated level may itself be off by
    // up to 0.01.
    EXPECT_NEAR(faded.left[950], 0.5f * faded.left[500], 0.01f);
    EXPECT_EQ(faded.left[1001], 0.0f);
    fading.setEndFrame(5000); // past the fade start: no change
    const StretchRun again = runWorker(fading, reader, ones.get(), 1100, 0, 1.0f);
    // Had the end moved to 5000, frame 1001 would sound.
    EXPECT_EQ(again.left[1001], 0.0f);
}

TEST(RawWorkersTest, RepitchFollowsTheRatioAndOversamplesFrom1Point2) {
    auto sine = makeSine(96000, 2, 48000.0f, 440.0);
    StretchEngineReader reader;
    for (double ratio : {0.5, 1.5, 2.0}) {
        InterpolatingTimeStrechWorker repitch(2, 48000, 48000, true);
        // The ratio is the playback speed here, so the pitch moves with it: 440 Hz becomes 220,
        // 660 and 880 Hz.
        const StretchRun out = runWorker(repitch, reader, sine.get(), 40000, fixed(ratio), 1.0f);
        EXPECT_NEAR(cents(measureFrequency(out.left, 1000, 39000, 48000.0), 440.0 * ratio), 0.0, 1.0) << ratio;
        EXPECT_EQ(repitch.oversampled(), ratio >= 1.2);
    }
    InterpolatingTimeStrechWorker at(2, 48000, 48000, true);
    // Pins the limit to one unit of the fixed-point ratio: the step itself oversamples, one less
    // does not, and the same worker switches back.
    runWorker(at, reader, sine.get(), 16, InterpolatingTimeStrechWorker::kOversampleStep, 1.0f);
    EXPECT_TRUE(at.oversampled());
    runWorker(at, reader, sine.get(), 16, InterpolatingTimeStrechWorker::kOversampleStep - 1, 1.0f);
    EXPECT_FALSE(at.oversampled());

    // A ratio of 0 keeps the position: the same frame all block long.
    InterpolatingTimeStrechWorker standing(2, 48000, 48000, true);
    const StretchRun still = runWorker(standing, reader, sine.get(), 512, 0, 1.0f);
    EXPECT_EQ(standing.position(), 0);
    for (float v : still.left) {
        ASSERT_EQ(v, still.left[0]);
    }
}

TEST(RawWorkersTest, AnUnderrunPlaysSilenceAndTheWorkerGoesOn) {
    auto ones = makeSource(20000, 2, 48000.0f, [](int64) { return 1.0; });
    ones->setMissing(0, 20000);
    StretchEngineReader reader;
    NeutralRawTimeStrechWorker raw(2, 48000, 48000, 1'000'000, 0);
    const StretchRun out = runWorker(raw, reader, ones.get(), 512, kFixedOne, 1.0f);
    EXPECT_EQ(out.left[0], 0.0f);
    // An empty range ends the underrun. The direct call below uses the same worker and reader
    // without a new install, and must deliver source samples again.
    ones->setMissing(0, 0);
    std::vector<float> ring(2048);
    StretchOutput output{2048, 0, ring.data()};
    raw.stretch(reader, output, 512, kFixedOne, 1.0f, 0.0f, 0);
    EXPECT_EQ(ring[0], 1.0f);
}

} // namespace
} // namespace engine::test
