#include "engine/core/core/CpuDetection.h"

#include "platform/signal-kit/CpuFeatures.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cstring>
#include <limits>
#include <string>

namespace engine {
namespace {

/// Restores the calling thread's control register when a test changed it.
class ControlRegisterRestorer {
public:
    ControlRegisterRestorer() : mSaved(_mm_getcsr()) {}
    ~ControlRegisterRestorer() { _mm_setcsr(mSaved); }

private:
    unsigned mSaved;
};

/// SSE, SSE2 and SSE3: the least a usable processor has.
constexpr uint64 kBase = 0x2 | 0x4 | 0x8;

TEST(CpuDetectionTest, FeatureMasksReduceToLevels) {
    struct LevelCase {
        uint64 mask;
        int32 level;
        const char* name;
    };
    const LevelCase cases[] = {
        {0, -1, "Insufficient"},
        {0x2 | 0x4, -1, "Insufficient"},                                      // SSE3 missing
        {0x4 | 0x8 | 0x10 | 0x40 | 0x80 | 0x100 | 0x200, -1, "Insufficient"}, // SSE missing
        {0x2 | 0x8 | 0x80, -1, "Insufficient"},                               // SSE2 missing
        {kBase, 1, "SSE3"},
        {kBase | 0x10, 2, "SSSE3"},
        {kBase | 0x10 | 0x40, 3, "SSE4.1"},
        {kBase | 0x10 | 0x40 | 0x80, 4, "SSE4.2"},
        {kBase | 0x80, 4, "SSE4.2"}, // each step tests its own bit
        {kBase | 0x40, 3, "SSE4.1"},
        {kBase | 0x10 | 0x40 | 0x80 | 0x100, 4, "SSE4.2"}, // AVX without operating-system support
        {kBase | 0x200, 1, "SSE3"},                        // operating-system support without AVX
        {kBase | 0x100 | 0x200, 5, "AVX"},
        {kBase | 0x10 | 0x40 | 0x80 | 0x100 | 0x200, 5, "AVX"},
        {kBase | 0x20 | 0x400 | (uint64{1} << 32), 1, "SSE3"}, // unrelated bits change nothing
        {std::numeric_limits<uint64>::max(), 5, "AVX"},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(cpuLevelFromFeatureMask(c.mask), c.level);
        EXPECT_STREQ(cpuLevelName(c.level), c.name);
    }
}

TEST(CpuDetectionTest, LevelNames) {
    struct NameCase {
        int32 level;
        const char* name;
    };
    const NameCase cases[] = {
        {-1, "Insufficient"},
        {0, "SSE2 (Insufficient)"},
        {1, "SSE3"},
        {2, "SSSE3"},
        {3, "SSE4.1"},
        {4, "SSE4.2"},
        {5, "AVX"},
        {6, "Unknown (Insufficient)"},
        {-2, "Unknown (Insufficient)"},
    };
    for (const NameCase& c : cases) {
        EXPECT_STREQ(cpuLevelName(c.level), c.name) << c.level;
    }
}

TEST(CpuDetectionTest, InsufficientMaskLeavesTheControlRegister) {
    ControlRegisterRestorer restorer;
    _mm_setcsr(0x1F80);
    EXPECT_FALSE(applyCpuFeatureMask(0x2 | 0x4));
    EXPECT_EQ(gCpuLevel, -1);
    EXPECT_EQ(_mm_getcsr(), 0x1F80u);
}

/// Keeps the compiler from folding the arithmetic below at compile time.
float opaque(float value) {
    volatile float v = value;
    return v;
}

TEST(CpuDetectionTest, SufficientMaskFlushesDenormalsOnTheCallingThread) {
    ControlRegisterRestorer restorer;
    _mm_setcsr(0x1F80 | 0x3F); // default masks with every status flag raised
    EXPECT_TRUE(applyCpuFeatureMask(kBase | 0x10));
    EXPECT_EQ(gCpuLevel, 2);
    EXPECT_EQ(_mm_getcsr(), kDetectedCpuControlRegister);

    const float smallest = std::numeric_limits<float>::min();
    const float denormal = opaque(smallest / 4); // computed at compile time: a real denormal
    EXPECT_NE(std::memcmp(&denormal, "\0\0\0\0", 4), 0);
    // A denormal operand reads as zero, and a result below the normal range is flushed.
    EXPECT_EQ(opaque(denormal) * opaque(1.0f), 0.0f);
    EXPECT_EQ(opaque(denormal) + opaque(0.0f), 0.0f);
    EXPECT_EQ(opaque(smallest) * opaque(0.25f), 0.0f);
}

TEST(CpuDetectionTest, DetectionOnThisProcessorIsStable) {
    ControlRegisterRestorer restorer;
    const bool sufficient = detectCpuLevel();
    const int32 level = gCpuLevel;
    EXPECT_EQ(level, cpuLevelFromFeatureMask(signalkit::cpuFeatureMask()));
    EXPECT_EQ(sufficient, level >= 0);
    EXPECT_EQ(detectCpuLevel(), sufficient);
    EXPECT_EQ(gCpuLevel, level);
    if (sufficient) {
        EXPECT_EQ(_mm_getcsr(), kDetectedCpuControlRegister);
    }
}

TEST(CpuDetectionTest, LogLineNamesTheLevel) {
    const int32 saved = gCpuLevel;
    gCpuLevel = 3;
    testing::internal::CaptureStdout();
    logCpuLevel();
    const std::string text = testing::internal::GetCapturedStdout();
    gCpuLevel = saved;
    EXPECT_EQ(text, "Detected instruction set: SSE4.1\n");
}

} // namespace
} // namespace engine
