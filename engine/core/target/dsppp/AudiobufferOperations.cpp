#include "engine/core/target/dsppp/AudiobufferOperations.h"

#include "base/core/Assert.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "platform/signal-kit/VectorMath.h"

#include <emmintrin.h>

#include <algorithm>
#include <climits>

namespace engine::AudiobufferOperations {
namespace {

// Each kernel is one operation (a lambda on __m128 lanes) run by runKernel over its operands. An operand is
// bound once per call to a source type that says how its vectors are read:
//   FullSource      a full buffer: the pointer advances one vector per step;
//   ConstantSource  a constant buffer or a scalar: its one or two vectors sit in registers, so reading them never
//                   advances and an output that is also the operand may be overwritten safely;
//   SpreadSource<C> a full mono buffer whose frame value multiplies all C channels of the output frame.
// runKernel then picks one of three loops (all constant, flat, per 8-channel frame) at compile time from the
// source types, so every (operation, operand forms) pair becomes one straight-line loop.

/// Vectors of one full buffer.
struct FullSource {
    static constexpr bool kConstant = false;
    const float* mData;
    /// Vector i of the flat interleaved samples.
    __m128 vector(std::size_t i) const noexcept { return _mm_loadu_ps(mData + 4 * i); }
    /// Half h (0 or 1) of 8-channel frame f.
    __m128 frameHalf(std::size_t f, int h) const noexcept { return _mm_loadu_ps(mData + 8 * f + 4 * h); }
};

/// The constant form: two vectors (they differ only for 8 channels), read without advancing.
struct ConstantSource {
    static constexpr bool kConstant = true;
    __m128 mLow;
    __m128 mHigh;
    /// Any vector of a 1-, 2- or 4-channel block.
    __m128 vector(std::size_t) const noexcept { return mLow; }
    /// Half h of any 8-channel frame.
    __m128 frameHalf(std::size_t, int h) const noexcept { return h == 0 ? mLow : mHigh; }
};

/// A full mono buffer spread over Channels output channels.
template <int Channels> struct SpreadSource {
    static constexpr bool kConstant = false;
    const float* mData;
    /// The mono values under vector i of a Channels-channel block.
    __m128 vector(std::size_t i) const noexcept {
        if constexpr (Channels == 2) {
            const __m128 pair = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mData + 2 * i)));
            return _mm_unpacklo_ps(pair, pair);
        } else if constexpr (Channels == 4) {
            return _mm_load1_ps(mData + i);
        } else {
            return _mm_load1_ps(mData + i / 2);
        }
    }
    /// The mono value of 8-channel frame f.
    __m128 frameHalf(std::size_t f, int) const noexcept { return _mm_load1_ps(mData + f); }
};

/// Marks a mono operand to be spread over the output's channels.
struct Spread {
    const AudioBuffer& mBuffer;
};

/// Binds a buffer to its source type by its form.
template <typename Next> void bindOperand(const AudioBuffer& buffer, int32, Next&& next) noexcept {
    const float* data = buffer.samples();
    if (buffer.isConstant()) {
        next(ConstantSource{_mm_loadu_ps(data), _mm_loadu_ps(data + 4)});
    } else {
        next(FullSource{data});
    }
}

/// Binds a scalar as a constant.
template <typename Next> void bindOperand(float value, int32, Next&& next) noexcept {
    const __m128 v = _mm_set1_ps(value);
    next(ConstantSource{v, v});
}

/// Binds a mono operand spread over `channels` channels.
template <typename Next> void bindOperand(Spread spread, int32 channels, Next&& next) noexcept {
    const float* data = spread.mBuffer.samples();
    if (spread.mBuffer.isConstant()) {
        const __m128 v = _mm_set1_ps(data[0]);
        next(ConstantSource{v, v});
        return;
    }
    switch (channels) {
    case 2:
        next(SpreadSource<2>{data});
        break;
    case 4:
        next(SpreadSource<4>{data});
        break;
    case 8:
        next(SpreadSource<8>{data});
        break;
    default:
        next(FullSource{data});
        break;
    }
}

/// Calls fn with one source per operand, in order.
template <typename Fn> void bindOperands(Fn&& fn, int32) noexcept {
    fn();
}

