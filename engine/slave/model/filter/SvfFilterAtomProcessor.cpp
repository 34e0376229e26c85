/*
 * Runs a state-variable filter over audio blocks in a choice of responses, from one pole up to
 * four cascaded two-pole stages. getProcessCallback picks a process() instantiation for the
 * channel count, the sub-step count and the nonlinearity; process() settles the pass-through cases
 * and cuts the block into chunks. For each chunk filterChunk fills the coefficient members from
 * the control inputs and then runs a kernel on them. Those members are scratch space, while mState
 * carries the filter's memory from one chunk and block to the next.
 */
#include "engine/slave/model/filter/SvfFilterAtomProcessor.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/slave/model/filter/FilterSupport.h"
#include "engine/slave/model/filter/SvfFilterAtom.h"
#include "platform/signal-kit/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vnl::common_atoms {

namespace {

/// The highest w = pi f / (N fs) per sub-step count: 0.495 pi / N keeps the cutoff below 0.495 of the rate.
constexpr float kMaxW[4] = {1.5550884f, 0.7775442f, 0.5183628f, 0.3887721f};
/// pi / N for N = 1 to 4.
constexpr double kPiOver[4] = {std::numbers::pi, std::numbers::pi / 2.0, std::numbers::pi / 3.0,
                               std::numbers::pi / 4.0};
/// Lowest linear gain the bell's damping is computed from (-120 dB).
constexpr float kMinBellGain = 1.0e-6f;

/// Sub-steps of the cascades: at least two.
constexpr int32 cascadeSteps(int32 n) {
    // Must stay constexpr, because the result serves as a template argument: 1 gives 2, while 2 to
    // 4 stay as they are.
    return n < 2 ? 2 : n;
}

/// Channel 0 of `buffer` over frames first to first + frames into `out` (one value when it is constant).
void loadChannel0(SvfCoefficient& out, const engine::AudioBuffer& buffer, int32 first, int32 frames) noexcept {
    // A constant buffer collapses to one value, so work that goes by mCount, such as the tangent,
    // is done once for the chunk.
    if (buffer.isConstant()) {
        out.mValues[0] = buffer.samples()[0];
        out.mCount = 1;
        return;
    }
    // The offset counts frames, not samples: with a stride of 2, frame 10 starts at sample 20.
    const float* samples = buffer.samples() + first * buffer.frameStride();
    const int32 stride = buffer.frameStride();
    for (int32 i = 0; i < frames; ++i) {
        out.mValues[i] = samples[i * stride];
    }
    out.mCount = frames;
}

/// x · (approximate 1 / (1 + g (g + k))): the step gain G of a two-pole with damping k.
__m128 stepGain(__m128 g, __m128 k) noexcept {
    // The callers keep g and k at 0 or above, so the denominator is at least 1 and the reciprocal
    // estimate does not meet a zero. With g = 1 and k = 1 the result is about 1/3.
    const __m128 denominator = _mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(g, _mm_add_ps(g, k)));
    return _mm_mul_ps(g, _mm_rcp_ps(denominator));
}

/// E = g · max(1 - k, 0.1) · scale, the saturation strength.
void computeSaturation(SvfCoefficient& out, const SvfCoefficient& g, const SvfCoefficient& k, float scale) noexcept {
    const __m128 s = _mm_set1_ps(scale);
    svfCombine(out, g, k, [s](__m128 gv, __m128 kv) {
        // Less damping means stronger saturation, with a floor: k = 0.25 gives a factor of 0.75,
        // while a k of 0.9 or more gives 0.1.
        const __m128 factor = _mm_max_ps(_mm_sub_ps(_mm_set1_ps(1.0f), kv), _mm_set1_ps(0.1f));
        return _mm_mul_ps(_mm_mul_ps(gv, factor), s);
    });
}

} // namespace

