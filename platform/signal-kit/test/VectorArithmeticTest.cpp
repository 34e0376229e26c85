/*
 * Checks the vector kernels against plain scalar arithmetic done element by element in the tests.
 * Lengths and start offsets are swept so that whole groups, leftover tails and unaligned starts
 * all occur, and elements next to the output show whether a kernel wrote outside its range. Sums
 * with special values are compared by bit pattern, the other results by float equality. Several
 * kernels also run with source and destination in the same buffer, which must give the same result
 * as separate ones.
 */
#include "platform/signal-kit/VectorArithmetic.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

namespace signalkit {
namespace {

// Fills destination elements that a kernel must leave alone; a changed value means a write before
// or after the requested range.
constexpr float kGuard = 42.0f;
/// Both zeros, a subnormal, infinities, a NaN and ordinary values, for the sums below.
constexpr float kSpecials[] = {-0.0f,
                               0.0f,
                               std::numeric_limits<float>::denorm_min(),
                               -1.5f,
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN(),
                               1.0f / 3.0f,
                               -1e-30f};
constexpr int kSpecialKinds = static_cast<int>(sizeof(kSpecials) / sizeof(kSpecials[0]));

// Float equality would accept -0 for +0 and reject a NaN against itself, so the bit patterns are
// compared instead.
void expectSameBits(float actual, float expected, int index) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(actual), std::bit_cast<std::uint32_t>(expected)) << index;
}

TEST(VectorArithmeticTest, ElementWiseOperations) {
    // Nine elements make two groups of four and a tail of one.
    const std::vector<float> a = {1, -2, 3.5f, 4, 0.25f, -6, 7, 8, 9};
    const std::vector<float> b = {2, 3, -1, 0.5f, 4, -0.5f, 0, 1, 2};
    const int n = static_cast<int>(a.size());

    // The -1 fill occurs nowhere in the input, so an element the copy skipped shows up as a
    // mismatch.
    std::vector<float> out(n, -1.0f);
    copyVector(a.data(), out.data(), n);
    EXPECT_EQ(out, a);

    multiplyVectors(a.data(), b.data(), out.data(), n);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(out[i], a[i] * b[i]) << i;
    }

    std::vector<float> values = a;
    multiplyVectorsInPlace(b.data(), values.data(), n);
    // The separate-buffer product, already checked against scalar results, serves as the reference
    // here.
    EXPECT_EQ(values, out);

    values = a;
    addVectorsInPlace(b.data(), values.data(), n);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(values[i], a[i] + b[i]) << i;
    }
}

// The four-float groups and the tail: every length to two groups and past, from an unaligned start.
TEST(VectorArithmeticTest, AddAndInterleaveCoverGroupsAndTails) {
    for (int n = 1; n <= 13; ++n) {
        std::vector<float> left(n + 1), right(n + 1), values(n + 1);
        for (int i = 0; i <= n; ++i) {
            left[i] = 0.1f * static_cast<float>(i) + 1.0f / 3.0f;
            right[i] = -2.0f * static_cast<float>(i) - 0.7f;
            values[i] = 1e-3f * static_cast<float>(i * i) + 0.3f;
        }
        std::vector<float> sums = values;
        // Starting at element 1 moves the data one float off the start of the allocation and
        // leaves element 0 as a guard, checked on the next line.
        addVectorsInPlace(left.data() + 1, sums.data() + 1, n);
        EXPECT_EQ(sums[0], values[0]) << n;
        for (int i = 1; i <= n; ++i) {
            EXPECT_EQ(sums[i], values[i] + left[i]) << n << " " << i;
        }

        std::vector<float> doubled = values;
        // Source and destination are the same buffer, so each element must be read before its own
        // sum overwrites it.
        addVectorsInPlace(doubled.data(), doubled.data(), n);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(doubled[i], values[i] + values[i]) << n << " " << i;
        }

        // One guard lies before the 2n samples and two after: for n = 3 the samples take indices 1
        // to 6, and 0, 7 and 8 must stay 42.
        std::vector<float> frames(2 * n + 3, 42.0f);
        interleaveVectors(left.data() + 1, right.data() + 1, frames.data() + 1, n);
        EXPECT_EQ(frames[0], 42.0f) << n;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(frames[1 + 2 * i], left[1 + i]) << n << " " << i;
            EXPECT_EQ(frames[2 + 2 * i], right[1 + i]) << n << " " << i;
        }
        EXPECT_EQ(frames[2 * n + 1], 42.0f) << n;
        EXPECT_EQ(frames[2 * n + 2], 42.0f) << n;
    }
}

