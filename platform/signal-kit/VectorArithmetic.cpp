/*
 * These loops keep no state between calls and take their arrays at any alignment, since the SSE2
 * forms use unaligned loads and stores. Where a loop is vectorised, a scalar tail finishes the
 * elements that do not fill a register, with the same operation in the same operand order, so a
 * result does not depend on where its element sits.
 */
#include "platform/signal-kit/VectorArithmetic.h"

#include <cstddef>
#include <cstring>
#include <emmintrin.h>

// Plain loops, every element rounded as written. The ones on the audio path of every played clip take four floats
// at a time in SSE2 by hand: at -O2 the compiler leaves a loop of unknown length scalar.

namespace signalkit {

void copyVector(const float* source, float* destination, int length) noexcept {
    // Without this test a negative length would turn into a huge byte count in the cast.
    if (length > 0) {
        std::memmove(destination, source, static_cast<std::size_t>(length) * sizeof(float));
    }
}

void multiplyVectors(const float* a, const float* b, float* destination, int length) noexcept {
    for (int i = 0; i < length; ++i) {
        destination[i] = a[i] * b[i];
    }
}

void multiplyVectorsInPlace(const float* factors, float* values, int length) noexcept {
    for (int i = 0; i < length; ++i) {
        values[i] *= factors[i];
    }
}

void addVectorsInPlace(const float* addends, float* values, int length) noexcept {
    int i = 0;
    // With length 7, one step covers elements 0 to 3 and the tail 4 to 6.
    for (; i + 4 <= length; i += 4) {
        _mm_storeu_ps(values + i, _mm_add_ps(_mm_loadu_ps(values + i), _mm_loadu_ps(addends + i)));
    }
    for (; i < length; ++i) {
        values[i] += addends[i];
    }
}

void addToVector(float addend, const float* source, float* destination, int length) noexcept {
    const __m128 addends = _mm_set1_ps(addend);
    int i = 0;
    for (; i + 4 <= length; i += 4) {
        _mm_storeu_ps(destination + i, _mm_add_ps(addends, _mm_loadu_ps(source + i)));
    }
    for (; i < length; ++i) {
        destination[i] = addend + source[i];
    }
}

void addPairToFrames(const float* source, float left, float right, float* destination, int frames) noexcept {
    // One register holds two stereo frames, so the pair appears twice and the loop counts frames
    // by two: 5 frames take two steps, and the tail writes frame 4 at floats 8 and 9.
    const __m128 pairs = _mm_setr_ps(left, right, left, right);
    int f = 0;
    for (; f + 2 <= frames; f += 2) {
        _mm_storeu_ps(destination + 2 * f, _mm_add_ps(_mm_loadu_ps(source + 2 * f), pairs));
    }
    for (; f < frames; ++f) {
        destination[2 * f] = source[2 * f] + left;
        destination[2 * f + 1] = source[2 * f + 1] + right;
    }
}

void interleaveVectors(const float* left, const float* right, float* destination, int frames) noexcept {
    int i = 0;
    for (; i + 4 <= frames; i += 4) {
        const __m128 l = _mm_loadu_ps(left + i);
        const __m128 r = _mm_loadu_ps(right + i);
        // The low halves give l0 r0 l1 r1, the high halves l2 r2 l3 r3.
        _mm_storeu_ps(destination + 2 * i, _mm_unpacklo_ps(l, r));
        _mm_storeu_ps(destination + 2 * i + 4, _mm_unpackhi_ps(l, r));
    }
    for (; i < frames; ++i) {
        destination[2 * i] = left[i];
        destination[2 * i + 1] = right[i];
    }
}

void powerSpectrum(const float* complexValues, float* destination, int count) noexcept {
    for (int k = 0; k < count; ++k) {
        // Both parts are read before the write, and k never passes 2k, so the result may overwrite
        // the front of its own input; the pair (3, 4) becomes 25.
        const float re = complexValues[2 * k];
        const float im = complexValues[2 * k + 1];
        destination[k] = re * re + im * im;
    }
}

} // namespace signalkit
