#pragma once

// The per-sample loops of the state-variable filter: a trapezoidal (bilinear) two-pole whose states are the
// band-pass and low-pass outputs themselves, its cascades, and the one-pole of the 6 dB modes.
//
// Aims
// - One routine per (channels, stages, sub-steps, saturation, output form): the loops test no settings, and every
//   state vector stays in registers while a block runs.
// - 4-float vectors carry the channels of a frame (8 channels: two vectors); a cascade keeps one set of vectors per
//   stage, and stage n takes the previous frame's output of stage n - 1, so all stages of a frame are independent
//   and run side by side.
//
// Notes
// - Coefficients arrive per frame or as one value for the block (step 0); see SvfCoefficient.
// - Subnormals are left to the audio thread's flush-to-zero mode.

#include "base/core/Types.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>

namespace vnl::common_atoms {

using base::core::int32;

/// Frames of coefficients computed at once (the arrays live on the audio thread's stack).
inline constexpr int32 kSvfChunkFrames = 256;
/// Most cascade stages (48 dB).
inline constexpr int32 kSvfMaxStages = 4;
/// Most 4-lane vectors per stage (8 channels).
inline constexpr int32 kSvfVectorsPerStage = 2;

/// One coefficient over a chunk of frames: `mCount` values, 1 meaning one value for every frame.
struct alignas(32) SvfCoefficient {
    float mValues[kSvfChunkFrames];
    int32 mCount = 1;

    /// The value of frame `t`.
    float at(int32 t) const noexcept { return mValues[mCount == 1 ? 0 : t]; }
};

/// `out` = op(a) lane by lane; constant when `a` is.
template <typename Op> void svfTransform(SvfCoefficient& out, const SvfCoefficient& a, Op op) noexcept {
    const int32 count = a.mCount;
    for (int32 i = 0; i < count; i += 4) {
        _mm_storeu_ps(out.mValues + i, op(_mm_loadu_ps(a.mValues + i)));
    }
    out.mCount = count;
}

/// `out` = op(a, b) lane by lane; constant when both are.
template <typename Op>
void svfCombine(SvfCoefficient& out, const SvfCoefficient& a, const SvfCoefficient& b, Op op) noexcept {
    const int32 count = std::max(a.mCount, b.mCount);
    // The constant operands are read before the loop: `out` may be one of them.
    const bool aConstant = a.mCount == 1;
    const bool bConstant = b.mCount == 1;
    const __m128 a0 = _mm_set1_ps(a.mValues[0]);
    const __m128 b0 = _mm_set1_ps(b.mValues[0]);
    for (int32 i = 0; i < count; i += 4) {
        const __m128 av = aConstant ? a0 : _mm_loadu_ps(a.mValues + i);
        const __m128 bv = bConstant ? b0 : _mm_loadu_ps(b.mValues + i);
        _mm_storeu_ps(out.mValues + i, op(av, bv));
    }
    out.mCount = count;
}

/// The filter state: per stage and vector the previous input, band state, low state, saturation factor and stage
/// output. Two-pole modes use stage 0; the one-pole uses the low state as its integrator.
struct SvfState {
    static constexpr int32 kVectors = kSvfMaxStages * kSvfVectorsPerStage;

    __m128 mPrevious[kVectors];
    __m128 mBand[kVectors];
    __m128 mLow[kVectors];
    __m128 mSaturation[kVectors];
    __m128 mStage[kVectors];

    /// States 0; saturation factors 1 (the first saturating frame then leaves the states as they are).
    void clear() noexcept {
        for (int32 i = 0; i < kVectors; ++i) {
            mPrevious[i] = mBand[i] = mLow[i] = mStage[i] = _mm_setzero_ps();
            mSaturation[i] = _mm_set1_ps(1.0f);
        }
    }
};

/// How the two-pole states become the output.
enum class SvfOutput : int32 {
    Low,       ///< lp
    High,      ///< u - k bp - lp
    Band,      ///< bp
    Notch,     ///< x - k bp
    Allpass,   ///< x - 2 k bp
    Bell,      ///< x + bp, the filter fed with D x
    LowShelf,  ///< x + (gain - 1)(lp + bp)
    HighShelf, ///< x + (gain - 1)(x - lp)
};

/// The coefficients of a chunk: g = tan(w), G the step gain, the damping, E (saturation), D (bell input scale),
/// and the per-frame gain of the shelves.
struct SvfChunkCoefficients {
    const SvfCoefficient* mG = nullptr;
    const SvfCoefficient* mStepGain = nullptr;
    const SvfCoefficient* mDamping = nullptr;
    const SvfCoefficient* mSaturation = nullptr;
    const SvfCoefficient* mInputScale = nullptr;
    const SvfCoefficient* mGain = nullptr;
};

/// Where a chunk reads and writes: frame t of channel c at input[t × inputStride + c] (stride 0: constant), output
/// the same with the output's channel count.
struct SvfChunk {
    const float* mInput = nullptr;
    int32 mInputStride = 0;
    float* mOutput = nullptr;
    int32 mFrames = 0;
};

namespace svf_detail {

/// The first min(C, 4) floats at `p` into lanes, the rest 0.
template <int32 C> inline __m128 loadLanes(const float* p) noexcept {
    if constexpr (C == 1) {
        return _mm_load_ss(p);
    } else if constexpr (C == 2) {
        return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p)));
    } else {
        return _mm_loadu_ps(p);
    }
}

