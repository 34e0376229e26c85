#pragma once

// The strip's held gain and pan, eight floats a vector (see MixerModuleProcessorAvx2.cpp).

#include "base/core/Types.h"

namespace engine::mixer_avx2 {

using base::core::int32;

/// `out` = `in` × (left, right) × `gain` for the leading frames of `frames` in whole turns of sixteen, from an
/// interleaved stereo signal or (`mono`) a mono one read as its widened copy, with the products of the SSE2 form in
/// its order; returns the frames done. Only where the processor runs AVX2.
int32 scaleToStereo(const float* in, bool mono, float* out, float left, float right, float gain,
                    int32 frames) noexcept;

} // namespace engine::mixer_avx2
