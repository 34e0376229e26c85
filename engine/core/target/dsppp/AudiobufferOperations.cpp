/*
 * Applies element-wise maths to audio buffers, mostly by forwarding each call to one of two kernel
 * tables, SSE2 or AVX2. The table is picked from the processor's features on first use and kept in
 * one atomic pointer that all threads share. Exponentials, logarithms and trigonometric functions
 * bypass the table: two helpers work out how many floats to cover and call the signal kit. The two
 * power functions check their exponent before they reach the table. The float-array routines at
 * the end use raw pointers and SSE2 directly and share no state with the rest.
 */
#include "engine/core/target/dsppp/AudiobufferOperations.h"

#include "base/core/Assert.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "engine/core/target/dsppp/AudiobufferKernelTable.h"
#include "platform/signal-kit/CpuFeatures.h"
#include "platform/signal-kit/VectorMath.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <climits>

namespace engine::AudiobufferOperations {
namespace {

/// The kernel set in use; null until the first call chooses one from the processor.
std::atomic<const KernelTable*> gKernels{nullptr};

/// True when this processor and its operating system run the AVX2 set.
bool canRunAvx2() noexcept {
    // All three bits must be present, hence the comparison with the whole mask rather than with
    // zero. A processor can offer AVX2 while the operating system does not preserve the wide
    // registers, and AVX instructions would then fault.
    const std::uint64_t mask = signalkit::cpuFeatureMask();
    const std::uint64_t needed = signalkit::kFeatureAvx | signalkit::kFeatureAvxEnabledByOs | signalkit::kFeatureAvx2;
    return (mask & needed) == needed;
}

/// The kernels of the set in use. The first call reads the processor's (cached) features: no lock, no heap.
const KernelTable& kernels() noexcept {
    // Several threads may find null at once; each reads the same processor features and stores the
    // same table, so no lock is needed. Relaxed order is enough because this code publishes no
    // other data through the pointer.
    const KernelTable* table = gKernels.load(std::memory_order_relaxed);
    if (table == nullptr) {
        table = canRunAvx2() ? &avx2::kKernels : &sse2::kKernels;
        gKernels.store(table, std::memory_order_relaxed);
    }
    return *table;
}

/// The "Not implemented" assertion of an unsupported exponent; `line` names the kernel.
void reportNotImplemented(int32 line, bool& skipAlways) {
    // Each caller passes its own static flag, so muting the report of one function leaves the
    // other still reporting.
    if (!base::core::gAssertionsEnabled || skipAlways) {
        return;
    }
    // A failure report is the one place a kernel may use the heap.
    base::core::RealtimeAllocationAllowed allowed;
    // The path and number are fixed labels rather than the position of this code, so moving the
    // code does not change the report.
    base::core::assertionFailed("false", "Not implemented", "engine/core/target/dsppp/AudiobufferOperations", line,
                                skipAlways);
}

/// Floats an element-wise kit function covers: max(8, E), E from the operand's form and the channel count.
int transcendentalLength(const AudioBuffer& operand, int32 channels, uint32 frames) noexcept {
    // A constant buffer counts as one frame. Stereo with 512 frames gives 1024, while a constant
    // stereo buffer gives 2, raised to 8; 0 frames also gives 8. The product is formed in size_t
    // so that it cannot wrap in 32 bits before it is limited to the int the kit takes.
    const std::size_t elements =
        static_cast<std::size_t>(channels) * (operand.isConstant() ? std::size_t{1} : std::size_t{frames});
    return static_cast<int>(std::clamp<std::size_t>(elements, 8, INT_MAX));
}

using KitFunction = void (*)(const float*, float*, int, signalkit::Accuracy) noexcept;

/// out = function(a) through the signal kit; out takes a's form.
void transcendental(KitFunction function, signalkit::Accuracy accuracy, AudioBuffer& out, const AudioBuffer& a,
                    uint32 frames) noexcept {
    // The length combines a's form with out's channel count, so both buffers need the same number
    // of channels.
    function(a.samples(), out.samples(), transcendentalLength(a, out.channels(), frames), accuracy);
    // For a constant a only the first few floats of out were written, so out must be marked
    // constant too; as a full buffer it would expose old samples in its later frames.
    out.setConstant(a.isConstant());
}

/// out = function(out) through the signal kit; form and stride stay.
void transcendentalInPlace(KitFunction function, signalkit::Accuracy accuracy, AudioBuffer& out,
                           uint32 frames) noexcept {
    // Source and destination are the same pointer, so a function passed here has to accept exact
    // overlap.
    function(out.samples(), out.samples(), transcendentalLength(out, out.channels(), frames), accuracy);
}

} // namespace

// Goes through kernels(), so asking before any kernel has run also makes the first choice.
KernelSet kernelSet() noexcept {
    return &kernels() == &avx2::kKernels ? KernelSet::Avx2 : KernelSet::Sse2;
}

bool useKernelSet(KernelSet set) noexcept {
    // The check comes before the store, so a refused request leaves the pointer as it was, even if
    // that is still null.
    if (set == KernelSet::Avx2 && !canRunAvx2()) {
        return false;
    }
    // A set stored here stays in use, because kernels() chooses by itself only while the pointer
    // is null.
    gKernels.store(set == KernelSet::Avx2 ? &avx2::kKernels : &sse2::kKernels, std::memory_order_relaxed);
    return true;
}

// The table is looked up on each call, so a switch by useKernelSet takes effect from the next
// kernel call. Like the other plain forwards below, this one checks neither channel counts nor
// forms itself.
void addBuffers(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    kernels().addBuffers(out, a, b, frames);
}

void maxBuffers(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    kernels().maxBuffers(out, a, b, frames);
}

void multiplyAddBuffers(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, const AudioBuffer& c,
                        uint32 frames) noexcept {
    kernels().multiplyAddBuffers(out, a, b, c, frames);
}

// The product is rounded before the addition, as nothing is fused; a fused version would change
// the low bits and break the match between the two sets.
void scaleAddBuffers(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, float x, uint32 frames) noexcept {
    kernels().scaleAddBuffers(out, a, b, x, frames);
}

void addBuffersDoubled(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    kernels().addBuffersDoubled(out, a, b, frames);
}

// With a stereo a holding (0.5, -0.25) in some frame and a mono b holding 2, that frame of out
// becomes (1, -0.5).
void multiplyBuffersMixed(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    kernels().multiplyBuffersMixed(out, a, b, frames);
}

// The mask usually comes from compare. With m = (a > b), a = 3 and b = 1 set every mask bit and
// pick b, so the pair of calls yields the smaller value.
void select(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, const AudioBuffer& m,
            uint32 frames) noexcept {
    kernels().select(out, a, b, m, frames);
}

// The ordinal is passed on unchecked; unlike the exponent of pow, a bad one raises no report here.
void compare(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, int32 comparison, uint32 frames) noexcept {
    kernels().compare(out, a, b, comparison, frames);
}

void addMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    kernels().addMono(out, a, b, frames);
}

