// The bodies of the dispatched audio-buffer kernels, written once for every vector width.
//
// Not a header of its own: AudiobufferKernelsSse2.cpp and AudiobufferKernelsAvx2.cpp each include it inside their
// own namespace, after defining for their vector type `Vec` (4 or 8 floats):
//   kGroupsPerVec                 groups of 4 floats per Vec (1 or 2);
//   loadVec, storeVec             unaligned Vec access at a float pointer;
//   constantVec(data, channels)   the Vec of a constant buffer's first group;
//   spreadVec<C>(mono, g)         the mono values under the Vec at group g of a C-channel block (8-float Vecs);
// and the lane operations (add, sub, mul, min, max, bitAnd, bitAndNot, bitOr, approxReciprocal, approxRsqrt,
// the compares, splatLike) for Vec and for __m128. Every operation is the same per lane in both sets, and nothing
// is contracted into a fused multiply-add, so both sets give identical bits.
//
// Each kernel is one operation (a generic lambda over lanes) run by runKernel over its operands. An operand is
// bound once per call to a source type that says how its vectors are read:
//   FullSource      a full buffer: the pointer advances one vector per step;
//   ConstantSource  a constant buffer or a scalar: its vectors sit in registers, so reading them never advances and
//                   an output that is also the operand may be overwritten safely;
//   SpreadSource<C> a full mono buffer whose frame value multiplies all C channels of the output frame.
// runKernel then picks one of three loops (all constant, flat, per 8-channel frame) at compile time from the
// source types, so every (operation, operand forms) pair becomes one straight-line loop. The flat loop runs whole
// Vecs and then the remaining groups of 4 one by one, so both sets touch exactly ⌈frames × channels / 4⌉ groups.