// The width comes from the output layout, and an input layout is compared only when the record has
// one. mOutput reads mInput.channels(), so the class must declare mInput first.
SvfFilterAtomProcessor::SvfFilterAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : mInput(checkedAudioChannels(record.mLayouts.mOutputs, 0, "SvfFilterAtomProcessor")), mCutoff(1), mGain(1),
      mResonance(1),
      mOutput(mInput.channels(), engine::runningInternalBlockSize() << record.mLayouts.mOversamplingShift) {
    if (record.mLayouts.mInputs.count() > 0 &&
        checkedAudioChannels(record.mLayouts.mInputs, 0, "SvfFilterAtomProcessor") != mInput.channels()) {
        throw std::invalid_argument("SvfFilterAtomProcessor: input and output channel counts differ");
    }
    const SvfFilterAtom* atom = atomOf<SvfFilterAtom>(record);
    mNonlinearity = atom != nullptr ? atom->nonlinearityOrdinal() : kSoftLimit;
    mResonanceMode = atom != nullptr ? atom->resonanceModeOrdinal() : kQualityFactor;
    mInternalOversampling = atom != nullptr ? atom->getInternalOversampling() : 1;
    mClipGain = SvfFilterAtom::clipGainOf(atom != nullptr ? atom->getClipLevel() : 0.0);
    mInverseClipGain = 1.0f / mClipGain;
    mState.clear();
}

void SvfFilterAtomProcessor::setArguments(int32 key, engine::Arguments* arguments) {
    if (arguments == nullptr || arguments->count() < 1) {
        return;
    }
    // The sub-step count and the nonlinearity are template parameters of process(), so a change
    // calls refresh() to have the routine chosen anew. Clip gain and resonance mode are read while
    // a chunk's coefficients are computed and need no other routine.
    switch (key) {
    case kInternalOversamplingKey:
        mInternalOversampling = arguments->intAt(0);
        refresh();
        break;
    case kNonlinearityKey:
        mNonlinearity = arguments->intAt(0);
        refresh();
        break;
    case kClipGainKey:
        mClipGain = arguments->floatAt(0);
        mInverseClipGain = 1.0f / mClipGain;
        break;
    case kResonanceModeKey:
        mResonanceMode = arguments->intAt(0);
        break;
    default:
        break;
    }
}

void SvfFilterAtomProcessor::activate() {
    // Drops the filter's memory, so ringing from before does not carry over into the new run.
    mState.clear();
}

engine::ProcessCallback SvfFilterAtomProcessor::getProcessCallback() {
    // An out-of-range count from the peer still filters: with the nearest count the routines have.
    const int32 steps = std::clamp(mInternalOversampling, 1, 4);
    const bool saturating = mNonlinearity == kSoftLimit;
    const auto pick = [&]<int32 C>() -> engine::ProcessCallback {
        switch (steps) {
        case 1:
            return saturating ? engine::ProcessCallback::bind<&SvfFilterAtomProcessor::process<C, 1, true>>(this)
                              : engine::ProcessCallback::bind<&SvfFilterAtomProcessor::process<C, 1, false>>(this);
        case 2:
            return saturating ? engine::ProcessCallback::bind<&SvfFilterAtomProcessor::process<C, 2, true>>(this)
                              : engine::ProcessCallback::bind<&SvfFilterAtomProcessor::process<C, 2, false>>(this);
        case 3:
            return saturating ? engine::ProcessCallback::bind<&SvfFilterAtomProcessor::process<C, 3, true>>(this)
                              : engine::ProcessCallback::bind<&SvfFilterAtomProcessor::process<C, 3, false>>(this);
        default:
            return saturating ? engine::ProcessCallback::bind<&SvfFilterAtomProcessor::process<C, 4, true>>(this)
                              : engine::ProcessCallback::bind<&SvfFilterAtomProcessor::process<C, 4, false>>(this);
        }
    };
    switch (mOutput.buffer()->channels()) {
    case 1:
        return pick.template operator()<1>();
    case 2:
        return pick.template operator()<2>();
    case 4:
        return pick.template operator()<4>();
    default:
        return pick.template operator()<8>();
    }
}

