#pragma once

// The processor feature mask, read from CPUID and XGETBV.
//
// The low bits keep the meanings the engine's instruction-set detection expects of a kit feature mask; the bits
// from 32 up are our own and serve only the kit's choice of vector kernels.

#include <cstdint>

namespace signalkit {

/// SSE instructions.
inline constexpr std::uint64_t kFeatureSse = 0x2;
/// SSE2 instructions.
inline constexpr std::uint64_t kFeatureSse2 = 0x4;
/// SSE3 instructions.
inline constexpr std::uint64_t kFeatureSse3 = 0x8;
/// Supplemental SSE3 instructions.
inline constexpr std::uint64_t kFeatureSsse3 = 0x10;
/// SSE4.1 instructions.
inline constexpr std::uint64_t kFeatureSse41 = 0x40;
/// SSE4.2 instructions.
inline constexpr std::uint64_t kFeatureSse42 = 0x80;
/// AVX instructions present in the processor.
inline constexpr std::uint64_t kFeatureAvx = 0x100;
/// The operating system saves the AVX register state (XCR0 bits 1 and 2), so AVX may be used.
inline constexpr std::uint64_t kFeatureAvxEnabledByOs = 0x200;
/// AVX2 instructions present in the processor.
inline constexpr std::uint64_t kFeatureAvx2 = std::uint64_t{1} << 32;
/// Fused multiply-add (FMA3) instructions present in the processor.
inline constexpr std::uint64_t kFeatureFma = std::uint64_t{1} << 33;

/// The feature mask of the processor running the calling thread (read once, then cached).
std::uint64_t cpuFeatureMask() noexcept;

} // namespace signalkit
