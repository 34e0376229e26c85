/*
 * Each kernel first turns its position word into 16 coefficients by linear interpolation between
 * table entries, then works through them four at a time. The reading kernels accumulate products
 * in one vector and fold its lanes together at the end; the impulse kernels run the other way and
 * add scaled coefficients into the caller's floats. No state is kept between calls, so each result
 * depends on the arguments and the shared table alone.
 */
#include "engine/core/dsp/SincInterpolator.h"

#include "engine/core/dsp/SharedConstants.h"

#include <emmintrin.h>

namespace engine {

namespace {

/// The 16 coefficients for a position word, as four vectors of four taps.
struct Coefficients {
    __m128 taps[4];

    explicit Coefficients(uint32 position) noexcept {
        // A row holds 16 coefficients followed by their 16 slopes. Position 0x80010000 selects row
        // 128 with sub-phase 256. The aligned loads below fault unless every group of four floats
        // in the table starts on a 16-byte boundary.
        const float* row =
            SharedConstants::interpolationTable() + (position >> 24) * SharedConstants::kInterpolationRowLength;
        const __m128 subPhase = _mm_set1_ps(static_cast<float>((position >> 8) & 0xFFFFu));
        for (int k = 0; k < 4; ++k) {
            const __m128 slope = _mm_load_ps(row + SharedConstants::kInterpolationTaps + 4 * k);
            taps[k] = _mm_add_ps(_mm_mul_ps(slope, subPhase), _mm_load_ps(row + 4 * k));
        }
    }
};

/// Four consecutive ring floats from `index` on, each index wrapped by `mask`.
__m128 loadRing(const float* ring, uint32 index, uint32 mask) noexcept {
    // Callers may let start + offset overflow 32 bits: a power-of-two size divides 2^32, so the
    // masked index is still right.
    index &= mask;
    // With 32 floats, index 28 still loads in one piece, while index 30 takes the slow path and
    // reads 30, 31, 0, 1.
    if (index + 4 <= mask + 1) {
        return _mm_loadu_ps(ring + index);
    }
    return _mm_setr_ps(ring[index], ring[(index + 1) & mask], ring[(index + 2) & mask], ring[(index + 3) & mask]);
}

/// Lane 0 of the result: (a0 + a2) + (a1 + a3).
float horizontalSum(__m128 a) noexcept {
    const __m128 pairs = _mm_add_ps(a, _mm_movehl_ps(a, a));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(1, 1, 1, 1))));
}

} // namespace

void SincInterpolator::interpolate(float* out, const float* ring, uint32 position, uint32 start, uint32 size) noexcept {
    const Coefficients c(position);
    const uint32 mask = size - 1;
    __m128 sum = _mm_setzero_ps();
    for (uint32 k = 0; k < 4; ++k) {
        // Pair each coefficient with the two samples of its frame: lanes 0 and 2 sum left, 1 and 3 right.
        const __m128 low = _mm_unpacklo_ps(c.taps[k], c.taps[k]);
        const __m128 high = _mm_unpackhi_ps(c.taps[k], c.taps[k]);
        sum = _mm_add_ps(sum, _mm_mul_ps(low, loadRing(ring, start + 8 * k, mask)));
        sum = _mm_add_ps(sum, _mm_mul_ps(high, loadRing(ring, start + 8 * k + 4, mask)));
    }
    // Folding the upper half onto the lower leaves the left sum in lane 0 and the right sum in
    // lane 1.
    const __m128 channels = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
    out[0] = _mm_cvtss_f32(channels);
    out[1] = _mm_cvtss_f32(_mm_shuffle_ps(channels, channels, _MM_SHUFFLE(1, 1, 1, 1)));
}

void SincInterpolator::interpolateMonoRing(float* out, const float* ring, uint32 position, uint32 start,
                                           uint32 size) noexcept {
    const Coefficients c(position);
    const uint32 mask = size - 1;
    __m128 sum = _mm_setzero_ps();
    for (uint32 k = 0; k < 4; ++k) {
        // One coefficient serves one float here, so the ring advances by 4 per vector, not by 8 as
        // for stereo.
        sum = _mm_add_ps(sum, _mm_mul_ps(c.taps[k], loadRing(ring, start + 4 * k, mask)));
    }
    *out = horizontalSum(sum);
}

void SincInterpolator::interpolateMono(float* out, const float* samples, uint32 position) noexcept {
    const Coefficients c(position);
    __m128 sum = _mm_setzero_ps();
    for (int k = 0; k < 4; ++k) {
        sum = _mm_add_ps(sum, _mm_mul_ps(c.taps[k], _mm_loadu_ps(samples + 4 * k)));
    }
    out[0] = horizontalSum(sum);
}

void SincInterpolator::addImpulseStereo(float* frames, float left, float right, uint32 position) noexcept {
    const Coefficients c(position);
    // The alternating order matches the doubled coefficients below: c0 × left, c0 × right, c1 ×
    // left, c1 × right.
    const __m128 amplitude = _mm_setr_ps(left, right, left, right);
    for (int k = 0; k < 4; ++k) {
        float* first = frames + 8 * k;
        const __m128 low = _mm_unpacklo_ps(c.taps[k], c.taps[k]);
        const __m128 high = _mm_unpackhi_ps(c.taps[k], c.taps[k]);
        _mm_storeu_ps(first, _mm_add_ps(_mm_loadu_ps(first), _mm_mul_ps(low, amplitude)));
        _mm_storeu_ps(first + 4, _mm_add_ps(_mm_loadu_ps(first + 4), _mm_mul_ps(high, amplitude)));
    }
}

void SincInterpolator::addImpulseMono(float* samples, float amplitude, uint32 position) noexcept {
    const Coefficients c(position);
    const __m128 gain = _mm_set1_ps(amplitude);
    for (int k = 0; k < 4; ++k) {
        float* group = samples + 4 * k;
        // The unaligned load and store let the caller start the impulse at any sample.
        _mm_storeu_ps(group, _mm_add_ps(_mm_loadu_ps(group), _mm_mul_ps(c.taps[k], gain)));
    }
}

} // namespace engine