void addStereo(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    kernels().addStereo(out, a, b, frames);
}

void addStereoMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    kernels().addStereoMono(out, a, b, frames);
}

void subtractMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    kernels().subtractMono(out, a, b, frames);
}

void subtractStereo(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    kernels().subtractStereo(out, a, b, frames);
}

void subtractStereoMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    kernels().subtractStereoMono(out, a, b, frames);
}

// Despite its general name this is the mono form, the partner of multiplyStereo;
// multiplyBuffersMixed is the one for other layouts.
void multiplyBuffers(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    kernels().multiplyBuffers(out, a, b, frames);
}

void multiplyStereo(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    kernels().multiplyStereo(out, a, b, frames);
}

void minMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    kernels().minMono(out, a, b, frames);
}

void minStereo(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    kernels().minStereo(out, a, b, frames);
}

void minStereoMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    kernels().minStereoMono(out, a, b, frames);
}

void maxMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    kernels().maxMono(out, a, b, frames);
}

void maxStereo(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    kernels().maxStereo(out, a, b, frames);
}

void maxStereoMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    kernels().maxStereoMono(out, a, b, frames);
}

void addInPlace(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept {
    kernels().addInPlace(out, a, frames);
}

void multiplyInPlace(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept {
    kernels().multiplyInPlace(out, a, frames);
}

void minInPlace(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept {
    kernels().minInPlace(out, a, frames);
}

void multiplyAddInPlace(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    kernels().multiplyAddInPlace(out, a, b, frames);
}

void multiplyAdd(AudioBuffer& out, const AudioBuffer& a, float x, uint32 frames) noexcept {
    kernels().multiplyAdd(out, a, x, frames);
}

// The gain factor is 1 at both ends, so s = 0 gives a and s = 1 leaves out as it is. Halfway, with
// a = out = 1, the factor is 1 + 0.5 - 0.25 and the result is 1.25.
void crossfadeInPlace(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& s, uint32 frames) noexcept {
    kernels().crossfadeInPlace(out, a, s, frames);
}

void multiplyAddStereoMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& s, uint32 frames) noexcept {
    kernels().multiplyAddStereoMono(out, a, s, frames);
}

void multiplyAddMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    kernels().multiplyAddMono(out, a, b, frames);
}

void multiplyAddEightMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& s, uint32 frames) noexcept {
    kernels().multiplyAddEightMono(out, a, s, frames);
}

