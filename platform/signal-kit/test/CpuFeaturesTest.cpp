/*
 * Compares the library's processor detection with the compiler's __builtin_cpu_supports, first for
 * the feature mask and then for the kernel set that VectorMath accepts. The kernel set is shared
 * by every thread, so the second test saves it and puts it back.
 */
#include "platform/signal-kit/CpuFeatures.h"

#include "platform/signal-kit/VectorMath.h"

#include <gtest/gtest.h>

namespace signalkit {
namespace {

TEST(CpuFeaturesTest, AgreesWithTheCompilersProcessorQuery) {
    __builtin_cpu_init();
    const std::uint64_t mask = cpuFeatureMask();
    struct Case {
        std::uint64_t bit;
        bool present;
        const char* name;
    };
    const Case cases[] = {
        {kFeatureSse, __builtin_cpu_supports("sse") != 0, "sse"},
        {kFeatureSse2, __builtin_cpu_supports("sse2") != 0, "sse2"},
        {kFeatureSse3, __builtin_cpu_supports("sse3") != 0, "sse3"},
        {kFeatureSsse3, __builtin_cpu_supports("ssse3") != 0, "ssse3"},
        {kFeatureSse41, __builtin_cpu_supports("sse4.1") != 0, "sse4.1"},
        {kFeatureSse42, __builtin_cpu_supports("sse4.2") != 0, "sse4.2"},
        {kFeatureFma, __builtin_cpu_supports("fma") != 0, "fma"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((mask & c.bit) != 0, c.present) << c.name;
    }
    // The compiler's query reports AVX and AVX2 only when the operating system saves their state.
    const bool avxUsable = (mask & kFeatureAvx) && (mask & kFeatureAvxEnabledByOs);
    EXPECT_EQ(avxUsable, __builtin_cpu_supports("avx") != 0);
    EXPECT_EQ(avxUsable && (mask & kFeatureAvx2), __builtin_cpu_supports("avx2") != 0);
    // Asking again must give the same mask.
    EXPECT_EQ(cpuFeatureMask(), mask);
}

TEST(CpuFeaturesTest, KernelSetFollowsTheProcessor) {
    const KernelSet original = kernelSet();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    EXPECT_TRUE(useKernelSet(KernelSet::Sse2));
    // Sse2 was selected just before, so a refused switch shows: without AVX2 and FMA the call must
    // return false and kernelSet() must still give Sse2.
    EXPECT_EQ(useKernelSet(KernelSet::Avx2), avx2);
    EXPECT_EQ(kernelSet(), avx2 ? KernelSet::Avx2 : KernelSet::Sse2);
    useKernelSet(original);
}

} // namespace
} // namespace signalkit
