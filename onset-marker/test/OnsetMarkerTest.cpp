#include "onset-marker/OnsetMarker.h"
#include "onset-marker/test/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace onsetmarker {
namespace {

using Feature = Vamp::Plugin::Feature;
using test::AttackSignal;
using test::makeAttackSignal;

constexpr float kRate = 44100.0f;
/// How far a reported onset may lie from the true attack.
constexpr double kToleranceSeconds = 0.003;

double seconds(const Vamp::RealTime& time) {
    return static_cast<double>(time.sec) + static_cast<double>(time.nsec) * 1e-9;
}

/// Appends the features of output 0.
void collect(const Vamp::Plugin::FeatureSet& set, std::vector<Feature>& into) {
    const auto output = set.find(0);
    if (output != set.end()) {
        into.insert(into.end(), output->second.begin(), output->second.end());
    }
    EXPECT_LE(set.size(), 1u) << "features on an output other than 0";
}

/// Runs `samples` through an initialised plug-in as a host would: blocks of `blockSize` frames `stepSize` apart
/// (zero-padded past the end), starting at `startFrame`, then the remaining features.
std::vector<Feature> run(OnsetMarker& plugin, const std::vector<float>& samples, std::size_t blockSize,
                         std::size_t stepSize, long startFrame = 0) {
    std::vector<Feature> features;
    std::vector<float> block(blockSize);
    for (std::size_t first = 0; first < samples.size(); first += stepSize) {
        for (std::size_t i = 0; i < blockSize; ++i) {
            block[i] = first + i < samples.size() ? samples[first + i] : 0.0f;
        }
        const float* channels[] = {block.data()};
        collect(plugin.process(channels, Vamp::RealTime::frame2RealTime(startFrame + static_cast<long>(first),
                                                                        static_cast<unsigned int>(kRate))),
                features);
    }
    collect(plugin.getRemainingFeatures(), features);
    return features;
}

/// A fresh plug-in, initialised for mono blocks.
std::vector<Feature> analyse(const std::vector<float>& samples, std::size_t blockSize, std::size_t stepSize) {
    OnsetMarker plugin(kRate);
    EXPECT_TRUE(plugin.initialise(1, stepSize, blockSize));
    return run(plugin, samples, blockSize, stepSize);
}

/// Expects exactly one onset near each attack and no other, each with a strength in (0, 2].
void expectOnsetsAtAttacks(const std::vector<Feature>& features, const AttackSignal& signal) {
    ASSERT_EQ(features.size(), signal.mAttacks.size());
    for (std::size_t i = 0; i < features.size(); ++i) {
        const double truth = static_cast<double>(signal.mAttacks[i]) / kRate;
        EXPECT_TRUE(features[i].hasTimestamp);
        EXPECT_FALSE(features[i].hasDuration);
        EXPECT_NEAR(seconds(features[i].timestamp), truth, kToleranceSeconds) << "attack " << i;
        ASSERT_EQ(features[i].values.size(), 1u);
        EXPECT_GT(features[i].values[0], 0.0f);
        EXPECT_LE(features[i].values[0], 2.0f);
        EXPECT_TRUE(features[i].label.empty());
    }
}

TEST(OnsetMarkerTest, ReportsItsIdentity) {
    const OnsetMarker plugin(kRate);
    EXPECT_EQ(plugin.getIdentifier(), "OnsetMarker");
    EXPECT_EQ(plugin.getName(), "Onset Marker");
    EXPECT_EQ(plugin.getDescription(), "Detect transients");
    EXPECT_FALSE(plugin.getMaker().empty());
    EXPECT_FALSE(plugin.getCopyright().empty());
    EXPECT_EQ(plugin.getPluginVersion(), 2);
    EXPECT_EQ(plugin.getVampApiVersion(), 2u);
    EXPECT_EQ(plugin.getType(), "Feature Extraction Plugin");
    EXPECT_EQ(plugin.getInputDomain(), Vamp::Plugin::TimeDomain);
    EXPECT_EQ(plugin.getPreferredBlockSize(), 65536u);
    EXPECT_EQ(plugin.getPreferredStepSize(), 0u);
    EXPECT_EQ(plugin.getMinChannelCount(), 1u);
    EXPECT_EQ(plugin.getMaxChannelCount(), 1u);
    EXPECT_TRUE(plugin.getPrograms().empty());
}

TEST(OnsetMarkerTest, DescribesItsParametersAndOutput) {
    const OnsetMarker plugin(kRate);
    const auto parameters = plugin.getParameterDescriptors();
    ASSERT_EQ(parameters.size(), 2u);

    struct Expected {
        const char* identifier;
        const char* name;
        const char* description;
        const char* unit;
        float minimum, maximum, fallback;
    };
    const Expected expected[] = {
        {"RaiseThreshold", "Attack Threshold", "", "%", 0.0f, 100.0f, 12.0f},
        {"NoiseFloor", "Noise Floor", "Level in decibels required for an onset to be considered as detected.", "dB",
         -100.0f, -20.0f, -60.0f},
    };
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].identifier);
        EXPECT_EQ(parameters[i].identifier, expected[i].identifier);
        EXPECT_EQ(parameters[i].name, expected[i].name);
        EXPECT_EQ(parameters[i].description, expected[i].description);
        EXPECT_EQ(parameters[i].unit, expected[i].unit);
        EXPECT_EQ(parameters[i].minValue, expected[i].minimum);
        EXPECT_EQ(parameters[i].maxValue, expected[i].maximum);
        EXPECT_EQ(parameters[i].defaultValue, expected[i].fallback);
        EXPECT_FALSE(parameters[i].isQuantized);
        EXPECT_EQ(plugin.getParameter(expected[i].identifier), expected[i].fallback);
    }

    const auto outputs = plugin.getOutputDescriptors();
    ASSERT_EQ(outputs.size(), 1u);
    const auto& output = outputs[0];
    EXPECT_EQ(output.identifier, "transients");
    EXPECT_EQ(output.name, "Transients");
    EXPECT_EQ(output.description, "The locations of transients");
    EXPECT_EQ(output.unit, "");
    EXPECT_TRUE(output.hasFixedBinCount);
    EXPECT_EQ(output.binCount, 1u);
    EXPECT_FALSE(output.hasKnownExtents);
    EXPECT_EQ(output.minValue, 0.0f);
    EXPECT_EQ(output.maxValue, 2.0f);
    EXPECT_FALSE(output.isQuantized);
    EXPECT_EQ(output.sampleType, Vamp::Plugin::OutputDescriptor::VariableSampleRate);
    EXPECT_EQ(output.sampleRate, kRate);
    EXPECT_FALSE(output.hasDuration);
}

