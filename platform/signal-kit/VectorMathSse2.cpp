// The SSE2 kernels of VectorMath.h: the baseline every x86-64 processor runs.

#include "platform/signal-kit/VectorMathKernels.h"

#include <emmintrin.h>
#include <sleef.h>

namespace signalkit::detail {
namespace {

/// Applies F to whole vectors, then to the remaining elements padded with a copy of the first of them (a value
/// that raises no floating-point condition the real elements do not).
template <auto F> void run(const float* source, float* destination, int length) {
    int i = 0;
    for (; i + 4 <= length; i += 4) {
        _mm_storeu_ps(destination + i, F(_mm_loadu_ps(source + i)));
    }
    const int rest = length - i;
    if (rest > 0) {
        alignas(16) float lanes[4];
        for (int k = 0; k < 4; ++k) {
            lanes[k] = source[i + (k < rest ? k : 0)];
        }
        _mm_store_ps(lanes, F(_mm_load_ps(lanes)));
        for (int k = 0; k < rest; ++k) {
            destination[i + k] = lanes[k];
        }
    }
}

} // namespace

// One row per MathFunction: {3.5-ulp kernel, 1.0-ulp kernel}.
// clang-format off
const ArrayKernel kSse2Kernels[kMathFunctionCount][kPrecisionCount] = {
    {run<Sleef_sinf4_u35sse2>, run<Sleef_sinf4_u10sse2>},
    {run<Sleef_cosf4_u35sse2>, run<Sleef_cosf4_u10sse2>},
    {run<Sleef_tanf4_u35sse2>, run<Sleef_tanf4_u10sse2>},
    {run<Sleef_expf4_u10sse2>, run<Sleef_expf4_u10sse2>},
    {run<Sleef_logf4_u35sse2>, run<Sleef_logf4_u10sse2>},
    {run<Sleef_log10f4_u10sse2>, run<Sleef_log10f4_u10sse2>},
    {run<Sleef_atanf4_u35sse2>, run<Sleef_atanf4_u10sse2>},
    {run<Sleef_sinhf4_u10sse2>, run<Sleef_sinhf4_u10sse2>},
    {run<Sleef_coshf4_u10sse2>, run<Sleef_coshf4_u10sse2>},
    {run<Sleef_tanhf4_u35sse2>, run<Sleef_tanhf4_u10sse2>},
};
// clang-format on

} // namespace signalkit::detail