/// The first min(C, 4) lanes of `v` to `p`.
template <int32 C> inline void storeLanes(float* p, __m128 v) noexcept {
    if constexpr (C == 1) {
        _mm_store_ss(p, v);
    } else if constexpr (C == 2) {
        _mm_store_sd(reinterpret_cast<double*>(p), _mm_castps_pd(v));
    } else {
        _mm_storeu_ps(p, v);
    }
}

} // namespace svf_detail

/// Runs one chunk of the two-pole filter of `S` stages with `N` sub-steps over `C` channels. Stage 0 takes the
/// input (scaled by D for the bell), stage n the previous frame's output of stage n - 1; the output is the last
/// stage's. Saturating routines scale the states by the previous frame's factor after the first sub-step.
template <int32 C, int32 S, int32 N, bool Sat, SvfOutput Out>
void runSvfChunk(SvfState& state, const SvfChunk& chunk, const SvfChunkCoefficients& co) noexcept {
    static_assert(S >= 1 && S <= kSvfMaxStages && N >= 1 && N <= 4);
    constexpr int32 V = C > 4 ? 2 : 1;
    const __m128 two = _mm_set1_ps(2.0f);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 tenth = _mm_set1_ps(0.1f);

    __m128 p[S * V], bp[S * V], lp[S * V], s[S * V], y[S * V];
    for (int32 i = 0; i < S * V; ++i) {
        p[i] = state.mPrevious[i];
        bp[i] = state.mBand[i];
        lp[i] = state.mLow[i];
        s[i] = state.mSaturation[i];
        y[i] = state.mStage[i];
    }

    for (int32 t = 0; t < chunk.mFrames; ++t) {
        const __m128 g = _mm_set1_ps(co.mG->at(t));
        const __m128 G = _mm_set1_ps(co.mStepGain->at(t));
        const __m128 k = _mm_set1_ps(co.mDamping->at(t));
        const __m128 twoG = _mm_add_ps(G, G);
        const __m128 bandLoss = _mm_mul_ps(twoG, _mm_add_ps(k, g));
        const __m128 lowGain = _mm_mul_ps(G, g);
        __m128 E = _mm_setzero_ps();
        if constexpr (Sat) {
            E = _mm_set1_ps(co.mSaturation->at(t));
        }
        __m128 D = one;
        if constexpr (Out == SvfOutput::Bell) {
            D = _mm_set1_ps(co.mInputScale->at(t));
        }
        __m128 gainMinusOne = _mm_setzero_ps();
        if constexpr (Out == SvfOutput::LowShelf || Out == SvfOutput::HighShelf) {
            gainMinusOne = _mm_sub_ps(_mm_set1_ps(co.mGain->at(t)), one);
        }

        const float* in = chunk.mInput + t * chunk.mInputStride;
        float* out = chunk.mOutput + t * C;
        for (int32 v = 0; v < V; ++v) {
            const __m128 x = svf_detail::loadLanes<C>(in + 4 * v);
            // Last stage first, so that each stage still sees the previous frame's output of the one before.
            for (int32 st = S - 1; st >= 0; --st) {
                const int32 i = st * V + v;
                __m128 u = st == 0 ? x : y[i - V];
                if constexpr (Out == SvfOutput::Bell) {
                    u = _mm_mul_ps(D, u);
                }
                const __m128 xs = _mm_add_ps(u, p[i]);
                __m128 b = bp[i];
                __m128 l = lp[i];
                for (int32 step = 0; step < N; ++step) {
                    const __m128 w = _mm_sub_ps(xs, _mm_mul_ps(two, l));
                    const __m128 nb = _mm_sub_ps(_mm_add_ps(b, _mm_mul_ps(G, w)), _mm_mul_ps(bandLoss, b));
                    const __m128 nl = _mm_add_ps(_mm_add_ps(l, _mm_mul_ps(lowGain, w)), _mm_mul_ps(twoG, b));
                    b = nb;
                    l = nl;
                    if constexpr (Sat) {
                        if (step == 0) {
                            b = _mm_mul_ps(b, s[i]);
                            l = _mm_mul_ps(l, s[i]);
                            // max(x, 0.1) with x first: a NaN x gives 0.1.
                            s[i] = _mm_max_ps(_mm_sub_ps(one, _mm_mul_ps(E, _mm_mul_ps(b, b))), tenth);
                        }
                    }
                }
                bp[i] = b;
                lp[i] = l;
                p[i] = u;
                if constexpr (S > 1) {
                    if constexpr (Out == SvfOutput::Low) {
                        y[i] = l;
                    } else if constexpr (Out == SvfOutput::High) {
                        y[i] = _mm_sub_ps(_mm_sub_ps(u, _mm_mul_ps(k, b)), l);
                    } else {
                        y[i] = b;
                    }
                }
            }

            __m128 result;
            const int32 last = (S - 1) * V + v;
            if constexpr (S > 1) {
                result = y[last];
            } else if constexpr (Out == SvfOutput::Low) {
                result = lp[v];
            } else if constexpr (Out == SvfOutput::High) {
                result = _mm_sub_ps(_mm_sub_ps(x, _mm_mul_ps(k, bp[v])), lp[v]);
            } else if constexpr (Out == SvfOutput::Band) {
                result = bp[v];
            } else if constexpr (Out == SvfOutput::Notch) {
                result = _mm_sub_ps(x, _mm_mul_ps(k, bp[v]));
            } else if constexpr (Out == SvfOutput::Allpass) {
                result = _mm_sub_ps(x, _mm_mul_ps(_mm_add_ps(k, k), bp[v]));
            } else if constexpr (Out == SvfOutput::Bell) {
                result = _mm_add_ps(x, bp[v]);
            } else if constexpr (Out == SvfOutput::LowShelf) {
                result = _mm_add_ps(x, _mm_mul_ps(gainMinusOne, _mm_add_ps(lp[v], bp[v])));
            } else {
                result = _mm_add_ps(x, _mm_mul_ps(gainMinusOne, _mm_sub_ps(x, lp[v])));
            }
            svf_detail::storeLanes<C>(out + 4 * v, result);
        }
    }

    for (int32 i = 0; i < S * V; ++i) {
        state.mPrevious[i] = p[i];
        state.mBand[i] = bp[i];
        state.mLow[i] = lp[i];
        state.mSaturation[i] = s[i];
        state.mStage[i] = y[i];
    }
}