TEST(OnsetMarkerTest, SetsOnlyItsOwnParametersUnclamped) {
    OnsetMarker plugin(kRate);
    plugin.setParameter("RaiseThreshold", 150.0f);
    plugin.setParameter("NoiseFloor", -120.0f);
    plugin.setParameter("raisethreshold", 3.0f);
    plugin.setParameter("Noise", 3.0f);
    EXPECT_EQ(plugin.getParameter("RaiseThreshold"), 150.0f);
    EXPECT_EQ(plugin.getParameter("NoiseFloor"), -120.0f);
    EXPECT_EQ(plugin.getParameter("raisethreshold"), 0.0f);
    EXPECT_EQ(plugin.getParameter("NoiseFloorX"), 0.0f);
}

// The attacks must come out at their true times whatever blocks the host cuts: steps smaller than blocks (overlapping
// blocks), blocks shorter than the filter, the preferred block.
struct Blocking {
    std::size_t blockSize;
    std::size_t stepSize;
};

class OnsetMarkerBlockingTest : public ::testing::TestWithParam<Blocking> {};

TEST_P(OnsetMarkerBlockingTest, ReportsEachAttackWithinAFewMilliseconds) {
    const AttackSignal signal = makeAttackSignal(kRate, 6.0);
    const std::vector<Feature> features = analyse(signal.mSamples, GetParam().blockSize, GetParam().stepSize);
    expectOnsetsAtAttacks(features, signal);

    // The analysis does not depend on the blocking: the same onsets as with the preferred block.
    const std::vector<Feature> reference = analyse(signal.mSamples, 65536, 65536);
    ASSERT_EQ(features.size(), reference.size());
    for (std::size_t i = 0; i < features.size(); ++i) {
        EXPECT_NEAR(seconds(features[i].timestamp), seconds(reference[i].timestamp), 1e-6);
        EXPECT_NEAR(features[i].values[0], reference[i].values[0], 1e-3f);
    }
}

