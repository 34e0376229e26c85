#include "platform/signal-kit/RealFftPlan.h"

#include "base/core/Exception.h"
#include "base/core/String.h"
#include "base/core/StringBuilder.h"
#include "platform/signal-kit/AlignedMemory.h"

#include <emmintrin.h>
#include <fftw3.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

namespace signalkit {
namespace {

/// FFTW's planner keeps global state: every plan is made and destroyed under this lock.
std::mutex gPlannerLock;

/// Also asks FFTW to lock its planner itself, which covers other libraries in the process that plan single-
/// precision transforms without our lock. Called under gPlannerLock.
void makePlannerThreadSafeOnce() {
    static bool done = false;
    if (!done) {
        fftwf_make_planner_thread_safe();
        done = true;
    }
}

base::core::String orderText(const char* prefix, int order) {
    base::core::StringBuilder text(prefix);
    text.append(static_cast<base::core::int32>(order));
    return base::core::String(text);
}

/// destination[i] = source[i] × scale, or a plain copy for a scale of 1. The scales are powers of two, so a
/// product is exact and the scaling may sit on either side of a transform.
void scaledCopy(const float* source, float* destination, int count, float scale) noexcept {
    if (scale == 1.0f) {
        std::memmove(destination, source, static_cast<std::size_t>(count) * sizeof(float));
        return;
    }
    const __m128 factor = _mm_set1_ps(scale);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        _mm_storeu_ps(destination + i, _mm_mul_ps(_mm_loadu_ps(source + i), factor));
    }
    for (; i < count; ++i) {
        destination[i] = source[i] * scale;
    }
}

/// True when FFTW may run a plan made on our 64-byte aligned buffers on `data`: its SIMD alignment must match.
bool fftwAligned(const float* data) noexcept {
    return fftwf_alignment_of(const_cast<float*>(data)) == 0;
}

/// True when the float ranges [a, a + aCount) and [b, b + bCount) share no element.
bool disjoint(const float* a, int aCount, const float* b, int bCount) noexcept {
    const auto first = reinterpret_cast<std::uintptr_t>(a);
    const auto second = reinterpret_cast<std::uintptr_t>(b);
    return first + static_cast<std::uintptr_t>(aCount) * sizeof(float) <= second ||
           second + static_cast<std::uintptr_t>(bCount) * sizeof(float) <= first;
}

} // namespace

RealFftPlan::RealFftPlan(int order, FftScaling scaling)
    : mOrder(order), mSize(0), mScaling(scaling), mForwardScale(1.0f), mInverseScale(1.0f), mSignal(nullptr),
      mSpectrum(nullptr), mForward(nullptr), mInverse(nullptr) {
    if (order < kMinOrder || order > kMaxOrder) {
        throw base::core::Exception(orderText("Invalid FFT order: ", order));
    }
    mSize = 1 << order;
    const float reciprocal = 1.0f / static_cast<float>(mSize);
    (scaling == FftScaling::ForwardByN ? mForwardScale : mInverseScale) = reciprocal;

    mSignal = allocateFloats(static_cast<std::size_t>(mSize));
    try {
        mSpectrum = allocateFloats(static_cast<std::size_t>(mSize) + 2);
    } catch (...) {
        freeAligned(mSignal);
        throw;
    }
    auto* bins = reinterpret_cast<fftwf_complex*>(mSpectrum);
    {
        std::lock_guard<std::mutex> lock(gPlannerLock);
        makePlannerThreadSafeOnce();
        // Estimated plans: chosen without timing runs, so every run of the program computes the same bits.
        mForward = fftwf_plan_dft_r2c_1d(mSize, mSignal, bins, FFTW_ESTIMATE);
        mInverse = fftwf_plan_dft_c2r_1d(mSize, bins, mSignal, FFTW_ESTIMATE);
        if (mForward == nullptr || mInverse == nullptr) {
            if (mForward != nullptr) {
                fftwf_destroy_plan(mForward);
            }
            if (mInverse != nullptr) {
                fftwf_destroy_plan(mInverse);
            }
            mForward = nullptr;
            mInverse = nullptr;
        }
    }
    if (mForward == nullptr) {
        freeAligned(mSignal);
        freeAligned(mSpectrum);
        throw base::core::Exception(orderText("Could not plan an FFT of order ", order));
    }
}

RealFftPlan::~RealFftPlan() {
    {
        std::lock_guard<std::mutex> lock(gPlannerLock);
        fftwf_destroy_plan(mForward);
        fftwf_destroy_plan(mInverse);
    }
    freeAligned(mSignal);
    freeAligned(mSpectrum);
}

