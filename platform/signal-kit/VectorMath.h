#pragma once

// Element-wise transcendental functions over float arrays, on SLEEF's vector kernels.
//
// Each function reads `length` floats from `source` and writes as many to `destination`; the two may be the same
// array (in place) but must not otherwise overlap. A length of 0 or less does nothing. None of them allocates,
// locks or reports errors: out-of-domain inputs give what the C library gives (NaN, infinities).
//
// The accuracy classes are counted in correct bits of the result and map onto SLEEF's error bounds:
//   Accuracy::Bits11 and Accuracy::Bits21: the 3.5-ulp kernels (21 correct bits needs 4 ulp or better);
//   Accuracy::Bits24: the 1.0-ulp kernels.
// Where SLEEF has only a 1.0-ulp kernel (exp, log10) every class uses it; sinh and cosh use it too, because
// SLEEF's 3.5-ulp forms overflow to infinity from |x| of about 88.4 on, short of the float range (88.72).
//
// Kernels: 4-float SSE2 kernels by default; 8-float AVX2 kernels when the processor has AVX2 and FMA and the
// operating system saves the AVX state. The last partial vector is computed by the same vector kernel on a
// padded copy, so an element's result never depends on its position in the array.

#include <cstdint>

namespace signalkit {

/// Correct bits of the result a caller asks for.
enum class Accuracy : std::uint8_t {
    Bits11, ///< about 11 correct bits (relative error up to 2^-11)
    Bits21, ///< 21 correct bits (at most 4 ulp)
    Bits24, ///< full single precision (at most 1 ulp)
};

/// The vector kernels in use.
enum class KernelSet : std::uint8_t {
    Sse2, ///< 4 floats per step; any x86-64 processor
    Avx2, ///< 8 floats per step; needs AVX2, FMA and operating-system AVX support
};

/// The kernel set the functions below use now (chosen from the processor on first use).
KernelSet kernelSet() noexcept;

/// Switches every thread to `set` when this processor can run it; false (nothing changed) otherwise. For tests and
/// benchmarks that compare the kernel sets; call it while no audio runs.
bool useKernelSet(KernelSet set) noexcept;

/// destination = sin(source), radians.
void vectorSin(const float* source, float* destination, int length, Accuracy accuracy) noexcept;
/// destination = cos(source), radians.
void vectorCos(const float* source, float* destination, int length, Accuracy accuracy) noexcept;
/// destination = tan(source), radians.
void vectorTan(const float* source, float* destination, int length, Accuracy accuracy) noexcept;
/// destination = e^source.
void vectorExp(const float* source, float* destination, int length, Accuracy accuracy) noexcept;
/// destination = ln(source).
void vectorLog(const float* source, float* destination, int length, Accuracy accuracy) noexcept;
/// destination = log10(source).
void vectorLog10(const float* source, float* destination, int length, Accuracy accuracy) noexcept;
/// destination = arctan(source), radians.
void vectorAtan(const float* source, float* destination, int length, Accuracy accuracy) noexcept;
/// destination = sinh(source).
void vectorSinh(const float* source, float* destination, int length, Accuracy accuracy) noexcept;
/// destination = cosh(source).
void vectorCosh(const float* source, float* destination, int length, Accuracy accuracy) noexcept;
/// destination = tanh(source).
void vectorTanh(const float* source, float* destination, int length, Accuracy accuracy) noexcept;

} // namespace signalkit
