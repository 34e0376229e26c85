#include "platform/signal-kit/VectorArithmetic.h"

#include <gtest/gtest.h>

#include <vector>

namespace signalkit {
namespace {

TEST(VectorArithmeticTest, ElementWiseOperations) {
    const std::vector<float> a = {1, -2, 3.5f, 4, 0.25f, -6, 7, 8, 9};
    const std::vector<float> b = {2, 3, -1, 0.5f, 4, -0.5f, 0, 1, 2};
    const int n = static_cast<int>(a.size());

    std::vector<float> out(n, -1.0f);
    copyVector(a.data(), out.data(), n);
    EXPECT_EQ(out, a);

    multiplyVectors(a.data(), b.data(), out.data(), n);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(out[i], a[i] * b[i]) << i;
    }

    std::vector<float> values = a;
    multiplyVectorsInPlace(b.data(), values.data(), n);
    EXPECT_EQ(values, out);

    values = a;
    addVectorsInPlace(b.data(), values.data(), n);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(values[i], a[i] + b[i]) << i;
    }
}

TEST(VectorArithmeticTest, PowerSpectrumIsSquaredMagnitude) {
    const std::vector<float> bins = {3, 4, -1, 0, 0, -2, 0.5f, 0.5f};
    std::vector<float> power(4);
    powerSpectrum(bins.data(), power.data(), 4);
    EXPECT_EQ(power, (std::vector<float>{25, 1, 4, 0.5f}));
}

TEST(VectorArithmeticTest, ZeroLengthTouchesNothing) {
    float a = 1, b = 2;
    copyVector(&a, &b, 0);
    multiplyVectors(&a, &a, &b, -1);
    multiplyVectorsInPlace(&a, &b, 0);
    addVectorsInPlace(&a, &b, 0);
    powerSpectrum(&a, &b, 0);
    EXPECT_EQ(b, 2.0f);
}

} // namespace
} // namespace signalkit
