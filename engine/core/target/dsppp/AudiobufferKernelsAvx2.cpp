// The AVX2 set of the dispatched audio-buffer kernels: 8 floats per vector, chosen at run time only on processors
// with AVX2 and operating-system AVX support.
//
// Only the code below the target switch is compiled for AVX2, and all of it lives in this file's own namespace:
// the headers above it (and every inline function they define) stay baseline code, so no AVX2 instruction can
// reach the rest of the program through a shared inline copy. FMA is not enabled: nothing may be contracted, so
// the results are the SSE2 set's bit for bit.

#include "engine/core/target/dsppp/AudiobufferKernelTable.h"

#include <immintrin.h>

#include <cstddef>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace engine::AudiobufferOperations::avx2 {
namespace {

using Vec = __m256;
constexpr std::size_t kGroupsPerVec = 2;

Vec loadVec(const float* p) noexcept {
    return _mm256_loadu_ps(p);
}
void storeVec(float* p, Vec v) noexcept {
    _mm256_storeu_ps(p, v);
}
/// An 8-channel constant is one whole frame; for 1, 2 and 4 channels the first 4 floats hold the repeating pattern.
Vec constantVec(const float* data, int32 channels) noexcept {
    return channels == 8 ? _mm256_loadu_ps(data) : _mm256_broadcast_ps(reinterpret_cast<const __m128*>(data));
}
/// The mono values under the 8 floats at group g (g even) of a Channels-channel block.
template <int Channels> Vec spreadVec(const float* mono, std::size_t g) noexcept {
    if constexpr (Channels == 2) {
        // Frames 2g … 2g + 3, each on two lanes.
        const __m256 values = _mm256_castps128_ps256(_mm_loadu_ps(mono + 2 * g));
        return _mm256_permutevar8x32_ps(values, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
    } else if constexpr (Channels == 4) {
        // Frames g and g + 1, each on four lanes.
        const __m256 values =
            _mm256_castps128_ps256(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mono + g))));
        return _mm256_permutevar8x32_ps(values, _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
    } else {
        // Frame g / 2 on all eight lanes.
        return _mm256_broadcast_ss(mono + g / 2);
    }
}

#include "engine/core/target/dsppp/AudiobufferVectors128.h"

__m256 splatLike(__m256, float x) noexcept {
    return _mm256_set1_ps(x);
}
__m256 add(__m256 a, __m256 b) noexcept {
    return _mm256_add_ps(a, b);
}
__m256 sub(__m256 a, __m256 b) noexcept {
    return _mm256_sub_ps(a, b);
}
__m256 mul(__m256 a, __m256 b) noexcept {
    return _mm256_mul_ps(a, b);
}
// MINPS/MAXPS and their 256-bit forms return the second operand when either is NaN, the same in both sets.
__m256 min(__m256 a, __m256 b) noexcept {
    return _mm256_min_ps(a, b);
}
__m256 max(__m256 a, __m256 b) noexcept {
    return _mm256_max_ps(a, b);
}
__m256 bitAnd(__m256 a, __m256 b) noexcept {
    return _mm256_and_ps(a, b);
}
__m256 bitAndNot(__m256 a, __m256 b) noexcept {
    return _mm256_andnot_ps(a, b);
}
__m256 bitOr(__m256 a, __m256 b) noexcept {
    return _mm256_or_ps(a, b);
}
// The 256-bit approximations use the same table as the 128-bit ones.
__m256 approxReciprocal(__m256 a) noexcept {
    return _mm256_rcp_ps(a);
}
__m256 approxRsqrt(__m256 a) noexcept {
    return _mm256_rsqrt_ps(a);
}

// The compares: the predicates of CMPPS (ordered for the plain forms, unordered for the negated ones).
#define ENGINE_AVX_COMPARE(name, sse, predicate)                                                                       \
    __m128 name(__m128 a, __m128 b) noexcept {                                                                         \
        return sse(a, b);                                                                                              \
    }                                                                                                                  \
    __m256 name(__m256 a, __m256 b) noexcept {                                                                         \
        return _mm256_cmp_ps(a, b, predicate);                                                                         \
    }
ENGINE_AVX_COMPARE(cmpEqual, _mm_cmpeq_ps, _CMP_EQ_OQ)
ENGINE_AVX_COMPARE(cmpGreater, _mm_cmpgt_ps, _CMP_GT_OS)
ENGINE_AVX_COMPARE(cmpLess, _mm_cmplt_ps, _CMP_LT_OS)
ENGINE_AVX_COMPARE(cmpGreaterEqual, _mm_cmpge_ps, _CMP_GE_OS)
ENGINE_AVX_COMPARE(cmpLessEqual, _mm_cmple_ps, _CMP_LE_OS)
ENGINE_AVX_COMPARE(cmpNotEqual, _mm_cmpneq_ps, _CMP_NEQ_UQ)
ENGINE_AVX_COMPARE(cmpNotGreater, _mm_cmpngt_ps, _CMP_NGT_US)
ENGINE_AVX_COMPARE(cmpNotLess, _mm_cmpnlt_ps, _CMP_NLT_US)
ENGINE_AVX_COMPARE(cmpNotGreaterEqual, _mm_cmpnge_ps, _CMP_NGE_US)
ENGINE_AVX_COMPARE(cmpNotLessEqual, _mm_cmpnle_ps, _CMP_NLE_US)
#undef ENGINE_AVX_COMPARE

} // namespace

#include "engine/core/target/dsppp/AudiobufferKernelBodies.h"

} // namespace engine::AudiobufferOperations::avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