/// Runs one chunk of the trapezoidal one-pole (low state as integrator): v = G1 (x - z), y = v + z, z = y + v;
/// the low-pass output y, or x - y for the high-pass. `co.mStepGain` holds G1 = g / (1 + g).
template <int32 C, bool High>
void runOnePoleChunk(SvfState& state, const SvfChunk& chunk, const SvfChunkCoefficients& co) noexcept {
    constexpr int32 V = C > 4 ? 2 : 1;
    __m128 z[V];
    for (int32 v = 0; v < V; ++v) {
        z[v] = state.mLow[v];
    }
    for (int32 t = 0; t < chunk.mFrames; ++t) {
        const __m128 G1 = _mm_set1_ps(co.mStepGain->at(t));
        const float* in = chunk.mInput + t * chunk.mInputStride;
        float* out = chunk.mOutput + t * C;
        for (int32 v = 0; v < V; ++v) {
            const __m128 x = svf_detail::loadLanes<C>(in + 4 * v);
            const __m128 vv = _mm_mul_ps(G1, _mm_sub_ps(x, z[v]));
            const __m128 low = _mm_add_ps(vv, z[v]);
            z[v] = _mm_add_ps(low, vv);
            svf_detail::storeLanes<C>(out + 4 * v, High ? _mm_sub_ps(x, low) : low);
        }
    }
    for (int32 v = 0; v < V; ++v) {
        state.mLow[v] = z[v];
    }
}

} // namespace vnl::common_atoms
