#pragma once

// Element-wise arithmetic over float arrays. Lengths of 0 or less do nothing; nothing allocates or locks.

namespace signalkit {

/// destination = source for `length` floats (the arrays may overlap).
void copyVector(const float* source, float* destination, int length) noexcept;

/// destination = a × b element by element; destination may be a or b.
void multiplyVectors(const float* a, const float* b, float* destination, int length) noexcept;

/// values = values × factors element by element.
void multiplyVectorsInPlace(const float* factors, float* values, int length) noexcept;

/// values = values + addends element by element; addends may be values itself but must not overlap it otherwise.
void addVectorsInPlace(const float* addends, float* values, int length) noexcept;

/// destination = addend + source element by element (that operand order); destination may be source.
void addToVector(float addend, const float* source, float* destination, int length) noexcept;

/// destination[2k] = source[2k] + left, destination[2k + 1] = source[2k + 1] + right (that operand order) for `frames`
/// interleaved stereo frames; destination may be source.
void addPairToFrames(const float* source, float left, float right, float* destination, int frames) noexcept;

/// destination[2k] = left[k], destination[2k + 1] = right[k] for `frames` frames; destination overlaps neither.
void interleaveVectors(const float* left, const float* right, float* destination, int frames) noexcept;

/// destination[k] = re² + im² of the complex value k, for `count` values stored as (re, im) pairs.
void powerSpectrum(const float* complexValues, float* destination, int count) noexcept;

} // namespace signalkit