void addScalar(AudioBuffer& out, const AudioBuffer& a, float x, uint32 frames) noexcept {
    kernels().addScalar(out, a, x, frames);
}

void subtractScalar(AudioBuffer& out, const AudioBuffer& a, float x, uint32 frames) noexcept {
    kernels().subtractScalar(out, a, x, frames);
}

void subtractFromScalar(AudioBuffer& out, const AudioBuffer& a, float x, uint32 frames) noexcept {
    kernels().subtractFromScalar(out, a, x, frames);
}

void multiplyScalar(AudioBuffer& out, const AudioBuffer& a, float x, uint32 frames) noexcept {
    kernels().multiplyScalar(out, a, x, frames);
}

void multiplyEightMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& s, uint32 frames) noexcept {
    kernels().multiplyEightMono(out, a, s, frames);
}

void clampToTenth(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept {
    kernels().clampToTenth(out, a, frames);
}

// x is an offset in the logarithmic domain. For a = 12 and x = 0 the result is ln 2, about 0.693,
// which exp then turns into the ratio 2.
void semitonesToLogRatio(AudioBuffer& out, const AudioBuffer& a, float x, uint32 frames) noexcept {
    kernels().semitonesToLogRatio(out, a, x, frames);
}

void reciprocal(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept {
    kernels().reciprocal(out, a, frames);
}

void copy(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept {
    kernels().copy(out, a, frames);
}

// Together with compare this makes numbers from masks: x = 1.0f turns an all-ones lane into 1 and
// a zero lane into 0.
void andScalarBits(AudioBuffer& out, const AudioBuffer& a, float x, uint32 frames) noexcept {
    kernels().andScalarBits(out, a, x, frames);
}

void addScalarInPlace(AudioBuffer& out, float x, uint32 frames) noexcept {
    kernels().addScalarInPlace(out, x, frames);
}

void multiplyScalarInPlace(AudioBuffer& out, float x, uint32 frames) noexcept {
    kernels().multiplyScalarInPlace(out, x, frames);
}

void minScalarInPlace(AudioBuffer& out, float x, uint32 frames) noexcept {
    kernels().minScalarInPlace(out, x, frames);
}

void maxScalarInPlace(AudioBuffer& out, float x, uint32 frames) noexcept {
    kernels().maxScalarInPlace(out, x, frames);
}

void clampInPlace(AudioBuffer& out, float lo, float hi, uint32 frames) noexcept {
    kernels().clampInPlace(out, lo, hi, frames);
}

// With x1 = -1 and x2 = 1 this computes the same value as oneMinusInPlace.
void scaleOffsetInPlace(AudioBuffer& out, float x1, float x2, uint32 frames) noexcept {
    kernels().scaleOffsetInPlace(out, x1, x2, frames);
}

void oneMinusInPlace(AudioBuffer& out, uint32 frames) noexcept {
    kernels().oneMinusInPlace(out, frames);
}

void reciprocalInPlace(AudioBuffer& out, uint32 frames) noexcept {
    kernels().reciprocalInPlace(out, frames);
}

void rsqrtInPlace(AudioBuffer& out, uint32 frames) noexcept {
    kernels().rsqrtInPlace(out, frames);
}

void pow(AudioBuffer& out, const AudioBuffer& a, int32 k, uint32 frames) {
    // The kernels are reached only with 2, 3 or 4. For any other k the call returns before out is
    // touched, so samples and form both stay, and with assertions disabled it does so silently.
    if (k < 2 || k > 4) {
        // One flag serves all calls and threads of this function; powInPlace keeps its own.
        static bool skipAlways = false;
        reportNotImplemented(10401, skipAlways);
        return;
    }
    kernels().pow(out, a, k, frames);
}

void powInPlace(AudioBuffer& out, int32 k, uint32 frames) {
    // The range is narrower than that of pow: k = 4 is refused here, but pow accepts it, also with
    // out as its own operand.
    if (k < 2 || k > 3) {
        static bool skipAlways = false;
        reportNotImplemented(10260, skipAlways);
        return;
    }
    kernels().powInPlace(out, k, frames);
}

// The first kit-backed function. The ones with a separate output differ only in the function and
// the accuracy they pass: sin, cos and tan ask for Bits21, the others for Bits24.
void exp(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept {
    transcendental(signalkit::vectorExp, signalkit::Accuracy::Bits24, out, a, frames);
}

void log(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept {
    transcendental(signalkit::vectorLog, signalkit::Accuracy::Bits24, out, a, frames);
}

void log10(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept {
    transcendental(signalkit::vectorLog10, signalkit::Accuracy::Bits24, out, a, frames);
}

void sin(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept {
    transcendental(signalkit::vectorSin, signalkit::Accuracy::Bits21, out, a, frames);
}

void cos(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept {
    transcendental(signalkit::vectorCos, signalkit::Accuracy::Bits21, out, a, frames);
}

void tan(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept {
    transcendental(signalkit::vectorTan, signalkit::Accuracy::Bits21, out, a, frames);
}

void tanh(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept {
    transcendental(signalkit::vectorTanh, signalkit::Accuracy::Bits24, out, a, frames);
}

void atan(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept {
    transcendental(signalkit::vectorAtan, signalkit::Accuracy::Bits24, out, a, frames);
}

void sinh(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept {
    transcendental(signalkit::vectorSinh, signalkit::Accuracy::Bits24, out, a, frames);
}

void cosh(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept {
    transcendental(signalkit::vectorCosh, signalkit::Accuracy::Bits24, out, a, frames);
}

void logInPlace(AudioBuffer& out, uint32 frames) noexcept {
    transcendentalInPlace(signalkit::vectorLog, signalkit::Accuracy::Bits24, out, frames);
}

void log10InPlace(AudioBuffer& out, uint32 frames) noexcept {
    transcendentalInPlace(signalkit::vectorLog10, signalkit::Accuracy::Bits24, out, frames);
}

// Asks for less accuracy than tan does, so replacing tan(out, out, frames) with this call can
// change the samples.
void tanInPlace(AudioBuffer& out, uint32 frames) noexcept {
    transcendentalInPlace(signalkit::vectorTan, signalkit::Accuracy::Bits11, out, frames);
}

void expInPlace(AudioBuffer& out, int32 variant, uint32 frames) noexcept {
    // The variant numbers do not follow accuracy: 0 is the coarsest, 1 the finest and 2 lies
    // between them. Callers pass them as plain integers, so reordering the cases' meanings would
    // silently change their results.
    switch (variant) {
    case 0:
        return transcendentalInPlace(signalkit::vectorExp, signalkit::Accuracy::Bits11, out, frames);
    case 1:
        return transcendentalInPlace(signalkit::vectorExp, signalkit::Accuracy::Bits24, out, frames);
    case 2:
        return transcendentalInPlace(signalkit::vectorExp, signalkit::Accuracy::Bits21, out, frames);
    default:
        return;
    }
}

} // namespace engine::AudiobufferOperations

namespace engine {

// A length of 9 copies 16 floats, which the rounded storage of a FloatArray has room for. The
// ranges must not overlap with destination ahead of source: at source + 4 the first store would
// overwrite the floats that the second load reads.
void copyFloats(const float* source, float* destination, int32 length) noexcept {
    for (int32 i = 0; i < length; i += 8) {
        _mm_storeu_ps(destination + i, _mm_loadu_ps(source + i));
        _mm_storeu_ps(destination + i + 4, _mm_loadu_ps(source + i + 4));
    }
}

// The second array is the one written. With a length of 3 the values at indices 3 to 7 are
// multiplied as well, so whatever follows the count must be padding and not live data.
void multiplyFloatsInPlace(const float* factors, float* values, int32 length) noexcept {
    for (int32 i = 0; i < length; i += 8) {
        _mm_storeu_ps(values + i, _mm_mul_ps(_mm_loadu_ps(values + i), _mm_loadu_ps(factors + i)));
        _mm_storeu_ps(values + i + 4, _mm_mul_ps(_mm_loadu_ps(values + i + 4), _mm_loadu_ps(factors + i + 4)));
    }
}

float sumFloats(const float* data, int32 length) noexcept {
    // Rounds down to a multiple of 4, so 10 gives 8 and nothing past length is read. The test for
    // a positive length matters: -1 & ~3 is -4, and the last loop would then read in front of
    // data.
    const int32 whole = length > 0 ? length & ~3 : 0;
    __m128 sums = _mm_setzero_ps();
    for (int32 i = 0; i < whole; i += 4) {
        sums = _mm_add_ps(sums, _mm_loadu_ps(data + i));
    }
    // _mm_store_ps faults on an address that is not 16-byte aligned, hence the alignas.
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, sums);
    // Float addition is not associative, so another order could change the last bits. For 1 to 6
    // the lanes hold 1, 2, 3, 4, which combine as 4 + 6 = 10; the tail then adds 5 and 6 for 21.
    float sum = (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
    for (int32 i = whole; i < length; ++i) {
        sum += data[i];
    }
    return sum;
}

float peakAbsFloats(const float* data, int32 length) noexcept {
    const int32 whole = length > 0 ? length & ~3 : 0;
    // -0.0f has only the sign bit set, so the and-not below clears the sign and leaves the
    // absolute value.
    const __m128 signBit = _mm_set1_ps(-0.0f);
    // Starting from zero gives 0 for an empty array and keeps NaN out of the running peaks.
    __m128 peaks = _mm_setzero_ps();
    for (int32 i = 0; i < whole; i += 4) {
        // MAXPS returns its second operand when the first is NaN, so NaN elements are passed over.
        peaks = _mm_max_ps(_mm_andnot_ps(signBit, _mm_loadu_ps(data + i)), peaks);
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, peaks);
    float peak = std::max(std::max(lanes[0], lanes[2]), std::max(lanes[1], lanes[3]));
    for (int32 i = whole; i < length; ++i) {
        const float magnitude = data[i] < 0.0f ? -data[i] : data[i];
        // A comparison with NaN is false, so the tail skips NaN just as the vector loop does. For
        // -3, 1, NaN, 2, -5 the lanes give 3 and the tail raises it to 5.
        peak = magnitude > peak ? magnitude : peak;
    }
    return peak;
}

// Splits the biased exponent into a whole part, which becomes the exponent bits, and a fraction,
// which a cubic turns into the mantissa. For a source of 1.5, d = 128.5, e = 128, f = 0.5 and p is
// about 1.41409, so the result is about 2.82818, against an exact 2.82843.
void exp2Approx(const float* source, float* destination, int32 n) noexcept {
    const __m128 bias = _mm_set1_ps(127.0f);
    // The biased exponent is clamped into [0, 255] before it is converted: outside the float range the
    // conversion would give the integer-indefinite value and a garbage exponent. MAXPS returns its second
    // operand for a NaN, so NaN becomes 0. 0 gives +0 and 255 gives +infinity (the fraction is 0 at both ends).
    const __m128 lowest = _mm_setzero_ps();
    const __m128 highest = _mm_set1_ps(255.0f);
    const __m128i exponentMask = _mm_set1_epi32(0x7F800000);
    // The three coefficients add up to about 1, so p runs from 1 at f = 0 to nearly 2 as f nears 1
    // and the pieces meet at whole powers. New values must keep p at least 1 and below 2, since
    // its own exponent bits are discarded.
    const __m128 c3 = _mm_set1_ps(0.07912522f);
    const __m128 c2 = _mm_set1_ps(0.2249463f);
    const __m128 c1 = _mm_set1_ps(0.69592845f);
    const __m128 one = _mm_set1_ps(1.0f);
    // Works in whole vectors, so n = 5 reads and writes 8 floats. Each vector is loaded before it
    // is stored, so source and destination may be the same array.
    for (int32 i = 0; i < n; i += 4) {
        const __m128 d = _mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_loadu_ps(source + i), bias), lowest), highest);
        // Truncation equals rounding down only because d was clamped to be non-negative; this
        // keeps f in [0, 1).
        const __m128i e = _mm_cvttps_epi32(d);
        const __m128 f = _mm_sub_ps(d, _mm_cvtepi32_ps(e));
        const __m128 p =
            _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(c3, f), c2), f), c1), f), one);
        // Moves e into the exponent field: 128 becomes 0x40000000, the bits of 2.0. As e is at
        // most 255, the shift cannot reach the sign bit.
        const __m128i exponent = _mm_and_si128(_mm_slli_epi32(e, 23), exponentMask);
        // Keeps only the fraction bits of p; its own exponent would otherwise be merged into the
        // one just built.
        const __m128i mantissa = _mm_andnot_si128(exponentMask, _mm_castps_si128(p));
        _mm_storeu_ps(destination + i, _mm_castsi128_ps(_mm_or_si128(exponent, mantissa)));
    }
}

} // namespace engine