INSTANTIATE_TEST_SUITE_P(Blockings, OnsetMarkerBlockingTest,
                         ::testing::Values(Blocking{65536, 65536}, Blocking{1024, 1024}, Blocking{2048, 512},
                                           Blocking{65536, 4096}, Blocking{1024, 100}, Blocking{100, 100},
                                           Blocking{64, 64}),
                         [](const ::testing::TestParamInfo<Blocking>& info) {
                             return "Block" + std::to_string(info.param.blockSize) + "Step" +
                                    std::to_string(info.param.stepSize);
                         });

/// `seconds` of exact silence, or of noise at about -40 dB, which lifts the bands above the default noise floor.
std::vector<float> background(double seconds, bool noisy) {
    std::vector<float> samples(static_cast<std::size_t>(kRate * seconds), 0.0f);
    if (noisy) {
        std::mt19937 random(99);
        std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
        for (float& sample : samples) {
            sample = noise(random);
        }
    }
    return samples;
}

/// The frame of `seconds`.
std::int64_t frameAt(double seconds) {
    return static_cast<std::int64_t>(std::llround(seconds * kRate));
}

// Exactly flat input leaves the smoothings flat, without the small dips that noise makes: an attack must be found
// after it as after noise, at the same time.
class OnsetMarkerClickKindTest : public ::testing::TestWithParam<test::ClickKind> {};

TEST_P(OnsetMarkerClickKindTest, IsFoundAfterSilenceAsAfterNoise) {
    for (const bool noisy : {true, false}) {
        SCOPED_TRACE(noisy ? "after noise" : "after silence");
        AttackSignal signal;
        signal.mSamples = background(6.0, noisy);
        signal.mAttacks.push_back(frameAt(5.0));
        GetParam().mAdd(signal.mSamples, signal.mAttacks[0], kRate);
        expectOnsetsAtAttacks(analyse(signal.mSamples, 4096, 4096), signal);
    }
}

INSTANTIATE_TEST_SUITE_P(ClickKinds, OnsetMarkerClickKindTest, ::testing::ValuesIn(test::clickKinds()),
                         [](const ::testing::TestParamInfo<test::ClickKind>& info) { return info.param.mName; });

TEST(OnsetMarkerTest, FindsAnAttackAtAnyTimeAfterSilence) {
    // Early in a stream the envelopes are still settling on the floor, which hid the fault; later the input is flat.
    for (const double at : {0.5, 1.0, 2.5}) {
        SCOPED_TRACE(at);
        AttackSignal signal;
        signal.mSamples = background(at + 1.0, false);
        signal.mAttacks.push_back(frameAt(at));
        test::addNoiseBurst(signal.mSamples, signal.mAttacks[0], kRate);
        expectOnsetsAtAttacks(analyse(signal.mSamples, 65536, 65536), signal);
    }
}

TEST(OnsetMarkerTest, FindsClicksInLongSilence) {
    AttackSignal signal;
    signal.mSamples = background(30.0, false);
    for (const double at : {10.0, 20.0, 29.0}) {
        signal.mAttacks.push_back(frameAt(at));
        test::addClick(signal.mSamples, signal.mAttacks.back(), 0.8f);
    }
    expectOnsetsAtAttacks(analyse(signal.mSamples, 65536, 65536), signal);
}

TEST(OnsetMarkerTest, FindsDrumHitsSeparatedByExactSilence) {
    // Gated hits 0.8 s apart: each ends in exact zeros (or in a constant offset) well before the next one.
    for (const float offset : {0.0f, 0.01f}) {
        SCOPED_TRACE(offset);
        AttackSignal signal;
        signal.mSamples = background(26.0, false);
        for (int hit = 0; hit < 31; ++hit) {
            signal.mAttacks.push_back(frameAt(0.3 + 0.8 * hit));
            (hit % 2 == 0 ? test::addKick : test::addSnare)(signal.mSamples, signal.mAttacks.back(), kRate);
        }
        for (float& sample : signal.mSamples) {
            sample += offset;
        }
        expectOnsetsAtAttacks(analyse(signal.mSamples, 65536, 65536), signal);
    }
}

