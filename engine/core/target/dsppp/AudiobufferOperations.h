#pragma once

// Element-wise kernels on AudioBuffers, and routines on plain aligned float arrays.
//
// Aims: the same bits on every processor, so that a block renders identically wherever the engine runs, at the
// speed of the widest vectors the processor has. The arithmetic kernels exist as an SSE2 set (4 floats per vector,
// the baseline) and an AVX2 set (8 floats), chosen on first use from the processor's features; both do the same
// operations per lane and nothing is fused, so they give identical results. The transcendental kernels call into
// the signal kit, which picks its own code path; the float-array routines are SSE2 only.
//
// Notes:
// - kernelSet and useKernelSet tell and switch the set in use (tests and benchmarks run both).
// - Every kernel takes the output first, then the operand buffers, then scalars, then the frame count.
// - A constant operand (frame stride 0) costs one vector read. When every operand is constant the result is
//   computed once and the output stays constant; otherwise the output becomes full (stride = channels).
// - Kernels read and write whole vectors of 4 floats, so they may touch up to 3 floats past frames × channels;
//   the buffer's storage is rounded up to 8 floats, which keeps that inside the allocation.
// - The output may be one of the operands (in place). Operand buffers share the output's channel count unless
//   a kernel says otherwise; a "mono" operand has 1 channel.
// - No kernel allocates, locks or blocks; only pow and powInPlace report a failure (an unsupported exponent).

#include "base/core/Types.h"
#include "engine/core/port/AudioBuffer.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace engine {

using base::core::uint32;