template <typename Fn, typename First, typename... Rest>
void bindOperands(Fn&& fn, int32 channels, const First& first, const Rest&... rest) noexcept {
    bindOperand(first, channels, [&](auto source) {
        bindOperands([&](auto... sources) { fn(source, sources...); }, channels, rest...);
    });
}

/// out = op(operands...) lane by lane over `frames` frames of `channels` channels. All constant: the first
/// group is computed once and replicated, out becomes constant. 1, 2 or 4 channels, or no constant operand: one
/// flat loop over ⌈frames × channels / 4⌉ vectors. 8 channels with a constant operand: two vectors per frame.
template <typename Op, typename... Operands>
void runKernel(AudioBuffer& out, int32 channels, uint32 frames, Op op, const Operands&... operands) noexcept {
    bindOperands(
        [&](auto... sources) {
            float* result = out.samples();
            if constexpr ((decltype(sources)::kConstant && ...)) {
                const __m128 low = op(sources.frameHalf(0, 0)...);
                const __m128 high = op(sources.frameHalf(0, 1)...);
                _mm_storeu_ps(result, low);
                if (channels == 8) {
                    _mm_storeu_ps(result + 4, high);
                }
                out.setConstant(true);
                return;
            } else {
                constexpr bool anyConstant = (decltype(sources)::kConstant || ...);
                if (anyConstant && channels == 8) {
                    for (std::size_t f = 0; f < frames; ++f) {
                        _mm_storeu_ps(result + 8 * f, op(sources.frameHalf(f, 0)...));
                        _mm_storeu_ps(result + 8 * f + 4, op(sources.frameHalf(f, 1)...));
                    }
                } else {
                    const std::size_t vectors = (std::size_t{frames} * static_cast<std::size_t>(channels) + 3) / 4;
                    for (std::size_t i = 0; i < vectors; ++i) {
                        _mm_storeu_ps(result + 4 * i, op(sources.vector(i)...));
                    }
                }
                out.setConstant(false);
            }
        },
        channels, operands...);
}

/// True when v equals `neutral` or is NaN: the values that make an accumulating kernel a no-op.
bool isNeutralOrNaN(float v, float neutral) noexcept {
    return !(v < neutral || v > neutral);
}

/// True when a is constant and each of its channel values is neutral or NaN.
bool isNeutralConstant(const AudioBuffer& a, float neutral) noexcept {
    if (!a.isConstant()) {
        return false;
    }
    for (int32 c = 0; c < a.channels(); ++c) {
        if (!isNeutralOrNaN(a.samples()[c], neutral)) {
            return false;
        }
    }
    return true;
}

/// The "Not implemented" assertion of an unsupported exponent; `line` names the kernel.
void reportNotImplemented(int32 line, bool& skipAlways) {
    if (!base::core::gAssertionsEnabled || skipAlways) {
        return;
    }
    // A failure report is the one place a kernel may use the heap.
    base::core::RealtimeAllocationAllowed allowed;
    base::core::assertionFailed("false", "Not implemented", "engine/core/target/dsppp/AudiobufferOperations", line,
                                skipAlways);
}

/// Floats an element-wise kit function covers: max(8, E), E from the operand's form and the channel count.
int transcendentalLength(const AudioBuffer& operand, int32 channels, uint32 frames) noexcept {
    const std::size_t elements =
        static_cast<std::size_t>(channels) * (operand.isConstant() ? std::size_t{1} : std::size_t{frames});
    return static_cast<int>(std::clamp<std::size_t>(elements, 8, INT_MAX));
}

using KitFunction = void (*)(const float*, float*, int, signalkit::Accuracy) noexcept;

/// out = function(a) through the signal kit; out takes a's form.
void transcendental(KitFunction function, signalkit::Accuracy accuracy, AudioBuffer& out, const AudioBuffer& a,
                    uint32 frames) noexcept {
    function(a.samples(), out.samples(), transcendentalLength(a, out.channels(), frames), accuracy);
    out.setConstant(a.isConstant());
}

/// out = function(out) through the signal kit; form and stride stay.
void transcendentalInPlace(KitFunction function, signalkit::Accuracy accuracy, AudioBuffer& out,
                           uint32 frames) noexcept {
    function(out.samples(), out.samples(), transcendentalLength(out, out.channels(), frames), accuracy);
}

