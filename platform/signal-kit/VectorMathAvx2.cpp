// The AVX2 kernels of VectorMath.h. This file is compiled with -mavx2 -mfma and runs only after the processor
// check of VectorMath.cpp; keep it free of headers with inline functions (see VectorMathKernels.h).

#include "platform/signal-kit/VectorMathKernels.h"

#include <immintrin.h>
#include <sleef.h>

namespace signalkit::detail {
namespace {

/// Applies F to whole vectors, then to the remaining elements padded with a copy of the first of them (a value
/// that raises no floating-point condition the real elements do not).
template <auto F> void run(const float* source, float* destination, int length) {
    int i = 0;
    for (; i + 8 <= length; i += 8) {
        _mm256_storeu_ps(destination + i, F(_mm256_loadu_ps(source + i)));
    }
    const int rest = length - i;
    if (rest > 0) {
        alignas(32) float lanes[8];
        for (int k = 0; k < 8; ++k) {
            lanes[k] = source[i + (k < rest ? k : 0)];
        }
        _mm256_store_ps(lanes, F(_mm256_load_ps(lanes)));
        for (int k = 0; k < rest; ++k) {
            destination[i + k] = lanes[k];
        }
    }
}

} // namespace

// One row per MathFunction: {3.5-ulp kernel, 1.0-ulp kernel}.
// clang-format off
const ArrayKernel kAvx2Kernels[kMathFunctionCount][kPrecisionCount] = {
    {run<Sleef_sinf8_u35avx2>, run<Sleef_sinf8_u10avx2>},
    {run<Sleef_cosf8_u35avx2>, run<Sleef_cosf8_u10avx2>},
    {run<Sleef_tanf8_u35avx2>, run<Sleef_tanf8_u10avx2>},
    {run<Sleef_expf8_u10avx2>, run<Sleef_expf8_u10avx2>},
    {run<Sleef_logf8_u35avx2>, run<Sleef_logf8_u10avx2>},
    {run<Sleef_log10f8_u10avx2>, run<Sleef_log10f8_u10avx2>},
    {run<Sleef_atanf8_u35avx2>, run<Sleef_atanf8_u10avx2>},
    {run<Sleef_sinhf8_u10avx2>, run<Sleef_sinhf8_u10avx2>},
    {run<Sleef_coshf8_u10avx2>, run<Sleef_coshf8_u10avx2>},
    {run<Sleef_tanhf8_u35avx2>, run<Sleef_tanhf8_u10avx2>},
};
// clang-format on

} // namespace signalkit::detail
