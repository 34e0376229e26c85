#pragma once

// Internal to the signal kit: the per-instruction-set kernel tables behind VectorMath.h.
//
// VectorMathAvx2.cpp is compiled with AVX2 and FMA enabled, so it must include nothing that defines inline
// functions (an out-of-line copy of one could be picked by the linker for code that runs on any processor).
// This header therefore declares only plain types and tables.

namespace signalkit::detail {

/// The functions of VectorMath.h, as table rows.
enum MathFunction : int {
    kSin,
    kCos,
    kTan,
    kExp,
    kLog,
    kLog10,
    kAtan,
    kSinh,
    kCosh,
    kTanh,
    kMathFunctionCount,
};

/// Table columns: 0 the 3.5-ulp kernel, 1 the 1.0-ulp kernel (the same one where SLEEF has only that).
inline constexpr int kPrecisionCount = 2;

/// One kernel over an array: (source, destination, length > 0).
using ArrayKernel = void (*)(const float*, float*, int);

/// Kernels on 4-float SSE2 vectors.
extern const ArrayKernel kSse2Kernels[kMathFunctionCount][kPrecisionCount];

/// Kernels on 8-float AVX2 vectors; run them only where the processor and the operating system support AVX2.
extern const ArrayKernel kAvx2Kernels[kMathFunctionCount][kPrecisionCount];

} // namespace signalkit::detail