// The lane operations.
const auto kAdd = [](__m128 a, __m128 b) { return _mm_add_ps(a, b); };
const auto kSubtract = [](__m128 a, __m128 b) { return _mm_sub_ps(a, b); };
const auto kMultiply = [](__m128 a, __m128 b) { return _mm_mul_ps(a, b); };
const auto kMin = [](__m128 a, __m128 b) { return _mm_min_ps(a, b); };
const auto kMax = [](__m128 a, __m128 b) { return _mm_max_ps(a, b); };
const auto kMultiplyAdd = [](__m128 a, __m128 b, __m128 c) { return _mm_add_ps(_mm_mul_ps(a, b), c); };
const auto kAddProduct = [](__m128 acc, __m128 a, __m128 b) { return _mm_add_ps(acc, _mm_mul_ps(a, b)); };
const auto kIdentity = [](__m128 a) { return a; };

} // namespace

void addBuffers(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    runKernel(out, out.channels(), frames, kAdd, a, b);
}

void maxBuffers(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    runKernel(out, out.channels(), frames, kMax, a, b);
}

void multiplyAddBuffers(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, const AudioBuffer& c,
                        uint32 frames) noexcept {
    runKernel(out, out.channels(), frames, kMultiplyAdd, a, b, c);
}

void scaleAddBuffers(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, float x, uint32 frames) noexcept {
    runKernel(out, out.channels(), frames, kMultiplyAdd, a, x, b);
}

void addBuffersDoubled(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    runKernel(
        out, out.channels(), frames,
        [](__m128 x, __m128 y) {
            const __m128 sum = _mm_add_ps(x, y);
            return _mm_add_ps(sum, sum);
        },
        a, b);
}

void multiplyBuffersMixed(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    const int32 channels = out.channels();
    if (channels >= 2 && a.channels() == 1) {
        runKernel(out, channels, frames, kMultiply, Spread{a}, b);
    } else if (channels >= 2 && b.channels() == 1) {
        runKernel(out, channels, frames, kMultiply, a, Spread{b});
    } else {
        runKernel(out, channels, frames, kMultiply, a, b);
    }
}

void select(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, const AudioBuffer& m,
            uint32 frames) noexcept {
    runKernel(
        out, out.channels(), frames,
        [](__m128 x, __m128 y, __m128 mask) { return _mm_or_ps(_mm_andnot_ps(mask, x), _mm_and_ps(y, mask)); }, a, b,
        m);
}

void compare(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, int32 comparison, uint32 frames) noexcept {
    const int32 channels = out.channels();
    switch (comparison) {
    case kEqual:
        return runKernel(
            out, channels, frames, [](__m128 x, __m128 y) { return _mm_cmpeq_ps(x, y); }, a, b);
    case kGreaterThan:
        return runKernel(
            out, channels, frames, [](__m128 x, __m128 y) { return _mm_cmpgt_ps(x, y); }, a, b);
    case kLessThan:
        return runKernel(
            out, channels, frames, [](__m128 x, __m128 y) { return _mm_cmplt_ps(x, y); }, a, b);
    case kGreaterThanOrEqual:
        return runKernel(
            out, channels, frames, [](__m128 x, __m128 y) { return _mm_cmpge_ps(x, y); }, a, b);
    case kLessThanOrEqual:
        return runKernel(
            out, channels, frames, [](__m128 x, __m128 y) { return _mm_cmple_ps(x, y); }, a, b);
    case kNotEqual:
        return runKernel(
            out, channels, frames, [](__m128 x, __m128 y) { return _mm_cmpneq_ps(x, y); }, a, b);
    case kNotGreaterThan:
        return runKernel(
            out, channels, frames, [](__m128 x, __m128 y) { return _mm_cmpngt_ps(x, y); }, a, b);
    case kNotLessThan:
        return runKernel(
            out, channels, frames, [](__m128 x, __m128 y) { return _mm_cmpnlt_ps(x, y); }, a, b);
    case kNotGreaterThanOrEqual:
        return runKernel(
            out, channels, frames, [](__m128 x, __m128 y) { return _mm_cmpnge_ps(x, y); }, a, b);
    case kNotLessThanOrEqual:
        return runKernel(
            out, channels, frames, [](__m128 x, __m128 y) { return _mm_cmpnle_ps(x, y); }, a, b);
    default:
        return;
    }
}

void addMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    runKernel(out, 1, frames, kAdd, a, b);
}

void addStereo(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    runKernel(out, 2, frames, kAdd, a, b);
}

void addStereoMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    runKernel(out, 2, frames, kAdd, a, Spread{b});
}

void subtractMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    runKernel(out, 1, frames, kSubtract, a, b);
}

void subtractStereo(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    runKernel(out, 2, frames, kSubtract, a, b);
}

void subtractStereoMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    runKernel(out, 2, frames, kSubtract, a, Spread{b});
}

void multiplyBuffers(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    runKernel(out, 1, frames, kMultiply, a, b);
}

void multiplyStereo(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    runKernel(out, 2, frames, kMultiply, a, b);
}

void minMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    runKernel(out, 1, frames, kMin, a, b);
}

void minStereo(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    runKernel(out, 2, frames, kMin, a, b);
}

void minStereoMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    runKernel(out, 2, frames, kMin, a, Spread{b});
}

void maxMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    runKernel(out, 1, frames, kMax, a, b);
}

void maxStereo(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    runKernel(out, 2, frames, kMax, a, b);
}

void maxStereoMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    runKernel(out, 2, frames, kMax, a, Spread{b});
}

void addInPlace(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept {
    if (isNeutralConstant(a, 0.0f)) {
        return;
    }
    runKernel(out, out.channels(), frames, kAdd, out, a);
}

void multiplyInPlace(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept {
    if (isNeutralConstant(a, 1.0f)) {
        return;
    }
    const int32 channels = out.channels();
    if (channels >= 2 && a.channels() == 1) {
        runKernel(out, channels, frames, kMultiply, out, Spread{a});
    } else {
        runKernel(out, channels, frames, kMultiply, out, a);
    }
}

void minInPlace(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept {
    runKernel(out, out.channels(), frames, kMin, out, a);
}

void multiplyAddInPlace(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    runKernel(out, out.channels(), frames, kAddProduct, out, a, b);
}

void multiplyAdd(AudioBuffer& out, const AudioBuffer& a, float x, uint32 frames) noexcept {
    runKernel(out, out.channels(), frames, kAddProduct, out, a, x);
}

void crossfadeInPlace(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& s, uint32 frames) noexcept {
    runKernel(
        out, out.channels(), frames,
        [](__m128 previous, __m128 source, __m128 t) {
            // g(t) × ((1 − t) × a + t × out) with g(t) = 1 + t − t², folded into one factor per operand.
            const __m128 one = _mm_set1_ps(1.0f);
            const __m128 u = _mm_sub_ps(_mm_sub_ps(_mm_mul_ps(t, t), t), one);
            const __m128 sourceGain = _mm_mul_ps(_mm_sub_ps(t, one), u);
            const __m128 previousGain = _mm_mul_ps(t, u);
            return _mm_sub_ps(_mm_mul_ps(source, sourceGain), _mm_mul_ps(previous, previousGain));
        },
        out, a, Spread{s});
}

void multiplyAddStereoMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& s, uint32 frames) noexcept {
    runKernel(out, 2, frames, kAddProduct, out, a, Spread{s});
}

void multiplyAddMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, uint32 frames) noexcept {
    runKernel(out, 1, frames, kAddProduct, out, a, b);
}

void multiplyAddEightMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& s, uint32 frames) noexcept {
    runKernel(out, 8, frames, kAddProduct, out, a, Spread{s});
}

void addScalar(AudioBuffer& out, const AudioBuffer& a, float x, uint32 frames) noexcept {
    runKernel(out, out.channels(), frames, kAdd, a, x);
}

void subtractScalar(AudioBuffer& out, const AudioBuffer& a, float x, uint32 frames) noexcept {
    runKernel(out, out.channels(), frames, kSubtract, a, x);
}

void subtractFromScalar(AudioBuffer& out, const AudioBuffer& a, float x, uint32 frames) noexcept {
    runKernel(out, out.channels(), frames, kSubtract, x, a);
}

