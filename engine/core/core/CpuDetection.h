#pragma once

// The processor's instruction-set level, detected once at start-up and logged.
//
// The level is informational: the audio-buffer kernels choose between their SSE2 and AVX2 sets from the
// processor's own features (target/dsppp), and the signal kit picks its code paths the same way. Detection also gives the calling thread flush-to-zero and
// denormals-are-zero when the processor has SSE, SSE2 and SSE3; other audio threads set their own.

#include "base/core/Types.h"

namespace engine {

using base::core::int32;
using base::core::uint32;
using base::core::uint64;

/// The detected level: -1 insufficient (SSE, SSE2 or SSE3 missing), 0 SSE2, 1 SSE3, 2 SSSE3, 3 SSE4.1,
/// 4 SSE4.2, 5 AVX usable. -1 until detectCpuLevel runs; written only by it, before other threads start.
extern int32 gCpuLevel;

/// The control register value detection loads: flush-to-zero, denormals-are-zero, every exception masked,
/// rounding to nearest, status flags clear.
inline constexpr uint32 kDetectedCpuControlRegister = 0x9FC0;

/// The level of a feature mask with the kit's bit meanings (0x2 SSE, 0x4 SSE2, 0x8 SSE3, 0x10 SSSE3,
/// 0x40 SSE4.1, 0x80 SSE4.2, 0x100 AVX, 0x200 AVX state saved by the operating system). Each step tests its own
/// bit only, so SSE4.2 without SSSE3 is still 4.
int32 cpuLevelFromFeatureMask(uint64 mask) noexcept;

/// The level's name in the log line: "Insufficient", "SSE2 (Insufficient)", "SSE3", "SSSE3", "SSE4.1", "SSE4.2",
/// "AVX", or "Unknown (Insufficient)" for any other value.
const char* cpuLevelName(int32 level) noexcept;

/// Sets gCpuLevel from `mask`; when the level is 0 or higher loads the calling thread's control register with
/// kDetectedCpuControlRegister and returns true, else leaves the register as it was and returns false.
bool applyCpuFeatureMask(uint64 mask) noexcept;

/// Initialises the signal kit's processor dispatch, then applyCpuFeatureMask with the processor's feature mask.
/// Repeated calls give the same level.
bool detectCpuLevel() noexcept;

/// Writes "Detected instruction set: " and the name of gCpuLevel as one line to the standard-output log stream.
void logCpuLevel();

} // namespace engine
