// The window table against hand values and against scipy.signal.get_window (periodic windows, fftbins=True): the
// correspondences hann, hamming, blackmanharris, nuttall and ('kaiser', pi x alpha) within 1e-6 of the
// single-precision table, and the compact layout shared by every reader.

#include "engine/slave/model/analysis/WindowTable.h"
#include "engine/slave/test/AnalysisReferenceSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace vnl::core::test {
namespace {

TEST(AnalysisWindowTest, OffsetsPlaceOrdersSixteenDownToTwoBackToBack) {
    // Each order n holds 2^n floats, so an order starts at 2^17 - 2^(n+1): order 15 at 131072 -
    // 65536 = 65536, order 3 at 131072 - 16 = 131056. An order above 16 shares offset 0 with order
    // 16.
    EXPECT_EQ(windowTableOffset(16), 0);
    EXPECT_EQ(windowTableOffset(17), 0);
    EXPECT_EQ(windowTableOffset(15), 65536);
    EXPECT_EQ(windowTableOffset(14), 98304);
    EXPECT_EQ(windowTableOffset(3), 131056);
    EXPECT_EQ(windowTableOffset(2), 131064);
    // The four floats of order 2 end the block exactly, so a change to the layout that leaves a
    // gap or an overrun at the end shows up here.
    EXPECT_EQ(windowTableOffset(2) + 4, kWindowBlockFloats);
}

TEST(AnalysisWindowTest, ShortWindowsMatchHandValues) {
    ensureWindowTable();
    struct Case {
        int32 type;
        float values[4];
    };
    const Case cases[] = {
        {0, {1.0f, 1.0f, 1.0f, 1.0f}},   // Rectangular
        {2, {0.0f, 0.5f, 1.0f, 0.5f}},   // Bartlett
        {3, {0.0f, 0.75f, 1.0f, 0.75f}}, // Welch
        {4, {0.0f, 0.5f, 1.0f, 0.5f}},   // Hanning
        {1, {0.0f, 0.0f, 0.0f, 0.0f}},   // no window
    };
    for (const Case& c : cases) {
        const float* plain = lookupWindow(c.type, 2, false);
        const float* root = lookupWindow(c.type, 2, true);
        ASSERT_NE(plain, nullptr);
        for (int32 i = 0; i < 4; ++i) {
            EXPECT_NEAR(plain[i], c.values[i], 1e-7) << c.type << " " << i;
            EXPECT_EQ(root[i], std::sqrt(plain[i])) << c.type << " " << i; // rooted after rounding
        }
    }
    // The first Hamming value is 0.54 - 0.46 = 0.08; unlike Hann it does not start at zero.
    EXPECT_NEAR(lookupWindow(5, 10, false)[0], 0.08f, 1e-7);
    // Index 32768 is the middle of the 65536 values of order 16, where a periodic window peaks at
    // exactly 1.
    EXPECT_EQ(lookupWindow(9, 16, false)[32768], 1.0f);
    // Order 1 lies below the smallest table and type 35 just past type 34, the flat-top used next;
    // both must give null instead of a pointer into the block.
    EXPECT_EQ(lookupWindow(34, 1, false), nullptr);
    EXPECT_EQ(lookupWindow(35, 4, false), nullptr);
    // Flat-top windows dip below zero: their square roots are those of max(0, x), never NaN.
    const float* flat = lookupWindow(34, 8, false);
    const float* flatRoot = lookupWindow(34, 8, true);
    // Without this flag the NaN check would pass trivially if the window had no negative values at
    // all.
    bool dips = false;
    for (int32 i = 0; i < 256; ++i) {
        dips = dips || flat[i] < 0.0f;
        EXPECT_FALSE(std::isnan(flatRoot[i]));
    }
    EXPECT_TRUE(dips);
}

TEST(AnalysisWindowTest, WindowsMatchScipyPeriodicWindows) {
    ensureWindowTable();
    struct Case {
        int32 type;
        const char* scipy;
    };
    const Case cases[] = {
        {4, "'hann'"},
        {5, "'hamming'"},
        {12, "'blackmanharris'"},
        {15, "'nuttall'"},
        {9, "('kaiser', 3 * math.pi)"},
        {14, "('kaiser', 4 * math.pi)"},
        {16, "('kaiser', 5 * math.pi)"},
    };
    const int32 orders[] = {2, 7, 12, 16};
    for (const Case& c : cases) {
        // One script prints all four orders, so each type needs a single Python run. The values
        // come back as one flat list: 4 + 128 + 4096 + 65536 entries.
        std::string program = "import math\nfrom scipy.signal import get_window\n";
        for (int32 order : orders) {
            program += "for v in get_window(" + std::string(c.scipy) + ", " + std::to_string(1 << order) +
                       ", fftbins=True): print(repr(float(v)))\n";
        }
        const std::vector<double> reference = pythonReference(program);
        ASSERT_FALSE(reference.empty()) << "scipy did not run";
        // Runs on across the orders and must not be reset per order, because the reference list is
        // their concatenation.
        std::size_t next = 0;
        for (int32 order : orders) {
            const float* window = lookupWindow(c.type, order, false);
            double worst = 0.0;
            for (int32 i = 0; i < (1 << order); ++i) {
                // Stops the test before reading past the end when the script printed fewer values
                // than expected.
                ASSERT_LT(next, reference.size());
                worst = std::max(worst, std::fabs(window[i] - reference[next++]));
            }
            EXPECT_LT(worst, 1e-6) << c.scipy << " order " << order;
        }
    }
}

} // namespace
} // namespace vnl::core::test