void multiplyScalar(AudioBuffer& out, const AudioBuffer& a, float x, uint32 frames) noexcept {
    runKernel(out, out.channels(), frames, kMultiply, a, x);
}

void multiplyEightMono(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& s, uint32 frames) noexcept {
    runKernel(out, 8, frames, kMultiply, a, Spread{s});
}

void clampToTenth(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept {
    runKernel(out, out.channels(), frames, kMax, a, 0.1f);
}

void semitonesToLogRatio(AudioBuffer& out, const AudioBuffer& a, float x, uint32 frames) noexcept {
    // ln 2 / 12 in single precision.
    runKernel(out, out.channels(), frames, kMultiplyAdd, a, 0.057762265f, x);
}

void reciprocal(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept {
    runKernel(
        out, out.channels(), frames, [](__m128 x) { return _mm_rcp_ps(x); }, a);
}

void pow(AudioBuffer& out, const AudioBuffer& a, int32 k, uint32 frames) {
    const int32 channels = out.channels();
    switch (k) {
    case 2:
        return runKernel(
            out, channels, frames, [](__m128 x) { return _mm_mul_ps(x, x); }, a);
    case 3:
        return runKernel(
            out, channels, frames, [](__m128 x) { return _mm_mul_ps(_mm_mul_ps(x, x), x); }, a);
    case 4:
        return runKernel(
            out, channels, frames,
            [](__m128 x) {
                const __m128 square = _mm_mul_ps(x, x);
                return _mm_mul_ps(square, square);
            },
            a);
    default: {
        static bool skipAlways = false;
        reportNotImplemented(10401, skipAlways);
        return;
    }
    }
}

void copy(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept {
    runKernel(out, out.channels(), frames, kIdentity, a);
}

void andScalarBits(AudioBuffer& out, const AudioBuffer& a, float x, uint32 frames) noexcept {
    runKernel(
        out, out.channels(), frames, [](__m128 v, __m128 bits) { return _mm_and_ps(v, bits); }, a, x);
}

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

void addScalarInPlace(AudioBuffer& out, float x, uint32 frames) noexcept {
    if (isNeutralOrNaN(x, 0.0f)) {
        return;
    }
    runKernel(out, out.channels(), frames, kAdd, out, x);
}

void multiplyScalarInPlace(AudioBuffer& out, float x, uint32 frames) noexcept {
    if (isNeutralOrNaN(x, 1.0f)) {
        return;
    }
    runKernel(out, out.channels(), frames, kMultiply, out, x);
}

void minScalarInPlace(AudioBuffer& out, float x, uint32 frames) noexcept {
    runKernel(out, out.channels(), frames, kMin, out, x);
}

void maxScalarInPlace(AudioBuffer& out, float x, uint32 frames) noexcept {
    runKernel(out, out.channels(), frames, kMax, out, x);
}

void clampInPlace(AudioBuffer& out, float lo, float hi, uint32 frames) noexcept {
    runKernel(
        out, out.channels(), frames,
        [](__m128 v, __m128 low, __m128 high) { return _mm_min_ps(_mm_max_ps(v, low), high); }, out, lo, hi);
}

void scaleOffsetInPlace(AudioBuffer& out, float x1, float x2, uint32 frames) noexcept {
    runKernel(out, out.channels(), frames, kMultiplyAdd, out, x1, x2);
}

void oneMinusInPlace(AudioBuffer& out, uint32 frames) noexcept {
    runKernel(out, out.channels(), frames, kSubtract, 1.0f, out);
}

void reciprocalInPlace(AudioBuffer& out, uint32 frames) noexcept {
    runKernel(
        out, out.channels(), frames, [](__m128 x) { return _mm_rcp_ps(x); }, out);
}

void rsqrtInPlace(AudioBuffer& out, uint32 frames) noexcept {
    runKernel(
        out, out.channels(), frames, [](__m128 x) { return _mm_rsqrt_ps(x); }, out);
}

void powInPlace(AudioBuffer& out, int32 k, uint32 frames) {
    const int32 channels = out.channels();
    switch (k) {
    case 2:
        return runKernel(
            out, channels, frames, [](__m128 x) { return _mm_mul_ps(x, x); }, out);
    case 3:
        return runKernel(
            out, channels, frames, [](__m128 x) { return _mm_mul_ps(x, _mm_mul_ps(x, x)); }, out);
    default: {
        static bool skipAlways = false;
        reportNotImplemented(10260, skipAlways);
        return;
    }
    }
}

void logInPlace(AudioBuffer& out, uint32 frames) noexcept {
    transcendentalInPlace(signalkit::vectorLog, signalkit::Accuracy::Bits24, out, frames);
}

void log10InPlace(AudioBuffer& out, uint32 frames) noexcept {
    transcendentalInPlace(signalkit::vectorLog10, signalkit::Accuracy::Bits24, out, frames);
}

void tanInPlace(AudioBuffer& out, uint32 frames) noexcept {
    transcendentalInPlace(signalkit::vectorTan, signalkit::Accuracy::Bits11, out, frames);
}

void expInPlace(AudioBuffer& out, int32 variant, uint32 frames) noexcept {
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

void copyFloats(const float* source, float* destination, int32 length) noexcept {
    for (int32 i = 0; i < length; i += 8) {
        _mm_storeu_ps(destination + i, _mm_loadu_ps(source + i));
        _mm_storeu_ps(destination + i + 4, _mm_loadu_ps(source + i + 4));
    }
}

void multiplyFloatsInPlace(const float* factors, float* values, int32 length) noexcept {
    for (int32 i = 0; i < length; i += 8) {
        _mm_storeu_ps(values + i, _mm_mul_ps(_mm_loadu_ps(values + i), _mm_loadu_ps(factors + i)));
        _mm_storeu_ps(values + i + 4, _mm_mul_ps(_mm_loadu_ps(values + i + 4), _mm_loadu_ps(factors + i + 4)));
    }
}

float sumFloats(const float* data, int32 length) noexcept {
    const int32 whole = length > 0 ? length & ~3 : 0;
    __m128 sums = _mm_setzero_ps();
    for (int32 i = 0; i < whole; i += 4) {
        sums = _mm_add_ps(sums, _mm_loadu_ps(data + i));
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, sums);
    float sum = (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
    for (int32 i = whole; i < length; ++i) {
        sum += data[i];
    }
    return sum;
}

float peakAbsFloats(const float* data, int32 length) noexcept {
    const int32 whole = length > 0 ? length & ~3 : 0;
    const __m128 signBit = _mm_set1_ps(-0.0f);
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
        peak = magnitude > peak ? magnitude : peak;
    }
    return peak;
}

void exp2Approx(const float* source, float* destination, int32 n) noexcept {
    const __m128 bias = _mm_set1_ps(127.0f);
    // The biased exponent is clamped into [0, 255] before it is converted: outside the float range the
    // conversion would give the integer-indefinite value and a garbage exponent. MAXPS returns its second
    // operand for a NaN, so NaN becomes 0. 0 gives +0 and 255 gives +infinity (the fraction is 0 at both ends).
    const __m128 lowest = _mm_setzero_ps();
    const __m128 highest = _mm_set1_ps(255.0f);
    const __m128i exponentMask = _mm_set1_epi32(0x7F800000);
    const __m128 c3 = _mm_set1_ps(0.07912522f);
    const __m128 c2 = _mm_set1_ps(0.2249463f);
    const __m128 c1 = _mm_set1_ps(0.69592845f);
    const __m128 one = _mm_set1_ps(1.0f);
    for (int32 i = 0; i < n; i += 4) {
        const __m128 d = _mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_loadu_ps(source + i), bias), lowest), highest);
        const __m128i e = _mm_cvttps_epi32(d);
        const __m128 f = _mm_sub_ps(d, _mm_cvtepi32_ps(e));
        const __m128 p =
            _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(c3, f), c2), f), c1), f), one);
        const __m128i exponent = _mm_and_si128(_mm_slli_epi32(e, 23), exponentMask);
        const __m128i mantissa = _mm_andnot_si128(exponentMask, _mm_castps_si128(p));
        _mm_storeu_ps(destination + i, _mm_castsi128_ps(_mm_or_si128(exponent, mantissa)));
    }
}

} // namespace engine
