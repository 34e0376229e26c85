#include "platform/signal-kit/VectorArithmetic.h"

#include <cstddef>
#include <cstring>

// Plain loops: the compiler turns each into SSE2 code, and every element is rounded as written.

namespace signalkit {

void copyVector(const float* source, float* destination, int length) noexcept {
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
    for (int i = 0; i < length; ++i) {
        values[i] += addends[i];
    }
}

void powerSpectrum(const float* complexValues, float* destination, int count) noexcept {
    for (int k = 0; k < count; ++k) {
        const float re = complexValues[2 * k];
        const float im = complexValues[2 * k + 1];
        destination[k] = re * re + im * im;
    }
}

} // namespace signalkit
