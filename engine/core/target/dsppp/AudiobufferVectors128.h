// The 128-bit vector operations both kernel sets use (the AVX2 set for its 4-float tails and halves). Included
// inside each set's own anonymous namespace, like AudiobufferKernelBodies.h, so every set compiles its own copy
// with its own target options.
//
// No include guard: one inclusion per kernel-set file.

__m128 splatLike(__m128, float x) noexcept {
    return _mm_set1_ps(x);
}
__m128 add(__m128 a, __m128 b) noexcept {
    return _mm_add_ps(a, b);
}
__m128 sub(__m128 a, __m128 b) noexcept {
    return _mm_sub_ps(a, b);
}
__m128 mul(__m128 a, __m128 b) noexcept {
    return _mm_mul_ps(a, b);
}
__m128 min(__m128 a, __m128 b) noexcept {
    return _mm_min_ps(a, b);
}
__m128 max(__m128 a, __m128 b) noexcept {
    return _mm_max_ps(a, b);
}
__m128 bitAnd(__m128 a, __m128 b) noexcept {
    return _mm_and_ps(a, b);
}
__m128 bitAndNot(__m128 a, __m128 b) noexcept {
    return _mm_andnot_ps(a, b);
}
__m128 bitOr(__m128 a, __m128 b) noexcept {
    return _mm_or_ps(a, b);
}
__m128 approxReciprocal(__m128 a) noexcept {
    return _mm_rcp_ps(a);
}
__m128 approxRsqrt(__m128 a) noexcept {
    return _mm_rsqrt_ps(a);
}
