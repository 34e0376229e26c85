/*
 * Checks that the split bands add up to the source again, that window, fade and drift lengths
 * depend on band and grain size, and that two process-wide settings change what a 24-band worker
 * plays. Tests that write gKesolaParameters hold a SettingsGuard, because those values outlive a
 * test. The playback test runs one worker several times at ratio one and compares mean energies.
 */
#include "engine/slave/EngineSettings.h"
#include "engine/slave/stretch/MK2TimeStretchWorker.h"
#include "engine/slave/stretch/SubbandTimeStretchReader.h"
#include "engine/slave/stretch/test/StretchTestSupport.h"

#include <gtest/gtest.h>

namespace engine::test {
namespace {

/// Restores the process-wide stretcher settings a test changes.
struct SettingsGuard {
    // Stores fixed values, not ones saved at construction, so a test begun under other settings
    // still ends with 1.0, -1 and true.
    ~SettingsGuard() {
        gKesolaParameters.uhdFilterLength.store(1.0);
        gKesolaParameters.soloSubband.store(-1);
        gKesolaParameters.uhdEnableAmplifier.store(true);
    }
};

TEST(SubbandTimeStretchReaderTest, FourBandsSumToTheSourceFromFrameZero) {
    auto noise = makeSource(40000, 2, 48000.0f, [](int64 f) { return std::sin(f * 0.3) * 0.4 + std::sin(f * 0.01) * 0.3; });
    SubbandTimeStretchReader bands(48000.0f);
    StretchEngineReader reader;
    std::vector<int64> none;
    reader.install(none, noise.get(), false, 0, 0);
    bands.produceTo(reader, 20000);
    // Bands come in whole hops: a request for 20000 frames ends at a multiple of kHop.
    EXPECT_EQ(bands.bandFramesProduced(), 3 * SubbandTimeStretchReader::kHop);
    for (int64 f : {0, 1, 511, 5000, 19999}) {
        float sum = 0.0f;
        for (int32 b = 0; b < SubbandTimeStretchReader::kBands; ++b) {
            sum += bands.bandAt(0, b, f);
        }
        EXPECT_NEAR(sum, std::sin(f * 0.3) * 0.4 + std::sin(f * 0.01) * 0.3, 2e-3) << f;
    }
    // The slow part lives in band 0, the fast one (0.3 rad per frame, 2.3 kHz) in band 2.
    EXPECT_NEAR(bands.bandAt(0, 0, 10000), std::sin(10000 * 0.01) * 0.3, 0.02);
}

TEST(SubbandEnvelopeReaderTest, WindowsAndFadeLengthsPerBand) {
    SubbandEnvelopeFollowingTimeStretchReader<24, 1> soft(1, 48000.0f, true);
    SubbandEnvelopeFollowingTimeStretchReader<24, 1> hard(1, 48000.0f, false);
    EXPECT_EQ(soft.window(0), 800);
    EXPECT_EQ(soft.window(23), 480);
    // Only the last constructor argument differs from soft: false halves the top band's window
    // from 480 to 240 frames.
    EXPECT_EQ(hard.window(23), 240);
    EXPECT_EQ(soft.fadeLength(0), 800);
    EXPECT_EQ(soft.fadeLength(23), 50);
    EXPECT_EQ(soft.maxWindow(), 800);
    // A long "uhd_filterlen" at a high rate is held to the moving-average lines.
    SettingsGuard guard;
    gKesolaParameters.uhdFilterLength.store(100.0);
    SubbandEnvelopeFollowingTimeStretchReader<24, 1> longest(1, 192000.0f, true);
    using Reader = SubbandEnvelopeFollowingTimeStretchReader<24, 1>;
    EXPECT_EQ(longest.window(0), Reader::kMaxWindow);
}

TEST(MK2TimeStretchWorkerTest, DriftLimitsByGrainSize) {
    struct Case {
        int32 grainSize;
        int64 band0;
        int64 band23;
    };
    for (const Case& c : {Case{0, 3360, 360}, Case{1, 3360, 480}, Case{2, 3360, 720}, Case{5, 2400, 240}}) {
        MK2TimeStretchWorker<24, 1> worker(1, 48000, 48000, 0, false, c.grainSize);
        // The limit is 32.32 fixed point, so the shift leaves whole frames: at 48 kHz, 3360 is 70
        // ms and 240 is 5 ms.
        EXPECT_EQ(worker.driftLimit(0) >> 32, c.band0) << c.grainSize;
        EXPECT_EQ(worker.driftLimit(23) >> 32, c.band23) << c.grainSize;
    }
}

TEST(MK2TimeStretchWorkerTest, SoloBandAndAmplifierSwitches) {
    SettingsGuard guard;
    // 800 Hz lies in band 11: neighbouring bands meet at half their edges, here 740 and 860 Hz.
    auto sine = makeSine(48000, 1, 48000.0f, 800.0);
    StretchEngineReader reader;
    // Mean square over frames 4000 to 11999, which leaves out the start of a run; the signal must
    // hold at least 12000 frames. A 0.5 sine gives 0.5 * 0.5 / 2 = 0.125.
    const auto energy = [](const std::vector<float>& signal) {
        double sum = 0.0;
        for (size_t i = 4000; i < 12000; ++i) {
            sum += signal[i] * signal[i];
        }
        return sum / 8000.0;
    };
    // runWorker resets the worker and installs the source anew, so the runs differ only in the
    // settings, which must take effect on a worker already built.
    MK2TimeStretchWorker<24, 1> worker(1, 48000, 48000, 0, false, 1);
    const double all = energy(runWorker(worker, reader, sine.get(), 12000, kFixedOne, 1.0f).left);
    EXPECT_NEAR(all, 0.125, 0.02); // a 0.5 sine played back whole
    gKesolaParameters.soloSubband.store(11);
    EXPECT_GT(energy(runWorker(worker, reader, sine.get(), 12000, kFixedOne, 1.0f).left), 0.8 * all);
    gKesolaParameters.soloSubband.store(5);
    EXPECT_LT(energy(runWorker(worker, reader, sine.get(), 12000, kFixedOne, 1.0f).left), 0.01 * all);
    gKesolaParameters.soloSubband.store(-1);
    gKesolaParameters.uhdEnableAmplifier.store(false);
    // Without the envelope the bands' flattened fine structure plays: about unit amplitude in the sine's band.
    const double flat = energy(runWorker(worker, reader, sine.get(), 12000, kFixedOne, 1.0f).left);
    // Unit amplitude has a mean square of 0.5, four times the 0.125 above; 2.5 leaves a margin.
    EXPECT_GT(flat, 2.5 * all);
}

} // namespace
} // namespace engine::test
