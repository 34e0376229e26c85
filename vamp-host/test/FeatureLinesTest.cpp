/*
 * Checks the exact text of feature lines. The first test compares featureLine with expected
 * strings, covering timestamps, durations, values and labels; the second runs writeFeatureLines on
 * a set with two outputs and reads the result from a string stream.
 */
#include "vamp-host/FeatureLines.h"

#include "base/core/MemoryStreams.h"

#include <gtest/gtest.h>

namespace vamphost {
namespace {

using Vamp::RealTime;
using Feature = Vamp::Plugin::Feature;

// Takes values and label by copy and moves them into the feature, so the tables below can pass
// temporaries.
Feature makeFeature(bool hasTimestamp, RealTime timestamp, bool hasDuration, RealTime duration,
                    std::vector<float> values, std::string label) {
    Feature feature;
    feature.hasTimestamp = hasTimestamp;
    feature.timestamp = timestamp;
    feature.hasDuration = hasDuration;
    feature.duration = duration;
    feature.values = std::move(values);
    feature.label = std::move(label);
    return feature;
}

TEST(FeatureLinesTest, LineForms) {
    struct Case {
        Feature feature;
        const char* line;
    };
    // Times below zero carry the sign in both parts, as in RealTime(-1, -250000000). The value
    // 123456789 shows the cut to six digits, and its exponent form gets no ".0".
    const Case cases[] = {
        {makeFeature(true, RealTime(1, 500000000), false, {}, {2.0f}, ""), " 1.500000000:2.0 "},
        {makeFeature(false, {}, false, {}, {}, ""), " 0.500000000 "},
        {makeFeature(false, {}, true, RealTime(0, 250000000), {0.125f}, "hit"), " 0.500000000, 0.250000000:0.125 hit"},
        {makeFeature(true, RealTime(2, 0), false, {}, {1.0f, -3.5f, 1e-7f, 123456789.0f}, "a b"),
         " 2.000000000:1.0,-3.5,1e-07,1.23457e+08 a b"},
        {makeFeature(true, RealTime(-1, -250000000), false, {}, {}, "\xc3\xa9t\xc3\xa9"),
         "-1.250000000 \xc3\xa9t\xc3\xa9"},
    };
    // Cases without a timestamp fall back to frame 22050 at 44100, hence their 0.5 seconds.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(featureLine(c.feature, 22050, 44100), c.line);
    }
}

TEST(FeatureLinesTest, OnlyTheChosenOutputIsWrittenInListOrder) {
    Vamp::Plugin::FeatureSet features;
    features[0].push_back(makeFeature(true, RealTime(9, 0), false, {}, {9.0f}, "other"));
    features[1].push_back(makeFeature(true, RealTime(1, 0), false, {}, {}, "first"));
    features[1].push_back(makeFeature(false, {}, false, {}, {}, "second"));
    std::string text;
    base::core::StdStringOutputStream out(&text);
    // "second" has no timestamp and lands at 4410 / 44100 = 0.1 seconds.
    writeFeatureLines(out, 4410, 44100, 1, features);
    EXPECT_EQ(text, " 1.000000000 first\n 0.100000000 second\n");

    // Output 2 has no list in the set, so nothing may be written.
    text.clear();
    writeFeatureLines(out, 0, 44100, 2, features);
    EXPECT_EQ(text, "");
}

} // namespace
} // namespace vamphost
