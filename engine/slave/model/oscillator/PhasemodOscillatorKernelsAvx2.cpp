// The AVX2 form of the held oscillator's loop. Only the code below the target switch is compiled for AVX2, and it
// includes nothing after it, so no AVX2 instruction reaches the rest of the program through a shared inline copy.
// FMA is not enabled: nothing may be contracted, so every lane computes what the SSE2 form computes.

#include "engine/slave/model/oscillator/PhaseOscillatorMath.h"
#include "engine/slave/model/oscillator/PhasemodOscillatorKernels.h"

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace vnl::common_atoms::phasemod {
namespace {

/// The refined sine of eight phases, lane by lane the operations of the SSE2 form in the same order.
__m256 refinedSine8(__m256i phases) noexcept {
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 x = _mm256_mul_ps(_mm256_cvtepi32_ps(phases), _mm256_set1_ps(kPhaseToUnit));
    const __m256 y =
        _mm256_mul_ps(_mm256_set1_ps(4.0f), _mm256_sub_ps(x, _mm256_mul_ps(x, _mm256_and_ps(x, magnitude))));
    const __m256 bend = _mm256_sub_ps(_mm256_mul_ps(y, _mm256_and_ps(y, magnitude)), y);
    return _mm256_add_ps(y, _mm256_mul_ps(_mm256_set1_ps(0.225f), bend));
}

} // namespace

int32 heldFramesAvx2(float* out, uint32 start, uint32 step, int32 frames) noexcept {
    const auto at = [&](uint32 k) { return static_cast<int32>(start + k * step); };
    // Sixteen frames a turn in two independent groups of eight.
    __m256i phases = _mm256_setr_epi32(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7));
    __m256i later = _mm256_add_epi32(phases, _mm256_set1_epi32(static_cast<int32>(8u * step)));
    const __m256i advance = _mm256_set1_epi32(static_cast<int32>(16u * step));
    int32 i = 0;
    for (; i + 16 <= frames; i += 16) {
        _mm256_storeu_ps(out + i, refinedSine8(phases));
        _mm256_storeu_ps(out + i + 8, refinedSine8(later));
        phases = _mm256_add_epi32(phases, advance);
        later = _mm256_add_epi32(later, advance);
    }
    return i;
}

} // namespace vnl::common_atoms::phasemod

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
