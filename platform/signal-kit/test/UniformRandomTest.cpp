/*
 * Tests fillUniform both as a random source and as a reproducible one. The statistical tests start
 * from fixed seeds, so their tolerances are applied to the same draws on every run. The others
 * follow the state the caller owns: it carries the sequence from one call to the next and must not
 * move when nothing is drawn.
 */
#include "platform/signal-kit/UniformRandom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace signalkit {
namespace {

TEST(UniformRandomTest, ValuesStayInRangeWithUniformMeanAndVariance) {
    struct Case {
        float low;
        float high;
    };
    const Case cases[] = {{-1.0f, 1.0f}, {0.0f, 1.0f}, {-0x1.0p-16f, 0x1.0p-16f}, {10.0f, 12.0f}};
    for (const Case& c : cases) {
        constexpr int count = 200000;
        std::vector<float> values(count);
        std::uint32_t state = 12345;
        fillUniform(values.data(), count, c.low, c.high, state);
        double sum = 0;
        double squares = 0;
        for (float v : values) {
            ASSERT_GE(v, c.low);
            ASSERT_LE(v, c.high);
            sum += v;
            squares += static_cast<double>(v) * v;
        }
        const double width = static_cast<double>(c.high) - c.low;
        const double mean = sum / count;
        const double variance = squares / count - mean * mean;
        // Uniform: mean (low + high) / 2, variance width² / 12; bounds several standard errors wide.
        EXPECT_NEAR(mean, (static_cast<double>(c.low) + c.high) / 2, 0.005 * width) << c.low << ".." << c.high;
        // The relative standard error of the variance is sqrt(0.8 / 200000), about 0.2 %, so the 1
        // % bound leaves five of them.
        EXPECT_NEAR(variance, width * width / 12, 0.01 * width * width / 12) << c.low << ".." << c.high;
    }
}

TEST(UniformRandomTest, FillsEveryBucketEvenly) {
    constexpr int count = 100000;
    constexpr int buckets = 20;
    std::vector<float> values(count);
    std::uint32_t state = 7;
    fillUniform(values.data(), count, 0.0f, 1.0f, state);
    std::vector<int> histogram(buckets, 0);
    for (float v : values) {
        // The range test accepts the upper end, and a draw of 1.0 would give index 20; the minimum
        // puts it in bucket 19.
        ++histogram[std::min(buckets - 1, static_cast<int>(v * buckets))];
    }
    for (int b = 0; b < buckets; ++b) {
        // A bucket expects 5000 draws with a standard deviation near 69, so 300 is a little over
        // four deviations.
        EXPECT_NEAR(histogram[b], count / buckets, 300) << "bucket " << b;
    }
}

TEST(UniformRandomTest, SameSeedSameSequenceAndStatePersistsAcrossCalls) {
    std::uint32_t first = 42;
    std::uint32_t second = 42;
    std::vector<float> whole(1000);
    fillUniform(whole.data(), 1000, -1.0f, 1.0f, first);
    std::vector<float> pieces(1000);
    fillUniform(pieces.data(), 3, -1.0f, 1.0f, second);
    // Splitting after 3 values catches a generator that works in blocks and throws away the unused
    // rest of one.
    fillUniform(pieces.data() + 3, 997, -1.0f, 1.0f, second);
    EXPECT_EQ(whole, pieces);
    EXPECT_EQ(first, second);

    std::uint32_t other = 43;
    std::vector<float> different(1000);
    fillUniform(different.data(), 1000, -1.0f, 1.0f, other);
    EXPECT_NE(whole, different);
}

TEST(UniformRandomTest, NextDrawsDiffer) {
    // Two vectors drawn one after the other from one state (the dither's two draws) are independent.
    std::uint32_t state = 1;
    std::vector<float> a(4096), b(4096);
    fillUniform(a.data(), 4096, -1.0f, 1.0f, state);
    fillUniform(b.data(), 4096, -1.0f, 1.0f, state);
    double correlation = 0;
    for (int i = 0; i < 4096; ++i) {
        correlation += static_cast<double>(a[i]) * b[i];
    }
    // Independent draws have products with standard deviation 1/3, so the mean of 4096 strays by
    // about 0.005; a repeated sequence would give about 0.33.
    EXPECT_LT(std::fabs(correlation / 4096), 0.03);
}

TEST(UniformRandomTest, ZeroLengthLeavesTheStateAlone) {
    std::uint32_t state = 99;
    float value = 5.0f;
    fillUniform(&value, 0, 0.0f, 1.0f, state);
    fillUniform(&value, -3, 0.0f, 1.0f, state);
    EXPECT_EQ(state, 99u);
    EXPECT_EQ(value, 5.0f);
}

} // namespace
} // namespace signalkit
