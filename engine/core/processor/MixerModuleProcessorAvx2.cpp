// The AVX2 form of the strip's held gain and pan. Only the code below the target switch is compiled for AVX2, and it
// includes nothing after it, so no AVX2 instruction reaches the rest of the program through a shared inline copy.
// FMA is not enabled: nothing may be contracted, so every lane computes what the SSE2 form computes.

#include "engine/core/processor/MixerModuleProcessorAvx2.h"

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace engine::mixer_avx2 {
namespace {

/// Frames f to f + 7 as two vectors of four interleaved stereo frames: of a stereo signal, or of a mono one read as
/// its widened copy.
template <bool Mono> void loadEightFrames(const float* in, int32 f, __m256& low, __m256& high) noexcept {
    if constexpr (Mono) {
        const __m256 frames = _mm256_loadu_ps(in + f);
        low = _mm256_permutevar8x32_ps(frames, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
        high = _mm256_permutevar8x32_ps(frames, _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7));
    } else {
        low = _mm256_loadu_ps(in + 2 * f);
        high = _mm256_loadu_ps(in + 2 * f + 8);
    }
}

template <bool Mono> int32 scale(const float* in, float* out, float left, float right, float gain, int32 frames) noexcept {
    const __m256 weights = _mm256_setr_ps(left, right, left, right, left, right, left, right);
    const __m256 gains = _mm256_set1_ps(gain);
    int32 f = 0;
    // Sixteen frames a turn in four independent groups.
    for (; f + 16 <= frames; f += 16) {
        __m256 a;
        __m256 b;
        __m256 c;
        __m256 d;
        loadEightFrames<Mono>(in, f, a, b);
        loadEightFrames<Mono>(in, f + 8, c, d);
        _mm256_storeu_ps(out + 2 * f, _mm256_mul_ps(_mm256_mul_ps(a, weights), gains));
        _mm256_storeu_ps(out + 2 * f + 8, _mm256_mul_ps(_mm256_mul_ps(b, weights), gains));
        _mm256_storeu_ps(out + 2 * f + 16, _mm256_mul_ps(_mm256_mul_ps(c, weights), gains));
        _mm256_storeu_ps(out + 2 * f + 24, _mm256_mul_ps(_mm256_mul_ps(d, weights), gains));
    }
    return f;
}

} // namespace

int32 scaleToStereo(const float* in, bool mono, float* out, float left, float right, float gain,
                    int32 frames) noexcept {
    return mono ? scale<true>(in, out, left, right, gain, frames) : scale<false>(in, out, left, right, gain, frames);
}

} // namespace engine::mixer_avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
