#include "platform/signal-kit/CpuFeatures.h"

#include <cpuid.h>

namespace signalkit {
namespace {

/// The extended control register 0: which register states the operating system saves on a context switch.
std::uint64_t readXcr0() noexcept {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    // xgetbv by its encoding, so that this file needs no -mxsave.
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(0));
    return (std::uint64_t{high} << 32) | low;
}

std::uint64_t detect() noexcept {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return 0;
    }
    std::uint64_t mask = 0;
    if (edx & (1u << 25)) {
        mask |= kFeatureSse;
    }
    if (edx & (1u << 26)) {
        mask |= kFeatureSse2;
    }
    if (ecx & (1u << 0)) {
        mask |= kFeatureSse3;
    }
    if (ecx & (1u << 9)) {
        mask |= kFeatureSsse3;
    }
    if (ecx & (1u << 19)) {
        mask |= kFeatureSse41;
    }
    if (ecx & (1u << 20)) {
        mask |= kFeatureSse42;
    }
    if (ecx & (1u << 12)) {
        mask |= kFeatureFma;
    }
    if (ecx & (1u << 28)) {
        mask |= kFeatureAvx;
    }
    // XGETBV exists only when the operating system has set OSXSAVE.
    const bool osSavesState = (ecx & (1u << 27)) != 0;
    if (osSavesState && (readXcr0() & 0x6) == 0x6) {
        mask |= kFeatureAvxEnabledByOs;
    }
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & (1u << 5))) {
        mask |= kFeatureAvx2;
    }
    return mask;
}

} // namespace

std::uint64_t cpuFeatureMask() noexcept {
    static const std::uint64_t mask = detect();
    return mask;
}

} // namespace signalkit
