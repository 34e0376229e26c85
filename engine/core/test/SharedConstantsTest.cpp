/*
 * Recomputes windows, sinc kernels, interpolation coefficients, curves and fades from closed
 * formulas in double precision and compares them with the tables that SharedConstants hands out.
 * The fixture builds the curve and fade tables once, before its first test, and the tests then
 * share them read-only. The reference helpers form a chain: the kernel test multiplies the Kaiser
 * window by the sinc, and the interpolation test multiplies the Blackman window by the same sinc.
 * Tests of the free formulas at the end use plain TEST because they read no table.
 */
#include "engine/core/dsp/SharedConstants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <thread>
#include <vector>

namespace engine {
namespace {

constexpr double kPi = std::numbers::pi;

// The exact comparison with 0.0 is enough, since only a true zero would divide 0 by 0. At other
// whole numbers the sine vanishes, so the result is zero up to rounding.
double referenceSinc(double x) {
    return x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
}

// Maps n = 0 to length - 1 onto t = -1 to 1. At both ends the root is 0 and the value is 1 /
// I0(6), about 0.0148733, the number the window test expects. An n outside that range makes the
// root negative and gives NaN.
double referenceKaiser(int32 taps, int32 n) {
    const double length = taps * 1024.0;
    const double t = 2.0 * n / (length - 1.0) - 1.0;
    return std::cyl_bessel_i(0.0, 6.0 * std::sqrt(1.0 - t * t)) / std::cyl_bessel_i(0.0, 6.0);
}

// The argument is a distance in samples, from -8 to 8. The three weights add up to 0.999999 at x =
// 0 and leave about 0.0069 at either end.
double referenceBlackman16(double x) {
    return 0.42659 + 0.49656 * std::cos(x * kPi / 8.0) + 0.076849 * std::cos(x * kPi / 4.0);
}

/// A 32.32 fixed-point value.
uint64 fixed(double value) {
    // 1.5 becomes 0x180000000. The value must stay below 2^31, because llround returns a signed
    // 64-bit number.
    return static_cast<uint64>(std::llround(value * 4294967296.0));
}

/// Builds the curve and fade tables on a thread of its own, so that this thread's floating-point control
/// register stays as the test runner set it.
class SharedConstantsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The join makes the tables complete before the first test reads them.
        std::thread([] { SharedConstants::initialize(); }).join();
    }
};

TEST_F(SharedConstantsTest, KaiserWindowsFollowTheBesselFormula) {
    for (const int32 taps : {16, 32, 64}) {
        const double* window = SharedConstants::kaiserWindow(taps);
        const int32 length = taps * 1024;
        EXPECT_NEAR(window[0], 0.0148733, 1e-7) << taps;
        EXPECT_DOUBLE_EQ(window[0], window[length - 1]) << taps;
        // The length is even, so the peak lies halfway between length / 2 - 1 and length / 2.
        // Neither sample reaches 1.0 exactly.
        EXPECT_LT(window[length / 2], 1.0);
        EXPECT_GT(window[length / 2], 0.999999);
        for (const int32 n : {1, 1000, length / 3, length / 2 - 1, length - 7}) {
            EXPECT_NEAR(window[n], referenceKaiser(taps, n), 1e-13) << taps << ", " << n;
            EXPECT_NEAR(window[n], window[length - 1 - n], 1e-13) << taps << ", " << n;
        }
    }
}

TEST_F(SharedConstantsTest, KaiserWindowOfAnotherSizeEndsTheProcess) {
    // The death test makes the call in a child process, so the test run itself survives, and
    // matches the text against what that child prints to stderr.
    EXPECT_DEATH(SharedConstants::kaiserWindow(24), "Illegal state: invalid size");
}