TEST(OnsetMarkerTest, ARiseThatLevelsOffBeforeFallingEndsAtItsTop) {
    // A detection value that steps up from flat and holds gives a smoothing that rises, stays exactly flat and only
    // then falls: the top of that plateau ends the rise.
    constexpr long kRiseStep = 3000;
    for (const long held : {300L, 800L}) {
        SCOPED_TRACE(held);
        OnsetMarker plugin(kRate);
        Vamp::Plugin::FeatureSet set;
        for (long step = 0; step < kRiseStep + held + 3000; ++step) {
            const float value = step >= kRiseStep && step < kRiseStep + held ? 1.0f : 0.0f;
            plugin.pickOnset(Vamp::RealTime::frame2RealTime(step * OnsetMarker::kStepFrames, 44100), value, set);
        }
        std::vector<Feature> features;
        collect(set, features);
        ASSERT_EQ(features.size(), 1u);
        EXPECT_NEAR(seconds(features[0].timestamp), static_cast<double>(kRiseStep * OnsetMarker::kStepFrames) / kRate,
                    kToleranceSeconds);
        EXPECT_EQ(features[0].values[0], 1.0f);
    }
}

TEST(OnsetMarkerTest, ReportsABlocksOnsetsWithTheNextBlock) {
    std::vector<float> samples(2 * 8192, 0.0f);
    test::addClick(samples, 5000, 0.8f);

    OnsetMarker plugin(kRate);
    ASSERT_TRUE(plugin.initialise(1, 8192, 8192));
    const float* first[] = {samples.data()};
    EXPECT_TRUE(plugin.process(first, Vamp::RealTime::zeroTime).empty());

    std::vector<Feature> features;
    const float* second[] = {samples.data() + 8192};
    collect(plugin.process(second, Vamp::RealTime::frame2RealTime(8192, 44100)), features);
    ASSERT_EQ(features.size(), 1u);
    EXPECT_NEAR(seconds(features[0].timestamp), 5000.0 / kRate, kToleranceSeconds);

    // The last block has been analysed except for the remaining call, and holds nothing.
    features.clear();
    collect(plugin.getRemainingFeatures(), features);
    EXPECT_TRUE(features.empty());
}

TEST(OnsetMarkerTest, AnalysesASingleBlockWithSilenceAround) {
    std::vector<float> samples(32768, 0.0f);
    test::addClick(samples, 20000, 0.8f);

    OnsetMarker plugin(kRate);
    ASSERT_TRUE(plugin.initialise(1, 32768, 32768));
    const float* channels[] = {samples.data()};
    EXPECT_TRUE(plugin.process(channels, Vamp::RealTime::zeroTime).empty());
    std::vector<Feature> features;
    collect(plugin.getRemainingFeatures(), features);
    ASSERT_EQ(features.size(), 1u);
    EXPECT_NEAR(seconds(features[0].timestamp), 20000.0 / kRate, kToleranceSeconds);
}

TEST(OnsetMarkerTest, ReportsNothingInSilence) {
    const std::vector<float> silence(static_cast<std::size_t>(kRate * 5), 0.0f);
    EXPECT_TRUE(analyse(silence, 4096, 4096).empty());
}

TEST(OnsetMarkerTest, NoiseFloorHidesAttacksThatDoNotRiseWellAboveIt) {
    // The envelopes follow nothing below the floor: at -100 dB every attack stands out from the -80 dB background;
    // at -20 dB (a linear 0.1) the short clicks barely lift the bands above it, while the tone bursts (every second
    // attack, at -6 dB) still rise well above it.
    const AttackSignal signal = makeAttackSignal(kRate, 3.0);
    AttackSignal bursts = signal;
    bursts.mAttacks.clear();
    for (std::size_t i = 1; i < signal.mAttacks.size(); i += 2) {
        bursts.mAttacks.push_back(signal.mAttacks[i]);
    }
    {
        OnsetMarker plugin(kRate);
        plugin.setParameter("NoiseFloor", -100.0f);
        ASSERT_TRUE(plugin.initialise(1, 4096, 4096));
        EXPECT_EQ(run(plugin, signal.mSamples, 4096, 4096).size(), signal.mAttacks.size());
    }
    {
        OnsetMarker plugin(kRate);
        plugin.setParameter("NoiseFloor", -20.0f);
        ASSERT_TRUE(plugin.initialise(1, 4096, 4096));
        expectOnsetsAtAttacks(run(plugin, signal.mSamples, 4096, 4096), bursts);
    }

    // A floor above every band sample makes every ratio 1 once the envelopes have risen to it.
    std::vector<float> quiet = signal.mSamples;
    for (float& sample : quiet) {
        sample *= 0.05f;
    }
    OnsetMarker plugin(kRate);
    plugin.setParameter("NoiseFloor", -20.0f);
    ASSERT_TRUE(plugin.initialise(1, 4096, 4096));
    EXPECT_TRUE(run(plugin, quiet, 4096, 4096).empty());
}

