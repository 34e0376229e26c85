/*
 * Reduces the processor's feature mask to one ordered level, keeps it in a global and sets the
 * calling thread's floating-point control register to match. Detection runs first and stores the
 * level; logging only reads it, so a log line written earlier reports the initial "Insufficient".
 */
#include "engine/core/core/CpuDetection.h"

#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "platform/signal-kit/CpuFeatures.h"
#include "platform/signal-kit/VectorMath.h"

#include <xmmintrin.h>

namespace engine {

int32 gCpuLevel = -1;

int32 cpuLevelFromFeatureMask(uint64 mask) noexcept {
    constexpr uint64 required = signalkit::kFeatureSse | signalkit::kFeatureSse2 | signalkit::kFeatureSse3;
    constexpr uint64 avxUsable = signalkit::kFeatureAvx | signalkit::kFeatureAvxEnabledByOs;
    if ((mask & required) != required) {
        return -1;
    }
    // Both AVX bits are needed. A mask of 0x18E has AVX but not the operating system's bit, so it
    // falls through to SSE4.2 and gives 4.
    if ((mask & avxUsable) == avxUsable) {
        return 5;
    }
    if (mask & signalkit::kFeatureSse42) {
        return 4;
    }
    if (mask & signalkit::kFeatureSse41) {
        return 3;
    }
    if (mask & signalkit::kFeatureSsse3) {
        return 2;
    }
    if (mask & signalkit::kFeatureSse3) {
        return 1;
    }
    return 0;
}

const char* cpuLevelName(int32 level) noexcept {
    switch (level) {
    case -1:
        return "Insufficient";
    case 0:
        return "SSE2 (Insufficient)";
    case 1:
        return "SSE3";
    case 2:
        return "SSSE3";
    case 3:
        return "SSE4.1";
    case 4:
        return "SSE4.2";
    case 5:
        return "AVX";
    default:
        return "Unknown (Insufficient)";
    }
}

bool applyCpuFeatureMask(uint64 mask) noexcept {
    // Stored even when insufficient, so the log can still name the level after a failure.
    gCpuLevel = cpuLevelFromFeatureMask(mask);
    if (gCpuLevel < 0) {
        return false;
    }
    _mm_setcsr(kDetectedCpuControlRegister);
    return true;
}

bool detectCpuLevel() noexcept {
    // The kit chooses its kernels on first use; choosing now keeps that choice out of the audio thread.
    signalkit::kernelSet();
    return applyCpuFeatureMask(signalkit::cpuFeatureMask());
}

void logCpuLevel() {
    base::core::StringBuilder line("Detected instruction set: ");
    line << cpuLevelName(gCpuLevel);
    base::core::standardOutputStream().writeLine(line);
}

} // namespace engine