template <int32 C, int32 N, bool Sat> void SvfFilterAtomProcessor::process(engine::ProcessContext& context) {
    const bool enabled = !mEnable.isConnected() || lastBoolValue(mEnable, true);
    const int32 mode = lastIntValue(mMode, kBypass);
    const engine::AudioBuffer& input = *mInput.buffer();
    engine::AudioBuffer& output = *mOutput.buffer();
    const int32 frames =
        framesWithin(context.mFrames, output, {&input, mCutoff.buffer(), mGain.buffer(), mResonance.buffer()});
    if (input.channels() != C) {
        output.clear();
        return;
    }
    // Bypass, and mode values outside the table, pass the signal through; the states stand still.
    if (!enabled || mode == kBypass || mode < kLowpass12 || mode > kHighpass48) {
        output.copyFrom(input, frames);
        return;
    }
    // A bell or shelf at unity gain is the input itself.
    if ((mode == kBell || mode == kLowShelf || mode == kHighShelf) && mGain.buffer()->isConstantUnity()) {
        output.copyFrom(input, frames);
        return;
    }
    output.setConstant(false);
    const int32 inputStride = input.frameStride();
    // The coefficient members serve one chunk at a time; first is passed along so that the control
    // inputs are read at the same frames as the audio. The last chunk may be shorter.
    for (int32 first = 0; first < frames; first += kSvfChunkFrames) {
        SvfChunk chunk;
        chunk.mInput = input.samples() + first * inputStride;
        chunk.mInputStride = inputStride;
        chunk.mOutput = output.samples() + first * C;
        chunk.mFrames = std::min(kSvfChunkFrames, frames - first);
        filterChunk<C, N, Sat>(mode, context, chunk, first);
    }
}

