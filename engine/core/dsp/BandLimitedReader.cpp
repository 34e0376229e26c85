/*
 * Computes the kernel's weighted sum with SSE, four running lane sums at a time.
 */
#include "engine/core/dsp/BandLimitedReader.h"

namespace engine::bandlimited {

float dot(const float* coefficients, const float* window, int32 taps) noexcept {
    __m128 sum = _mm_setzero_ps();
    for (int32 j = 0; j < taps; j += 8) {
        // Unaligned loads, because the window may start at any frame of the cache.
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(coefficients + j), _mm_loadu_ps(window + j)));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(coefficients + j + 4), _mm_loadu_ps(window + j + 4)));
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, sum);
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

} // namespace engine::bandlimited