// Bit for bit as `addend + source[i]` element by element, at every start offset within a group and every length to
// three groups, in place too. The addends are the signed zeros a sum starts from: -0 keeps every value, +0 turns -0
// into +0; the values include both zeros, a subnormal, infinities and a NaN.
TEST(VectorArithmeticTest, AddToVectorMatchesTheElementWiseSumBitForBit) {
    for (const float addend : {-0.0f, 0.0f, 0.75f}) {
        for (int offset = 0; offset < 4; ++offset) {
            for (int n = 0; n <= 13; ++n) {
                SCOPED_TRACE(testing::Message() << "addend " << addend << " offset " << offset << " length " << n);
                // One element past the range is allocated even for length 0, so the guard check
                // after the loops has a valid index in every round.
                std::vector<float> source(offset + n + 1), destination(offset + n + 1, kGuard);
                for (int i = 0; i < n; ++i) {
                    // Adding the offset rotates the table, so the special values land in different
                    // positions of a group: at offset 3 the first value is -1.5.
                    source[offset + i] = kSpecials[(i + offset) % kSpecialKinds];
                }
                // The copy has to be taken before the calls, because the untouched source is still
                // needed to compute the expected sums.
                std::vector<float> inPlace = source;
                addToVector(addend, source.data() + offset, destination.data() + offset, n);
                addToVector(addend, inPlace.data() + offset, inPlace.data() + offset, n);
                for (int i = 0; i < offset; ++i) {
                    EXPECT_EQ(destination[i], kGuard) << i;
                }
                for (int i = 0; i < n; ++i) {
                    const float expected = addend + source[offset + i];
                    expectSameBits(destination[offset + i], expected, i);
                    expectSameBits(inPlace[offset + i], expected, i);
                }
                EXPECT_EQ(destination[offset + n], kGuard);
            }
        }
    }
}

// Bit for bit as `source[2k] + left`, `source[2k + 1] + right` frame by frame (a held stereo pair added to
// interleaved frames), at both frame offsets within a vector and every length to four vectors, in place too.
TEST(VectorArithmeticTest, AddPairToFramesMatchesTheFrameWiseSumBitForBit) {
    // The infinite left value meets the table's negative infinity, for example at offset 1 and i =
    // 4, so a NaN produced by the sum itself is compared too.
    const float pairs[][2] = {
        {0.0f, 0.0f}, {-0.0f, 0.25f}, {0.5f, -2.0f}, {std::numeric_limits<float>::infinity(), 1.0f}};
    for (const auto& pair : pairs) {
        for (int offset = 0; offset < 2; ++offset) {
            for (int frames = 0; frames <= 9; ++frames) {
                SCOPED_TRACE(testing::Message()
                             << "pair " << pair[0] << "," << pair[1] << " offset " << offset << " frames " << frames);
                // The offset counts stereo frames, so it becomes two floats each. With offset 1
                // and 3 frames the length is 9: samples at 2 to 7, guard at 8.
                const int start = 2 * offset;
                const int length = start + 2 * frames + 1;
                std::vector<float> source(length), destination(length, kGuard);
                for (int i = 0; i < 2 * frames; ++i) {
                    source[start + i] = kSpecials[(i + offset) % kSpecialKinds];
                }
                std::vector<float> inPlace = source;
                addPairToFrames(source.data() + start, pair[0], pair[1], destination.data() + start, frames);
                addPairToFrames(inPlace.data() + start, pair[0], pair[1], inPlace.data() + start, frames);
                for (int i = 0; i < start; ++i) {
                    EXPECT_EQ(destination[i], kGuard) << i;
                }
                for (int i = 0; i < 2 * frames; ++i) {
                    // The index runs from the first frame, so even values of i take the left
                    // addend and odd ones the right.
                    const float expected = source[start + i] + pair[i % 2];
                    expectSameBits(destination[start + i], expected, i);
                    expectSameBits(inPlace[start + i], expected, i);
                }
                EXPECT_EQ(destination[start + 2 * frames], kGuard);
            }
        }
    }
}

TEST(VectorArithmeticTest, PowerSpectrumIsSquaredMagnitude) {
    // Bins are interleaved real and imaginary parts: (3, 4) gives 9 + 16 = 25 and (0.5, 0.5) gives
    // 0.5. These squares and sums are exact in float, so plain equality is enough.
    const std::vector<float> bins = {3, 4, -1, 0, 0, -2, 0.5f, 0.5f};
    std::vector<float> power(4);
    powerSpectrum(bins.data(), power.data(), 4);
    EXPECT_EQ(power, (std::vector<float>{25, 1, 4, 0.5f}));
}

TEST(VectorArithmeticTest, ZeroLengthTouchesNothing) {
    // Single floats stand in for the buffers and b is the destination of every call; the first
    // copy, for instance, would turn it into 1 if it ran for one element.
    float a = 1, b = 2;
    copyVector(&a, &b, 0);
    multiplyVectors(&a, &a, &b, -1);
    multiplyVectorsInPlace(&a, &b, 0);
    addVectorsInPlace(&a, &b, 0);
    addToVector(1.0f, &a, &b, 0);
    addToVector(1.0f, &a, &b, -3);
    addPairToFrames(&a, 1.0f, 1.0f, &b, 0);
    addPairToFrames(&a, 1.0f, 1.0f, &b, -3);
    interleaveVectors(&a, &a, &b, 0);
    powerSpectrum(&a, &b, 0);
    EXPECT_EQ(b, 2.0f);
}

} // namespace
} // namespace signalkit