TEST_F(SharedConstantsTest, KernelZeroAtPhaseZeroSamplesTheSincAtWholeNumbers) {
    const float* row = SharedConstants::sincTables() + SharedConstants::sincTableOffset(0, 0);
    // Kernel 0 has cut-off 1, so at phase 0 tap j is weighted by sinc(7 - j), which is zero except
    // at j = 7. The loop covers the whole row, including the entries after the 16 taps.
    for (int32 j = 0; j < SharedConstants::kKernelRowLength; ++j) {
        EXPECT_NEAR(row[j], j == 7 ? 1.0 : 0.0, 1e-7) << j;
    }
}

TEST_F(SharedConstantsTest, BandLimitedKernelsMatchTheWindowedSinc) {
    struct Case {
        int32 kernel;
        double cutoff;
    };
    // Kernel k belongs to rate 2^(k / 16) × (1 + (k % 16) / 16), with a whole-number division in
    // the exponent, and its cut-off is the inverse of that rate. Kernel 24 gives 2 × 1.5 = 3 and
    // so 16/48; kernel 63 gives 8 × 1.9375 = 15.5 and so 16/248.
    const Case cases[] = {{0, 1.0}, {1, 16.0 / 17.0}, {16, 0.5}, {24, 16.0 / 48.0}, {63, 16.0 / 248.0}, {64, 0.0625}};
    const float* tables = SharedConstants::sincTables();
    for (const Case& c : cases) {
        const int32 taps = SharedConstants::tapsForIndex(c.kernel);
        for (const int32 phase : {0, 1, 333, 512, 1023}) {
            const float* row = tables + SharedConstants::sincTableOffset(c.kernel, phase);
            double sum = 0.0;
            for (int32 j = 0; j < taps; ++j) {
                // Distance from tap j to the point being read, scaled by the cut-off. The point
                // lies phase / 1024 after tap taps / 2 - 1. The window index in the next statement
                // runs against the tap order: the last tap at phase 0 uses entry 0, and tap 0 at
                // phase 1023 uses the last entry, taps × 1024 - 1.
                const double x = ((taps / 2 - 1) - j + phase / 1024.0) * c.cutoff;
                const double expected =
                    c.cutoff * referenceKaiser(taps, (taps - 1 - j) * 1024 + phase) * referenceSinc(x);
                ASSERT_NEAR(row[j], expected, 1e-7) << c.kernel << ", " << phase << ", " << j;
                sum += row[j];
            }
            // Shorter kernels are padded with zeros to the common row length, which lets one
            // stride serve all kernels.
            for (int32 j = taps; j < SharedConstants::kKernelRowLength; ++j) {
                ASSERT_EQ(row[j], 0.0f) << c.kernel << ", " << j;
            }
            // Every phase passes a constant nearly unchanged.
            EXPECT_NEAR(sum, 1.0, 0.01) << c.kernel << ", " << phase;
        }
    }
}

TEST_F(SharedConstantsTest, RateSelectsTheKernelOfItsSixteenthOctave) {
    struct Case {
        double rate;
        int32 kernel;
    };
    // Within an octave the index drops the remainder: 3.9 / 2 = 1.95, and 0.95 × 16 = 15.2 gives
    // step 15, hence 16 + 15 = 31. Rates below 1 use kernel 0, and rates from 16 up stay at kernel
    // 64.
    const Case cases[] = {{0.5, 0},  {1.0, 0},  {1.0625, 1}, {1.5, 8},   {1.99, 15}, {2.0, 16},
                          {3.0, 24}, {3.9, 31}, {8.0, 48},   {15.9, 63}, {16.0, 64}, {20.0, 64}};
    for (const Case& c : cases) {
        EXPECT_EQ(SharedConstants::indexForRate(fixed(c.rate)), c.kernel) << c.rate;
    }
    // The largest possible rate word must still select the last kernel instead of an index past
    // the tables.
    EXPECT_EQ(SharedConstants::indexForRate(~uint64{0}), 64);
}

