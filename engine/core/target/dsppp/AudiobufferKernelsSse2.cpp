// The SSE2 set of the dispatched audio-buffer kernels: 4 floats per vector, any x86-64 processor.

#include "engine/core/target/dsppp/AudiobufferKernelTable.h"

#include <emmintrin.h>

#include <cstddef>

namespace engine::AudiobufferOperations::sse2 {
namespace {

using Vec = __m128;
// This has to agree with Vec: an __m128 holds 4 floats, which is exactly one group.
constexpr std::size_t kGroupsPerVec = 1;

// The load and the store take any address; p must have 4 floats behind it even when fewer are
// wanted.
Vec loadVec(const float* p) noexcept {
    return _mm_loadu_ps(p);
}
void storeVec(float* p, Vec v) noexcept {
    _mm_storeu_ps(p, v);
}
// The unnamed count is ignored, because the 4 floats at data already fill the whole Vec.
Vec constantVec(const float* data, int32) noexcept {
    return _mm_loadu_ps(data);
}
/// Never called: with 4-float Vecs a spread operand's Vec is its group.
template <int Channels> Vec spreadVec(const float*, std::size_t) noexcept;

#include "engine/core/target/dsppp/AudiobufferVectors128.h"

// Each lane becomes all ones or all zeros, and a NaN on either side gives zeros.
__m128 cmpEqual(__m128 a, __m128 b) noexcept {
    return _mm_cmpeq_ps(a, b);
}
__m128 cmpGreater(__m128 a, __m128 b) noexcept {
    return _mm_cmpgt_ps(a, b);
}
__m128 cmpLess(__m128 a, __m128 b) noexcept {
    return _mm_cmplt_ps(a, b);
}
__m128 cmpGreaterEqual(__m128 a, __m128 b) noexcept {
    return _mm_cmpge_ps(a, b);
}
__m128 cmpLessEqual(__m128 a, __m128 b) noexcept {
    return _mm_cmple_ps(a, b);
}
__m128 cmpNotEqual(__m128 a, __m128 b) noexcept {
    return _mm_cmpneq_ps(a, b);
}
// Not the same as cmpLessEqual: for a = NaN and b = 1 this lane is all ones, while cmpLessEqual
// gives zeros.
__m128 cmpNotGreater(__m128 a, __m128 b) noexcept {
    return _mm_cmpngt_ps(a, b);
}
__m128 cmpNotLess(__m128 a, __m128 b) noexcept {
    return _mm_cmpnlt_ps(a, b);
}
__m128 cmpNotGreaterEqual(__m128 a, __m128 b) noexcept {
    return _mm_cmpnge_ps(a, b);
}
__m128 cmpNotLessEqual(__m128 a, __m128 b) noexcept {
    return _mm_cmpnle_ps(a, b);
}

} // namespace

#include "engine/core/target/dsppp/AudiobufferKernelBodies.h"

} // namespace engine::AudiobufferOperations::sse2