const float* RealFftPlan::runForward(const float* source, float* destination) noexcept {
    // The forward transform keeps its input, so an aligned source is transformed where it is.
    const bool direct = destination != nullptr;
    float* bins = direct ? destination : mSpectrum;
    if (fftwAligned(source)) {
        fftwf_execute_dft_r2c(mForward, const_cast<float*>(source), reinterpret_cast<fftwf_complex*>(bins));
    } else {
        std::memcpy(mSignal, source, static_cast<std::size_t>(mSize) * sizeof(float));
        fftwf_execute_dft_r2c(mForward, mSignal, reinterpret_cast<fftwf_complex*>(bins));
    }
    return bins;
}

void RealFftPlan::runInverse(float* destination) noexcept {
    // The inverse destroys its input: mSpectrum, which only ever holds a copy. Its output goes straight to an
    // aligned destination.
    if (fftwAligned(destination)) {
        fftwf_execute_dft_c2r(mInverse, reinterpret_cast<fftwf_complex*>(mSpectrum), destination);
    } else {
        fftwf_execute_dft_c2r(mInverse, reinterpret_cast<fftwf_complex*>(mSpectrum), mSignal);
        std::memcpy(destination, mSignal, static_cast<std::size_t>(mSize) * sizeof(float));
    }
}

void RealFftPlan::forwardToPerm(const float* source, float* destination) noexcept {
    // Perm has no room for the (N + 2)-float CCS output, so the transform lands in mSpectrum and is repacked.
    const float* bins = runForward(source, nullptr);
    const float dc = bins[0];
    const float half = bins[mSize];
    scaledCopy(bins + 2, destination + 2, mSize - 2, mForwardScale);
    destination[0] = dc * mForwardScale;
    destination[1] = half * mForwardScale;
}

void RealFftPlan::inverseFromPerm(const float* source, float* destination) noexcept {
    const float dc = source[0];
    const float half = source[1];
    scaledCopy(source + 2, mSpectrum + 2, mSize - 2, mInverseScale);
    mSpectrum[0] = dc * mInverseScale;
    mSpectrum[1] = 0.0f;
    mSpectrum[mSize] = half * mInverseScale;
    mSpectrum[mSize + 1] = 0.0f;
    runInverse(destination);
}

void RealFftPlan::forwardToCcs(const float* source, float* destination) noexcept {
    const bool direct = fftwAligned(destination) && disjoint(source, mSize, destination, mSize + 2);
    float* bins = const_cast<float*>(runForward(source, direct ? destination : nullptr));
    bins[1] = 0.0f;
    bins[mSize + 1] = 0.0f;
    if (direct) {
        if (mForwardScale != 1.0f) {
            scaledCopy(bins, bins, mSize + 2, mForwardScale);
        }
    } else {
        scaledCopy(bins, destination, mSize + 2, mForwardScale);
    }
}

void RealFftPlan::inverseFromCcs(const float* source, float* destination) noexcept {
    scaledCopy(source, mSpectrum, mSize + 2, mInverseScale);
    runInverse(destination);
}

void multiplyPermSpectra(const float* a, const float* b, float* out, int length) noexcept {
    if (length <= 0) {
        return;
    }
    out[0] = a[0] * b[0];
    if (length == 1) {
        return;
    }
    out[1] = a[1] * b[1];
    // Two complex bins per step: (ar br - ai bi, ar bi + ai br), rounded as the scalar form is.
    const __m128 negateReal = _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN));
    int i = 2;
    for (; i + 4 <= length; i += 4) {
        const __m128 x = _mm_loadu_ps(a + i);
        const __m128 y = _mm_loadu_ps(b + i);
        const __m128 xReal = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 2, 0, 0));
        const __m128 xImag = _mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 3, 1, 1));
        const __m128 ySwapped = _mm_shuffle_ps(y, y, _MM_SHUFFLE(2, 3, 0, 1));
        const __m128 product = _mm_add_ps(_mm_mul_ps(xReal, y), _mm_xor_ps(_mm_mul_ps(xImag, ySwapped), negateReal));
        _mm_storeu_ps(out + i, product);
    }
    for (; i + 2 <= length; i += 2) {
        const float ar = a[i], ai = a[i + 1], br = b[i], bi = b[i + 1];
        out[i] = ar * br - ai * bi;
        out[i + 1] = ar * bi + ai * br;
    }
    if (i < length) {
        // An odd length leaves one value without a partner: it is taken as real.
        out[i] = a[i] * b[i];
    }
}

void expandCcsToFullSpectrum(float* spectrum, int order) noexcept {
    const int size = 1 << order;
    for (int k = size / 2 + 1; k < size; ++k) {
        spectrum[2 * k] = spectrum[2 * (size - k)];
        spectrum[2 * k + 1] = -spectrum[2 * (size - k) + 1];
    }
}

} // namespace signalkit