TEST_F(SharedConstantsTest, KernelGeometry) {
    EXPECT_EQ(SharedConstants::tapsForIndex(0), 16);
    EXPECT_EQ(SharedConstants::tapsForIndex(1), 32);
    EXPECT_EQ(SharedConstants::tapsForIndex(2), 32);
    EXPECT_EQ(SharedConstants::tapsForIndex(3), 64);
    EXPECT_EQ(SharedConstants::tapsForIndex(64), 64);
    EXPECT_EQ(SharedConstants::firstTapOffset(16), -7);
    EXPECT_EQ(SharedConstants::firstTapOffset(32), -15);
    EXPECT_EQ(SharedConstants::firstTapOffset(64), -31);
    // A kernel takes 1024 phases × 64 floats = 65536 floats, and a phase row takes 64.
    EXPECT_EQ(SharedConstants::sincTableOffset(2, 3), 2 * 65536 + 3 * 64);
    EXPECT_EQ(SharedConstants::tablesPerOctave(), 16);
}

TEST_F(SharedConstantsTest, InterpolationTableHoldsCoefficientsAndSlopes) {
    // A row has 32 floats: 16 coefficients, then 16 slopes. There are 257 rows of coefficients,
    // because the slopes of row 255 lead to row 256.
    const float* table = SharedConstants::interpolationTable();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table) % 32, 0u);
    EXPECT_NEAR(table[7], 0.85, 1e-6);
    for (const int32 c : {0, 1, 100, 128, 255, 256}) {
        for (int32 i = 0; i < 16; ++i) {
            // Distance from tap i to the interpolated point. It runs from -8 (row 0, tap 15) to 8
            // (row 256, tap 0), the full width of the window.
            const double f = 7 - i + c / 256.0;
            const double expected = 0.85f * referenceBlackman16(f) * referenceSinc(0.85f * f);
            ASSERT_NEAR(table[c * 32 + i], expected, 1e-7) << c << ", " << i;
            // The coefficients are symmetric about the interpolated point.
            ASSERT_FLOAT_EQ(table[c * 32 + i], table[(256 - c) * 32 + 15 - i]) << c << ", " << i;
        }
    }
    for (int32 c = 0; c < 256; ++c) {
        for (int32 i = 0; i < 16; ++i) {
            // A slope is the change per sub-phase step, with 65536 steps between two rows. Exact
            // equality holds because scaling by a power of two adds no rounding here.
            ASSERT_EQ(table[c * 32 + 16 + i], (table[(c + 1) * 32 + i] - table[c * 32 + i]) * (1.0f / 65536.0f))
                << c << ", " << i;
        }
    }
}

TEST_F(SharedConstantsTest, CurveTableRowsFollowTheirShapes) {
    ASSERT_TRUE(SharedConstants::isInitialized());
    const float* table = SharedConstants::curveTable();
    for (const int32 l : {0, 100, 511, 512, 900, 1023}) {
        // Row l stands for d between 0 and 0.9. At x = 0.5 both branches below come to about d +
        // 0.05, so row 0 passes through 0.05 and row 1023 through 0.95. The branch changes between
        // rows 511 and 512, which is why both are tested.
        const double d = l * 0.9 / 1023.0;
        for (const int32 k : {0, 1, 20, 31, 62, 63}) {
            const double x = k / 63.0;
            const double expected = l * 1.8 / 1023.0 < 0.9 ? std::pow(x, -1.4427 * std::log(d + 0.05))
                                                           : 1.0 - std::pow(1.0 - x, -1.4427 * std::log(0.95 - d));
            EXPECT_NEAR(table[l * 64 + k], expected, 1e-6) << l << ", " << k;
            // Opposite shapes mirror each other.
            EXPECT_NEAR(table[(1023 - l) * 64 + k], 1.0 - table[l * 64 + 63 - k], 1e-6) << l << ", " << k;
        }
    }
}