TEST(OnsetMarkerTest, ResetKeepsOnsetsInIncreasingTimeOrder) {
    const AttackSignal signal = makeAttackSignal(kRate, 3.0);
    OnsetMarker plugin(kRate);
    ASSERT_TRUE(plugin.initialise(1, 4096, 4096));
    EXPECT_EQ(run(plugin, signal.mSamples, 4096, 4096).size(), signal.mAttacks.size());

    // The same times again: none is later than the last onset reported.
    plugin.reset();
    EXPECT_TRUE(run(plugin, signal.mSamples, 4096, 4096).empty());

    // Later times: reported again, at the shifted times.
    plugin.reset();
    const long shift = static_cast<long>(kRate) * 10;
    const std::vector<Feature> later = run(plugin, signal.mSamples, 4096, 4096, shift);
    ASSERT_EQ(later.size(), signal.mAttacks.size());
    EXPECT_NEAR(seconds(later[0].timestamp), static_cast<double>(signal.mAttacks[0] + shift) / kRate,
                kToleranceSeconds);
}

TEST(OnsetMarkerTest, ReportsNoOnsetBeforeASequenceThatStartsLate) {
    const AttackSignal signal = makeAttackSignal(kRate, 3.0);
    OnsetMarker plugin(kRate);
    ASSERT_TRUE(plugin.initialise(1, 4096, 4096));
    const long start = static_cast<long>(kRate) * 7;
    const std::vector<Feature> features = run(plugin, signal.mSamples, 4096, 4096, start);
    ASSERT_EQ(features.size(), signal.mAttacks.size());
    for (std::size_t i = 0; i < features.size(); ++i) {
        EXPECT_NEAR(seconds(features[i].timestamp), static_cast<double>(signal.mAttacks[i] + start) / kRate,
                    kToleranceSeconds);
    }
}

TEST(OnsetMarkerTest, RefusesOtherChannelCountsAndUnusableRates) {
    OnsetMarker plugin(kRate);
    EXPECT_FALSE(plugin.initialise(2, 1024, 1024));
    EXPECT_FALSE(plugin.initialise(0, 1024, 1024));
    EXPECT_TRUE(plugin.initialise(1, 1024, 1024));
    EXPECT_FALSE(plugin.initialise(2, 1024, 1024));
    EXPECT_FALSE(plugin.initialise(1, 0, 1024));
    EXPECT_FALSE(plugin.initialise(1, 1024, 0));

    OnsetMarker slow(0.5f);
    EXPECT_FALSE(slow.initialise(1, 1024, 1024));
}

TEST(OnsetMarkerTest, ProcessWithoutInitialiseReportsAnError) {
    std::vector<float> block(1024, 0.5f);
    const float* channels[] = {block.data()};

    OnsetMarker fresh(kRate);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(fresh.process(channels, Vamp::RealTime::zeroTime).empty());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ERROR: OnsetMarker::process: OnsetMarker has not been initialised\n");
    EXPECT_TRUE(fresh.getRemainingFeatures().empty());

    // A refused configuration leaves no usable one behind.
    OnsetMarker refused(kRate);
    ASSERT_TRUE(refused.initialise(1, 1024, 1024));
    ASSERT_FALSE(refused.initialise(2, 1024, 1024));
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(refused.process(channels, Vamp::RealTime::zeroTime).empty());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("has not been initialised"), std::string::npos);
}

} // namespace
} // namespace onsetmarker
