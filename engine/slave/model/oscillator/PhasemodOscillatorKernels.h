#pragma once

// The held phase-modulation oscillator's sample loops: frame i of a block at phase start + i·step, as the refined
// parabolic sine (see PhasemodOscillatorProcessors.cpp). An SSE2 form (the baseline) and an AVX2 form (8 frames per
// vector, run only where the engine's kernels run AVX2); both do the same operations per lane and nothing is fused,
// so they write the same bits.

#include "base/core/Types.h"

namespace vnl::common_atoms::phasemod {

using base::core::int32;
using base::core::uint32;

/// Frames [first, frames) of `out`: frame i = refinedSine(start + i·step).
void heldFrames(float* out, uint32 start, uint32 step, int32 first, int32 frames) noexcept;

/// Frames [0, n) of `out` as heldFrames, n being `frames` rounded down to a multiple of 16; returns n. Call only on
/// a processor that runs AVX2.
int32 heldFramesAvx2(float* out, uint32 start, uint32 step, int32 frames) noexcept;

} // namespace vnl::common_atoms::phasemod