TEST_F(SharedConstantsTest, CurveLookupInterpolatesTheTable) {
    // Shape 0 returns the input itself, without a detour through the float table.
    EXPECT_EQ(SharedConstants::curveLookup(0.37, 0.0), 0.37);
    EXPECT_EQ(SharedConstants::curveLookup(0.0, 0.5), 0.0);
    // NaN and negative inputs give 0, and inputs above 1 give 1, so no table index can leave its
    // row.
    EXPECT_EQ(SharedConstants::curveLookup(std::nan(""), 0.5), 0.0);
    EXPECT_EQ(SharedConstants::curveLookup(-0.5, 0.5), 0.0);
    EXPECT_EQ(SharedConstants::curveLookup(1.0, 0.5), 1.0);
    EXPECT_EQ(SharedConstants::curveLookup(1.5, -0.5), 1.0);
    // Shape -0.9 is row 0. The input 0.5 falls at 31.5, between two points, hence the wide
    // tolerance.
    EXPECT_NEAR(SharedConstants::curveLookup(0.5, -0.9), std::pow(0.5, -1.4427 * std::log(0.05)), 0.01);
    EXPECT_LT(SharedConstants::curveLookup(0.5, -0.9), 0.5);
    EXPECT_GT(SharedConstants::curveLookup(0.5, 0.9), 0.5);
    // A point of the table is returned as it is; between points the lookup stays close to the direct curve.
    EXPECT_EQ(SharedConstants::curveLookup(10.0 / 63.0, -0.9), static_cast<double>(SharedConstants::curveTable()[10]));
    for (const double s : {-0.9, -0.4, 0.3, 0.9}) {
        for (const double x : {0.1, 0.25, 0.5, 0.8}) {
            EXPECT_NEAR(SharedConstants::curveLookup(x, s), SharedConstants::curveValue(x, s), 0.01) << s << ", " << x;
        }
    }
}

TEST_F(SharedConstantsTest, CurveValueComputesTheShapeDirectly) {
    EXPECT_EQ(SharedConstants::curveValue(0.3, 0.0), 0.3f);
    EXPECT_EQ(SharedConstants::curveValue(1.7, 0.0), 1.0f);
    EXPECT_EQ(SharedConstants::curveValue(-0.2, std::nan("")), 0.0f);
    // A shape s corresponds to d = (s + 0.9) / 2. Shape -0.5 gives d = 0.2 and log(0.25), so the
    // result is about 0.25; shape 0.5 gives 0.95 - 0.7 = 0.25 and a result of about 0.75.
    EXPECT_FLOAT_EQ(SharedConstants::curveValue(0.5, -0.5),
                    static_cast<float>(std::pow(0.5, -1.4427 * std::log(0.25))));
    EXPECT_FLOAT_EQ(SharedConstants::curveValue(0.5, 0.5),
                    static_cast<float>(1.0 - std::pow(0.5, -1.4427 * std::log(0.25))));
    for (const double s : {0.2, 0.7}) {
        EXPECT_NEAR(SharedConstants::curveValue(0.3, s), 1.0f - SharedConstants::curveValue(0.7, -s), 1e-6) << s;
    }
}

TEST_F(SharedConstantsTest, FadeRowsRiseAlongARaisedCosine) {
    const float* first = SharedConstants::fadeRow(4);
    ASSERT_NE(first, nullptr);
    EXPECT_FLOAT_EQ(first[0], static_cast<float>(0.5 - 0.5 * std::cos(kPi / 5.0)));
    // Entries after the fade hold 1, so a caller may read on past the fade length.
    EXPECT_EQ(first[4], 1.0f);
    EXPECT_EQ(first[2047], 1.0f);
    // Lengths round down to a multiple of 4, so 7 shares the row of 4. Row 0 belongs to length 4,
    // and 2047 becomes 2044, row 2044 / 4 - 1 = 510. Lengths below 4 or above 2047 have no row.
    EXPECT_EQ(SharedConstants::fadeRow(7), first);
    EXPECT_EQ(SharedConstants::fadeRow(3), nullptr);
    EXPECT_EQ(SharedConstants::fadeRow(2048), nullptr);
    EXPECT_EQ(SharedConstants::fadeRow(2047), first + 510 * 2048);

    for (const int32 length : {100, 2044}) {
        const float* row = SharedConstants::fadeRow(length);
        for (int32 j = 0; j < length; ++j) {
            // Counting from j + 1 over length + 1 leaves out the end points 0 and 1, so the first
            // entry is already above zero.
            ASSERT_NEAR(row[j], 0.5 - 0.5 * std::cos((j + 1) * kPi / (length + 1)), 1e-7) << length << ", " << j;
            // A row and its reverse add up to 1, which keeps the sum of gains constant in a
            // crossfade.
            ASSERT_NEAR(row[j] + row[length - 1 - j], 1.0, 1e-6) << length << ", " << j;
            if (j > 0) {
                ASSERT_GE(row[j], row[j - 1]);
            }
        }
        for (int32 j = length; j < 2048; ++j) {
            ASSERT_EQ(row[j], 1.0f) << length << ", " << j;
        }
    }
}