template <int32 C, int32 N, bool Sat>
void SvfFilterAtomProcessor::filterChunk(int32 mode, const engine::ProcessContext& context, const SvfChunk& chunk,
                                         int32 first) {
    // Holds pointers to the coefficient members, so it can be taken before the cases below fill
    // them.
    const SvfChunkCoefficients co = coefficients();
    const int32 frames = chunk.mFrames;
    switch (mode) {
    case kLowpass12:
        // The step count given here must equal the kernel's N: the tangent is taken of a w divided
        // by that count, so a mismatch would shift the cutoff. The same holds for the next four
        // modes, which differ only in the output they take.
        computeTwoPole(context, N, first, frames, Sat);
        runSvfChunk<C, 1, N, Sat, SvfOutput::Low>(mState, chunk, co);
        break;
    case kHighpass12:
        computeTwoPole(context, N, first, frames, Sat);
        runSvfChunk<C, 1, N, Sat, SvfOutput::High>(mState, chunk, co);
        break;
    case kBandpass:
        computeTwoPole(context, N, first, frames, Sat);
        runSvfChunk<C, 1, N, Sat, SvfOutput::Band>(mState, chunk, co);
        break;
    case kNotch:
        computeTwoPole(context, N, first, frames, Sat);
        runSvfChunk<C, 1, N, Sat, SvfOutput::Notch>(mState, chunk, co);
        break;
    case kAllpass:
        computeTwoPole(context, N, first, frames, Sat);
        runSvfChunk<C, 1, N, Sat, SvfOutput::Allpass>(mState, chunk, co);
        break;
    case kBell: {
        // One sub-step whatever N: kb = 1 / (Q sqrt(gain)), D = (gain - 1) kb.
        computeTangent(context, 1, first, frames);
        loadChannel0(mGainValues, *mGain.buffer(), first, frames);
        loadChannel0(mDamping, *mResonance.buffer(), first, frames);
        // mDamping enters as Q, whatever mResonanceMode says, and leaves as kb. The two floors
        // keep the square root's argument above zero. With Q = 2 and a gain of 4, kb is 1 / sqrt(4
        // · 4) = 0.25 and D is 3 · 0.25 = 0.75.
        svfCombine(mDamping, mDamping, mGainValues, [](__m128 q, __m128 gain) {
            const __m128 qq = _mm_max_ps(q, _mm_set1_ps(0.1f));
            return _mm_rsqrt_ps(_mm_mul_ps(_mm_mul_ps(qq, qq), _mm_max_ps(gain, _mm_set1_ps(kMinBellGain))));
        });
        svfCombine(mStepGain, mG, mDamping, stepGain);
        svfCombine(mInputScale, mGainValues, mDamping, [](__m128 gain, __m128 kb) {
            return _mm_mul_ps(_mm_sub_ps(_mm_max_ps(gain, _mm_set1_ps(kMinBellGain)), _mm_set1_ps(1.0f)), kb);
        });
        if constexpr (Sat) {
            computeSaturation(mSaturation, mG, mDamping, 0.1f * mInverseClipGain);
        }
        runSvfChunk<C, 1, 1, Sat, SvfOutput::Bell>(mState, chunk, co);
        break;
    }
    case kLowShelf:
    case kHighShelf:
        // Damping 1; the resonance input is not read; never saturating.
        computeTangent(context, N, first, frames);
        mDamping.mValues[0] = 1.0f;
        mDamping.mCount = 1;
        svfCombine(mStepGain, mG, mDamping, stepGain);
        loadChannel0(mGainValues, *mGain.buffer(), first, frames);
        if (mode == kLowShelf) {
            runSvfChunk<C, 1, N, false, SvfOutput::LowShelf>(mState, chunk, co);
        } else {
            runSvfChunk<C, 1, N, false, SvfOutput::HighShelf>(mState, chunk, co);
        }
        break;
    case kLowpass6:
    case kHighpass6:
        computeTangent(context, 1, first, frames);
        // The one-pole step gain is g / (1 + g): a cutoff at a quarter of the rate has g = tan(pi
        // / 4) = 1 and gives 0.5. Resonance and nonlinearity play no part in these modes.
        svfTransform(mStepGain, mG,
                     [](__m128 g) { return _mm_mul_ps(g, _mm_rcp_ps(_mm_add_ps(_mm_set1_ps(1.0f), g))); });
        if (mode == kLowpass6) {
            runOnePoleChunk<C, false>(mState, chunk, co);
        } else {
            runOnePoleChunk<C, true>(mState, chunk, co);
        }
        break;
    case kLowpass24:
        // A two-pole low-pass or high-pass stage falls by 12 dB per octave, so two, three and four
        // stages give 24, 36 and 48. A two-pole band-pass falls by 6 on each side, so two stages
        // give 12.
        runCascade<C, 2, cascadeSteps(N), SvfOutput::Low>(context, chunk, first);
        break;
    case kHighpass24:
        runCascade<C, 2, cascadeSteps(N), SvfOutput::High>(context, chunk, first);
        break;
    case kBandpass12:
        runCascade<C, 2, cascadeSteps(N), SvfOutput::Band>(context, chunk, first);
        break;
    case kLowpass36:
        runCascade<C, 3, cascadeSteps(N), SvfOutput::Low>(context, chunk, first);
        break;
    case kLowpass48:
        runCascade<C, 4, cascadeSteps(N), SvfOutput::Low>(context, chunk, first);
        break;
    case kHighpass36:
        runCascade<C, 3, cascadeSteps(N), SvfOutput::High>(context, chunk, first);
        break;
    default: // kHighpass48
        runCascade<C, 4, cascadeSteps(N), SvfOutput::High>(context, chunk, first);
        break;
    }
}