namespace {

/// Vectors of one full buffer.
struct FullSource {
    static constexpr bool kConstant = false;
    const float* mData;
    /// The Vec starting at group g of the flat interleaved samples.
    Vec vec(std::size_t g) const noexcept { return loadVec(mData + 4 * g); }
    /// Group g of the flat interleaved samples.
    __m128 quad(std::size_t g) const noexcept { return _mm_loadu_ps(mData + 4 * g); }
    /// Half h (0 or 1) of 8-channel frame f.
    __m128 frameHalf(std::size_t f, int h) const noexcept { return _mm_loadu_ps(mData + 8 * f + 4 * h); }
};

/// The constant form: its first group as a Vec and as two halves (they differ only for 8 channels).
struct ConstantSource {
    static constexpr bool kConstant = true;
    Vec mVec;
    __m128 mLow;
    __m128 mHigh;
    /// Any Vec of the block: the first group repeats with the frame, which divides it.
    Vec vec(std::size_t) const noexcept { return mVec; }
    /// Any group of a 1-, 2- or 4-channel block.
    __m128 quad(std::size_t) const noexcept { return mLow; }
    /// Half h of any 8-channel frame.
    __m128 frameHalf(std::size_t, int h) const noexcept { return h == 0 ? mLow : mHigh; }
};

/// A full mono buffer spread over Channels output channels.
template <int Channels> struct SpreadSource {
    static constexpr bool kConstant = false;
    const float* mData;
    /// The mono values under the Vec at group g.
    Vec vec(std::size_t g) const noexcept {
        if constexpr (kGroupsPerVec == 1) {
            return quad(g);
        } else {
            return spreadVec<Channels>(mData, g);
        }
    }
    /// The mono values under group g of a Channels-channel block.
    __m128 quad(std::size_t g) const noexcept {
        if constexpr (Channels == 2) {
            const __m128 pair = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mData + 2 * g)));
            return _mm_unpacklo_ps(pair, pair);
        } else if constexpr (Channels == 4) {
            return _mm_load1_ps(mData + g);
        } else {
            return _mm_load1_ps(mData + g / 2);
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
template <typename Next> void bindOperand(const AudioBuffer& buffer, int32 channels, Next&& next) noexcept {
    const float* data = buffer.samples();
    if (buffer.isConstant()) {
        next(ConstantSource{constantVec(data, channels), _mm_loadu_ps(data), _mm_loadu_ps(data + 4)});
    } else {
        next(FullSource{data});
    }
}

/// Binds a scalar as a constant.
template <typename Next> void bindOperand(float value, int32, Next&& next) noexcept {
    const __m128 v = _mm_set1_ps(value);
    next(ConstantSource{splatLike(Vec{}, value), v, v});
}

/// Binds a mono operand spread over `channels` channels.
template <typename Next> void bindOperand(Spread spread, int32 channels, Next&& next) noexcept {
    const float* data = spread.mBuffer.samples();
    if (spread.mBuffer.isConstant()) {
        const __m128 v = _mm_set1_ps(data[0]);
        next(ConstantSource{splatLike(Vec{}, data[0]), v, v});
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
/// group is computed once and replicated, out becomes constant. Otherwise one flat loop over
/// ⌈frames × channels / 4⌉ groups, except for 8 channels with a constant operand on 4-float vectors: two vectors
/// per frame there (an 8-float Vec is the whole frame, so the flat loop serves that case too).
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
                if (kGroupsPerVec == 1 && anyConstant && channels == 8) {
                    for (std::size_t f = 0; f < frames; ++f) {
                        _mm_storeu_ps(result + 8 * f, op(sources.frameHalf(f, 0)...));
                        _mm_storeu_ps(result + 8 * f + 4, op(sources.frameHalf(f, 1)...));
                    }
                } else {
                    const std::size_t groups = (std::size_t{frames} * static_cast<std::size_t>(channels) + 3) / 4;
                    std::size_t g = 0;
                    for (; g + kGroupsPerVec <= groups; g += kGroupsPerVec) {
                        storeVec(result + 4 * g, op(sources.vec(g)...));
                    }
                    for (; g < groups; ++g) {
                        _mm_storeu_ps(result + 4 * g, op(sources.quad(g)...));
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

// The lane operations.
const auto kAdd = [](auto a, auto b) { return add(a, b); };
const auto kSubtract = [](auto a, auto b) { return sub(a, b); };
const auto kMultiply = [](auto a, auto b) { return mul(a, b); };
const auto kMin = [](auto a, auto b) { return min(a, b); };
const auto kMax = [](auto a, auto b) { return max(a, b); };
const auto kMultiplyAdd = [](auto a, auto b, auto c) { return add(mul(a, b), c); };
const auto kAddProduct = [](auto acc, auto a, auto b) { return add(acc, mul(a, b)); };
const auto kIdentity = [](auto a) { return a; };

// The kernels, in the order of AudiobufferOperations.h.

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
        [](auto x, auto y) {
            const auto sum = add(x, y);
            return add(sum, sum);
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
        [](auto x, auto y, auto mask) { return bitOr(bitAndNot(mask, x), bitAnd(y, mask)); }, a, b, m);
}

void compare(AudioBuffer& out, const AudioBuffer& a, const AudioBuffer& b, int32 comparison, uint32 frames) noexcept {
    const int32 channels = out.channels();
    switch (comparison) {
    case kEqual:
        return runKernel(
            out, channels, frames, [](auto x, auto y) { return cmpEqual(x, y); }, a, b);
    case kGreaterThan:
        return runKernel(
            out, channels, frames, [](auto x, auto y) { return cmpGreater(x, y); }, a, b);
    case kLessThan:
        return runKernel(
            out, channels, frames, [](auto x, auto y) { return cmpLess(x, y); }, a, b);
    case kGreaterThanOrEqual:
        return runKernel(
            out, channels, frames, [](auto x, auto y) { return cmpGreaterEqual(x, y); }, a, b);
    case kLessThanOrEqual:
        return runKernel(
            out, channels, frames, [](auto x, auto y) { return cmpLessEqual(x, y); }, a, b);
    case kNotEqual:
        return runKernel(
            out, channels, frames, [](auto x, auto y) { return cmpNotEqual(x, y); }, a, b);
    case kNotGreaterThan:
        return runKernel(
            out, channels, frames, [](auto x, auto y) { return cmpNotGreater(x, y); }, a, b);
    case kNotLessThan:
        return runKernel(
            out, channels, frames, [](auto x, auto y) { return cmpNotLess(x, y); }, a, b);
    case kNotGreaterThanOrEqual:
        return runKernel(
            out, channels, frames, [](auto x, auto y) { return cmpNotGreaterEqual(x, y); }, a, b);
    case kNotLessThanOrEqual:
        return runKernel(
            out, channels, frames, [](auto x, auto y) { return cmpNotLessEqual(x, y); }, a, b);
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
        [](auto previous, auto source, auto t) {
            // g(t) × ((1 − t) × a + t × out) with g(t) = 1 + t − t², folded into one factor per operand.
            const auto one = splatLike(t, 1.0f);
            const auto u = sub(sub(mul(t, t), t), one);
            const auto sourceGain = mul(sub(t, one), u);
            const auto previousGain = mul(t, u);
            return sub(mul(source, sourceGain), mul(previous, previousGain));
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
        out, out.channels(), frames, [](auto x) { return approxReciprocal(x); }, a);
}

void pow(AudioBuffer& out, const AudioBuffer& a, int32 k, uint32 frames) {
    const int32 channels = out.channels();
    switch (k) {
    case 2:
        return runKernel(
            out, channels, frames, [](auto x) { return mul(x, x); }, a);
    case 3:
        return runKernel(
            out, channels, frames, [](auto x) { return mul(mul(x, x), x); }, a);
    case 4:
        return runKernel(
            out, channels, frames,
            [](auto x) {
                const auto square = mul(x, x);
                return mul(square, square);
            },
            a);
    default:
        return;
    }
}

void copy(AudioBuffer& out, const AudioBuffer& a, uint32 frames) noexcept {
    runKernel(out, out.channels(), frames, kIdentity, a);
}

void andScalarBits(AudioBuffer& out, const AudioBuffer& a, float x, uint32 frames) noexcept {
    runKernel(
        out, out.channels(), frames, [](auto v, auto bits) { return bitAnd(v, bits); }, a, x);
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
        out, out.channels(), frames, [](auto v, auto low, auto high) { return min(max(v, low), high); }, out, lo, hi);
}

void scaleOffsetInPlace(AudioBuffer& out, float x1, float x2, uint32 frames) noexcept {
    runKernel(out, out.channels(), frames, kMultiplyAdd, out, x1, x2);
}

void oneMinusInPlace(AudioBuffer& out, uint32 frames) noexcept {
    runKernel(out, out.channels(), frames, kSubtract, 1.0f, out);
}

void reciprocalInPlace(AudioBuffer& out, uint32 frames) noexcept {
    runKernel(
        out, out.channels(), frames, [](auto x) { return approxReciprocal(x); }, out);
}

void rsqrtInPlace(AudioBuffer& out, uint32 frames) noexcept {
    runKernel(
        out, out.channels(), frames, [](auto x) { return approxRsqrt(x); }, out);
}

void powInPlace(AudioBuffer& out, int32 k, uint32 frames) {
    const int32 channels = out.channels();
    switch (k) {
    case 2:
        return runKernel(
            out, channels, frames, [](auto x) { return mul(x, x); }, out);
    case 3:
        return runKernel(
            out, channels, frames, [](auto x) { return mul(x, mul(x, x)); }, out);
    default:
        return;
    }
}

} // namespace

/// This set's kernels, in the table's order.
const KernelTable kKernels = {
#define ENGINE_KERNEL_POINTER(name) &name,
    ENGINE_AUDIOBUFFER_KERNELS(ENGINE_KERNEL_POINTER)
#undef ENGINE_KERNEL_POINTER
};
