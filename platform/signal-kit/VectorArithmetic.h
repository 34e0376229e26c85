#pragma once

// Element-wise arithmetic over float arrays. Lengths of 0 or less do nothing; nothing allocates or locks.

namespace signalkit {

/// destination = source for `length` floats (the arrays may overlap).
void copyVector(const float* source, float* destination, int length) noexcept;

/// destination = a × b element by element; destination may be a or b.
void multiplyVectors(const float* a, const float* b, float* destination, int length) noexcept;

/// values = values × factors element by element.
void multiplyVectorsInPlace(const float* factors, float* values, int length) noexcept;

/// values = values + addends element by element.
void addVectorsInPlace(const float* addends, float* values, int length) noexcept;

/// destination[k] = re² + im² of the complex value k, for `count` values stored as (re, im) pairs.
void powerSpectrum(const float* complexValues, float* destination, int count) noexcept;

} // namespace signalkit