TEST_F(SharedConstantsTest, FadeLengthRoundsDownToAMultipleOfFour) {
    // Unlike fadeRow, which returns null outside its range, this function clamps to 4 and 2044.
    const std::pair<int32, int32> cases[] = {{-5, 4}, {0, 4},       {3, 4},       {4, 4},       {7, 4},
                                             {8, 8},  {2043, 2040}, {2044, 2044}, {2045, 2044}, {100000, 2044}};
    for (const auto& [n, length] : cases) {
        EXPECT_EQ(SharedConstants::fadeLengthFor(n), length) << n;
    }
}

TEST_F(SharedConstantsTest, InitializeRunsOnce) {
    const float before = SharedConstants::fadeRow(8)[0];
    SharedConstants::initialize();
    EXPECT_TRUE(SharedConstants::isInitialized());
    EXPECT_EQ(SharedConstants::fadeRow(8)[0], before);
}

TEST(SharedFormulasTest, NoteFrequencyRootAndGain) {
    EXPECT_FLOAT_EQ(noteToFrequency(69.0f), 440.0f);
    EXPECT_FLOAT_EQ(noteToFrequency(81.0f), 880.0f);
    EXPECT_FLOAT_EQ(noteToFrequency(57.0f), 220.0f);
    EXPECT_NEAR(noteToFrequency(60.0f), 261.6256f, 1e-3f);
    // The degree comes first and the value second. Zero and NaN values both give 0.
    EXPECT_NEAR(nthRoot(3.0, 27.0), 3.0, 1e-12);
    EXPECT_NEAR(nthRoot(2.0, 2.0), std::sqrt(2.0), 1e-15);
    EXPECT_EQ(nthRoot(0.0, 27.0), 0.0);
    EXPECT_EQ(nthRoot(std::nan(""), 27.0), 0.0);
    EXPECT_NEAR(decibelsToGain(-6.0), 0.501187, 1e-6);
    EXPECT_DOUBLE_EQ(decibelsToGain(20.0), 10.0);
    EXPECT_DOUBLE_EQ(decibelsToGain(0.0), 1.0);
}

TEST(SharedFormulasTest, ReverseFloatsInPlaceAndIntoAnotherArray) {
    // Covers an empty array, a single element, and an even and an odd count; with 7 the middle
    // element keeps its place.
    for (const int32 count : {0, 1, 4, 7}) {
        std::vector<float> source(static_cast<std::size_t>(count));
        for (int32 i = 0; i < count; ++i) {
            source[static_cast<std::size_t>(i)] = static_cast<float>(i + 1);
        }
        // Filled with -1, which never occurs in the source, so an element left unwritten fails the
        // comparison.
        std::vector<float> copy(source.size(), -1.0f);
        reverseFloats(source.data(), copy.data(), count);
        std::vector<float> inPlace = source;
        // Source and destination are the same array here, so an element must not be overwritten
        // before it has been moved.
        reverseFloats(inPlace.data(), inPlace.data(), count);
        for (int32 i = 0; i < count; ++i) {
            EXPECT_EQ(copy[static_cast<std::size_t>(i)], static_cast<float>(count - i)) << count << ", " << i;
            EXPECT_EQ(inPlace[static_cast<std::size_t>(i)], static_cast<float>(count - i)) << count << ", " << i;
        }
    }
}

} // namespace
} // namespace engine