template <int32 C, int32 S, int32 N, SvfOutput Out>
void SvfFilterAtomProcessor::runCascade(const engine::ProcessContext& context, const SvfChunk& chunk, int32 first) {
    // Always saturating; G and E from the full damping k, each of the S stages damped by k^(1/S), so that the
    // stages together peak at Q at the cutoff.
    computeTwoPole(context, N, first, chunk.mFrames, true);
    // Q = 4 gives k = 0.25, so each of two stages gets a damping of 0.5, which is a Q of 2, and 2
    // · 2 = 4. computeDamping keeps k at 0 or above, so the roots are defined.
    for (int32 i = 0; i < mDamping.mCount; ++i) {
        const float k = mDamping.mValues[i];
        if constexpr (S == 2) {
            mDamping.mValues[i] = std::sqrt(k);
        } else if constexpr (S == 3) {
            mDamping.mValues[i] = std::cbrt(k);
        } else {
            mDamping.mValues[i] = std::sqrt(std::sqrt(k));
        }
    }
    runSvfChunk<C, S, N, true, Out>(mState, chunk, coefficients());
}

SvfChunkCoefficients SvfFilterAtomProcessor::coefficients() const noexcept {
    SvfChunkCoefficients co;
    co.mG = &mG;
    co.mStepGain = &mStepGain;
    co.mDamping = &mDamping;
    co.mSaturation = &mSaturation;
    co.mInputScale = &mInputScale;
    co.mGain = &mGainValues;
    return co;
}

void SvfFilterAtomProcessor::computeTangent(const engine::ProcessContext& context, int32 steps, int32 first,
                                            int32 frames) {
    // steps indexes both tables and must be 1 to 4. At 48 kHz a cutoff of 1000 Hz gives w = pi /
    // 48, about 0.0654, with one step and half of that with two.
    const float scale = static_cast<float>(context.mInverseSampleRate * kPiOver[steps - 1]);
    const __m128 scaleV = _mm_set1_ps(scale);
    const __m128 maxW = _mm_set1_ps(kMaxW[steps - 1]);
    loadChannel0(mG, *mCutoff.buffer(), first, frames);
    // w within 0 (a NaN or negative cutoff) and the limit; a negative w would make the filter unstable.
    svfTransform(mG, mG, [&](__m128 cutoff) {
        // _mm_max_ps returns its second operand when either one is a NaN, so the zero has to stay
        // second.
        return _mm_min_ps(_mm_max_ps(_mm_mul_ps(cutoff, scaleV), _mm_setzero_ps()), maxW);
    });
    // The limit has kept w below pi / 2, where the tangent has its pole; with one step the highest
    // w gives a g of about 63.7.
    signalkit::vectorTan(mG.mValues, mG.mValues, mG.mCount, signalkit::Accuracy::Bits21);
}

void SvfFilterAtomProcessor::computeDamping(int32 first, int32 frames) {
    loadChannel0(mDamping, *mResonance.buffer(), first, frames);
    if (mResonanceMode == kQualityFactor) {
        // The floor of 0.1 holds the damping to about 10 and also stands in for a NaN; Q = 2 gives
        // about 0.5.
        svfTransform(mDamping, mDamping, [](__m128 q) { return _mm_rcp_ps(_mm_max_ps(q, _mm_set1_ps(0.1f))); });
    } else {
        // The damping itself; below 0 the filter would grow without bound.
        svfTransform(mDamping, mDamping, [](__m128 k) { return _mm_max_ps(k, _mm_setzero_ps()); });
    }
}

void SvfFilterAtomProcessor::computeTwoPole(const engine::ProcessContext& context, int32 steps, int32 first,
                                            int32 frames, bool saturating) {
    computeTangent(context, steps, first, frames);
    computeDamping(first, frames);
    // Needs the tangent and the damping of this same chunk, so both are computed first.
    svfCombine(mStepGain, mG, mDamping, stepGain);
    if (saturating) {
        // A higher clip level weakens the saturation: a clip gain of 2 gives a scale of 0.05
        // instead of 0.1.
        computeSaturation(mSaturation, mG, mDamping, 0.1f * mInverseClipGain);
    }
}

} // namespace vnl::common_atoms