namespace AudiobufferOperations {

/// The instruction sets the arithmetic kernels are compiled for.
enum class KernelSet : std::uint8_t {
    Sse2, ///< 4 floats per vector; any x86-64 processor
    Avx2, ///< 8 floats per vector; needs AVX2 and operating-system AVX support
};

/// The set in use (chosen from the processor on first use: AVX2 where it runs, else SSE2).
KernelSet kernelSet() noexcept;

/// Switches every thread to `set` when this processor can run it; false (nothing changed) otherwise. For tests and
/// benchmarks that compare the sets; call it while no audio runs.
bool useKernelSet(KernelSet set) noexcept;

/// Ordinals of the comparisons that `compare` carries out (the model's comparison enumeration).
enum Comparison : int32 {
    kEqual = 0,                 ///< a = b
    kGreaterThan = 1,           ///< a > b
    kLessThan = 2,              ///< a < b
    kGreaterThanOrEqual = 3,    ///< a ≥ b
    kLessThanOrEqual = 4,       ///< a ≤ b
    kNotEqual = 5,              ///< not (a = b); true for unordered operands
    kNotGreaterThan = 6,        ///< not (a > b); true for unordered operands
    kNotLessThan = 7,           ///< not (a < b); true for unordered operands
    kNotGreaterThanOrEqual = 8, ///< not (a ≥ b); true for unordered operands
    kNotLessThanOrEqual = 9,    ///< not (a ≤ b); true for unordered operands
};

// General forms: the output's channel count decides the layout.

/// out = a + b.
void addBuffers(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept;
/// out = max(a, b).
void maxBuffers(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept;
/// out = a × b + c.
void multiplyAddBuffers(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, const AudioBuffer& c,
                        uint32 frames) noexcept;
/// out = a × x + b.
void scaleAddBuffers(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, float x, uint32 frames) noexcept;
/// out = (a + b) + (a + b).
void addBuffersDoubled(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept;
/// out = a × b; a mono operand of a 2-, 4- or 8-channel output multiplies every channel of its frame.
void multiplyBuffersMixed(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept;
/// out = (a AND NOT m) OR (b AND m), bit by bit: mask lanes with all bits set pick b.
void select(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, const AudioBuffer& m, uint32 frames) noexcept;
/// out = a ⊙ b for the Comparison ordinal `comparison`: all 32 bits set when true, 0 when false. An ordinal
/// outside 0-9 leaves out as it was.
void compare(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, int32 comparison, uint32 frames) noexcept;

// Fixed layouts: mono (1-channel output), stereo (2-channel output) and stereo by mono (a stereo a, a mono b).

/// Mono out = a + b.
void addMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept;
/// Stereo out = a + b.
void addStereo(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept;
/// Stereo out = a + mono b.
void addStereoMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept;
/// Mono out = a − b.
void subtractMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept;
/// Stereo out = a − b.
void subtractStereo(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept;
/// Stereo out = a − mono b.
void subtractStereoMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept;
/// Mono out = a × b.
void multiplyBuffers(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept;
/// Stereo out = a × b.
void multiplyStereo(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept;
/// Mono out = min(a, b).
void minMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept;
/// Stereo out = min(a, b).
void minStereo(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept;
/// Stereo out = min(a, mono b).
void minStereoMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept;
/// Mono out = max(a, b).
void maxMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept;
/// Stereo out = max(a, b).
void maxStereo(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept;
/// Stereo out = max(a, mono b).
void maxStereoMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept;

// Accumulating forms: out is read and written.

/// out = out + a; nothing is done when a is constant and each of its channel values is 0 (or NaN).
void addInPlace(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept;
/// out = out × a; nothing is done when a is constant and each of its channel values is 1 (or NaN). A mono a
/// scales every channel of a 2-, 4- or 8-channel out frame by frame.
void multiplyInPlace(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept;
/// out = min(out, a).
void minInPlace(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept;
/// out = out + a × b.
void multiplyAddInPlace(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept;
/// out = out + a × x.
void multiplyAdd(AudioBuffer& out, const AudioBuffer& a, float x, uint32 frames) noexcept;
/// Gain-compensated crossfade by the mono position s (t): out = (1 + t − t²) × ((1 − t) × a + t × out).
void crossfadeInPlace(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& s, uint32 frames) noexcept;
/// Stereo out = out + a × mono s.
void multiplyAddStereoMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& s, uint32 frames) noexcept;
/// Mono out = out + a × b.
void multiplyAddMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept;
/// 8-channel out = out + a × mono s.
void multiplyAddEightMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& s, uint32 frames) noexcept;

// Unary forms with a separate output: out takes a's constancy.

/// out = a + x.
void addScalar(AudioBuffer& out, const AudioBuffer& a, float x, uint32 frames) noexcept;
/// out = a − x.
void subtractScalar(AudioBuffer& out, const AudioBuffer& a, float x, uint32 frames) noexcept;
/// out = x − a.
void subtractFromScalar(AudioBuffer& out, const AudioBuffer& a, float x, uint32 frames) noexcept;
/// out = a × x.
void multiplyScalar(AudioBuffer& out, const AudioBuffer& a, float x, uint32 frames) noexcept;
/// 8-channel out = a × mono s.
void multiplyEightMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& s, uint32 frames) noexcept;
/// out = max(a, 0.1).
void clampToTenth(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept;
/// out = a × (ln 2 / 12) + x: semitones to a natural-log frequency ratio.
void semitonesToLogRatio(AudioBuffer& out, const AudioBuffer& a, float x, uint32 frames) noexcept;
/// out ≈ 1 / a, the processor's approximation (relative error at most 1.5 × 2^-12).
void reciprocal(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept;
/// out = a^k for k = 2, 3 or 4; any other k fails the "Not implemented" assertion and leaves out as it was.
void pow(AudioBuffer& out, const AudioBuffer& a, int32 k, uint32 frames);
/// out = a.
void copy(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept;
/// out = a AND the bit pattern of x.
void andScalarBits(AudioBuffer& out, const AudioBuffer& a, float x, uint32 frames) noexcept;
/// out = e^a.
void exp(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept;
/// out = ln a.
void log(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept;
/// out = log10 a.
void log10(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept;
/// out = sin a (21 correct bits).
void sin(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept;
/// out = cos a (21 correct bits).
void cos(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept;
/// out = tan a (21 correct bits).
void tan(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept;
/// out = tanh a.
void tanh(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept;
/// out = arctan a.
void atan(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept;
/// out = sinh a.
void sinh(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept;
/// out = cosh a.
void cosh(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept;

// In-place forms: a constant buffer stays constant, a full buffer stays full.

/// out = out + x; nothing is done when x is 0 or NaN.
void addScalarInPlace(AudioBuffer& out, float x, uint32 frames) noexcept;
/// out = out × x; nothing is done when x is 1 or NaN.
void multiplyScalarInPlace(AudioBuffer& out, float x, uint32 frames) noexcept;
/// out = min(out, x).
void minScalarInPlace(AudioBuffer& out, float x, uint32 frames) noexcept;
/// out = max(out, x).
void maxScalarInPlace(AudioBuffer& out, float x, uint32 frames) noexcept;
/// out = min(max(out, lo), hi); with lo > hi every lane becomes hi.
void clampInPlace(AudioBuffer& out, float lo, float hi, uint32 frames) noexcept;
/// out = out × x1 + x2.
void scaleOffsetInPlace(AudioBuffer& out, float x1, float x2, uint32 frames) noexcept;
/// out = 1 − out.
void oneMinusInPlace(AudioBuffer& out, uint32 frames) noexcept;
/// out ≈ 1 / out, as `reciprocal`.
void reciprocalInPlace(AudioBuffer& out, uint32 frames) noexcept;
/// out ≈ 1 / sqrt(out), the processor's approximation (relative error at most 1.5 × 2^-12).
void rsqrtInPlace(AudioBuffer& out, uint32 frames) noexcept;
/// out = out² (k = 2) or out × out² (k = 3); any other k fails the "Not implemented" assertion, out unchanged.
void powInPlace(AudioBuffer& out, int32 k, uint32 frames);
/// out = ln out.
void logInPlace(AudioBuffer& out, uint32 frames) noexcept;
/// out = log10 out.
void log10InPlace(AudioBuffer& out, uint32 frames) noexcept;
/// out = tan out (about 11 correct bits).
void tanInPlace(AudioBuffer& out, uint32 frames) noexcept;
/// out = e^out by variant 0 (about 11 correct bits), 1 (as `exp`) or 2 (21 correct bits); other variants leave
/// out unchanged.
void expInPlace(AudioBuffer& out, int32 variant, uint32 frames) noexcept;

} // namespace AudiobufferOperations

/// An owned, 32-byte aligned array of floats (FloatArray) or doubles (DoubleArray); the storage is rounded up to
/// a multiple of 32 bytes so that group-wise routines may run past the count. Not copyable.
template <typename Element> class AlignedArray {
public:
    /// Alignment and rounding of the storage in bytes.
    static constexpr std::size_t kAlignment = 32;

    /// Empty: no data, count 0.
    AlignedArray() noexcept = default;
    /// Takes the other array's data; leaves it empty.
    AlignedArray(AlignedArray&& other) noexcept { moveAssign(other); }
    /// Frees its data, then takes the other array's data; leaves it empty.
    AlignedArray& operator=(AlignedArray&& other) noexcept {
        moveAssign(other);
        return *this;
    }
    AlignedArray(const AlignedArray&) = delete;
    AlignedArray& operator=(const AlignedArray&) = delete;
    /// Frees the data.
    ~AlignedArray() { free(); }

    /// Frees any previous data, then allocates `count` elements (not cleared); throws std::bad_alloc.
    void allocate(uint32 count) {
        free();
        if (count == 0) {
            return;
        }
        const std::size_t bytes = (std::size_t{count} * sizeof(Element) + kAlignment - 1) / kAlignment * kAlignment;
        mData = static_cast<Element*>(::operator new (bytes, std::align_val_t{kAlignment}));
        mCount = count;
    }

    /// Releases the data when present; the array is empty afterwards.
    void free() noexcept {
        if (mData != nullptr) {
            ::operator delete (mData, std::align_val_t{kAlignment});
        }
        mData = nullptr;
        mCount = 0;
    }

    /// Clears the first count elements.
    void zero() noexcept {
        for (uint32 i = 0; i < mCount; ++i) {
            mData[i] = Element(0);
        }
    }

    /// Clears whole groups of 4 elements covering the count (up to 3 more, inside the rounded storage).
    void clearGroups() noexcept {
        for (uint32 i = 0; i < mCount; i += 4) {
            mData[i] = mData[i + 1] = mData[i + 2] = mData[i + 3] = Element(0);
        }
    }

    /// Frees its own data, takes the other array's data and count, and leaves the other empty.
    void moveAssign(AlignedArray& other) noexcept {
        if (&other == this) {
            return;
        }
        free();
        mData = std::exchange(other.mData, nullptr);
        mCount = std::exchange(other.mCount, 0);
    }

    /// The elements; null when empty.
    Element* data() noexcept { return mData; }
    /// The elements; null when empty.
    const Element* data() const noexcept { return mData; }
    /// The element count.
    uint32 count() const noexcept { return mCount; }
    /// Element i (i < count, or inside the rounded storage).
    Element& operator[](uint32 i) noexcept { return mData[i]; }
    /// Element i (i < count, or inside the rounded storage).
    const Element& operator[](uint32 i) const noexcept { return mData[i]; }

private:
    Element* mData = nullptr;
    uint32 mCount = 0;
};

/// An owned, 32-byte aligned float array.
using FloatArray = AlignedArray<float>;
/// An owned, 32-byte aligned double array.
using DoubleArray = AlignedArray<double>;

/// For a positive length copies ⌈length / 8⌉ whole groups of 8 floats (both arrays need that much room).
void copyFloats(const float* source, float* destination, int32 length) noexcept;
/// For a positive length values[i] = values[i] × factors[i] over ⌈length / 8⌉ whole groups of 8.
void multiplyFloatsInPlace(const float* factors, float* values, int32 length) noexcept;
/// The sum: four lane sums over the largest multiple of 4, combined as (s0 + s2) + (s1 + s3), then the rest in
/// order. 0 for a length of 0 or less.
float sumFloats(const float* data, int32 length) noexcept;
/// The largest absolute value, starting from 0; NaN elements are passed over.
float peakAbsFloats(const float* data, int32 length) noexcept;
/// destination ≈ 2^source over ⌈n / 4⌉ whole vectors, by a cubic on the fraction; below the float range the
/// result is 0, above it +infinity, and a NaN source gives 0.
void exp2Approx(const float* source, float* destination, int32 n) noexcept;

} // namespace engine
