#pragma once

// The state-variable filter atom's processor: a trapezoidal two-pole filter of one to eight channels, with cutoff,
// gain and resonance per sample from three audio inputs, the mode from an event input and an optional enable.
//
// Aims
// - One process routine per (channel count, sub-steps, saturation): the setting changes that shape the inner loop
//   re-select the routine through refresh(); the mode picks a kernel once per chunk of frames.
// - Coefficients are computed per chunk as whole arrays (one value when every input they come from is constant),
//   so a constant cutoff costs one tangent per chunk.
//
// Notes
// - Every mode of one channel count shares the state, so a mode switch continues from the previous mode's states.
// - Inputs are made safe where they enter the coefficients: the normalised cutoff is held within 0 and 0.495 of
//   the rate, the damping is never negative, a bell's gain never below -120 dB; modes outside the table and an
//   input of another channel count pass the signal through or give silence instead of leaving the last block.

#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/slave/model/atoms/AtomProcessorSupport.h"
#include "engine/slave/model/filter/SvfKernels.h"

#include <tuple>

namespace vnl::common_atoms {

/// Filters input 0 in the mode of input 1 (an SvfFilterType ordinal) onto output 0.
class SvfFilterAtomProcessor : public engine::FixedPortsProcessor<SvfFilterAtomProcessor> {
public:
    /// Argument keys (entry 0 of each record).
    static constexpr int32 kInternalOversamplingKey = 0; ///< int: sub-steps 1 to 4
    static constexpr int32 kNonlinearityKey = 1;         ///< int: SvfFilterNonlinearity ordinal
    static constexpr int32 kClipGainKey = 2;             ///< float: linear clip gain
    static constexpr int32 kResonanceModeKey = 3;        ///< int: SvfFilterResonanceMode ordinal

    /// SvfFilterType ordinals.
    enum Mode : int32 {
        kLowpass12 = 0,
        kHighpass12 = 1,
        kBandpass = 2,
        kBell = 3,
        kNotch = 4,
        kLowShelf = 5,
        kHighShelf = 6,
        kAllpass = 7,
        kLowpass24 = 8,
        kLowpass6 = 9,
        kHighpass6 = 10,
        kHighpass24 = 11,
        kBandpass12 = 12,
        kBypass = 13,
        kLowpass36 = 14,
        kLowpass48 = 15,
        kHighpass36 = 16,
        kHighpass48 = 17,
    };
    /// SvfFilterNonlinearity ordinal of the saturating routines.
    static constexpr int32 kSoftLimit = 4;
    /// SvfFilterResonanceMode ordinal in which the resonance input is a quality factor.
    static constexpr int32 kQualityFactor = 0;

    /// Ports of the channel count of output code 0 (input code 0 the same, 1, 2, 4 or 8), the atom's settings;
    /// throws std::invalid_argument for other layouts, std::bad_alloc.
    explicit SvfFilterAtomProcessor(const engine::ProcessorConstructionRecord& record);

    /// Signal, mode, cutoff (Hz), gain (linear), resonance (Q or damping), enable.
    auto inports() { return std::tie(mInput, mMode, mCutoff, mGain, mResonance, mEnable); }
    /// The filtered signal.
    auto outports() { return std::tie(mOutput); }

    /// Keys 0 and 1 re-select the routine; keys 2 and 3 act from the next block; others are ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// Clears the filter state.
    void activate() override;
    /// The routine of the channel count, sub-steps and saturation.
    engine::ProcessCallback getProcessCallback() override;
    /// Only the enable input may stay unconnected.
    bool isInputOptional(uint32 index) const override { return index == 5; }

    /// Sub-steps as set (routines use it limited to 1 to 4).
    int32 internalOversampling() const noexcept { return mInternalOversampling; }
    /// SvfFilterNonlinearity ordinal.
    int32 nonlinearity() const noexcept { return mNonlinearity; }
    /// SvfFilterResonanceMode ordinal.
    int32 resonanceMode() const noexcept { return mResonanceMode; }
    /// Linear clip gain.
    float clipGain() const noexcept { return mClipGain; }
    /// 1 / clip gain.
    float inverseClipGain() const noexcept { return mInverseClipGain; }

private:
    template <int32 C, int32 N, bool Sat> void process(engine::ProcessContext& context);
    template <int32 C, int32 N, bool Sat>
    void filterChunk(int32 mode, const engine::ProcessContext& context, const SvfChunk& chunk, int32 first);
    template <int32 C, int32 S, int32 N, SvfOutput Out>
    void runCascade(const engine::ProcessContext& context, const SvfChunk& chunk, int32 first);

    /// The scratch arrays as a kernel reads them.
    SvfChunkCoefficients coefficients() const noexcept;
    /// g and the step gain G for damping `k` with `steps` sub-steps; E too when `saturating`.
    void computeTwoPole(const engine::ProcessContext& context, int32 steps, int32 first, int32 frames, bool saturating);
    /// g for `steps` sub-steps from the cutoff input.
    void computeTangent(const engine::ProcessContext& context, int32 steps, int32 first, int32 frames);
    /// The damping from the resonance input and the resonance mode.
    void computeDamping(int32 first, int32 frames);

    engine::AudioInport mInput;
    engine::DiscreteParameterInport mMode;
    engine::AudioInport mCutoff;
    engine::AudioInport mGain;
    engine::AudioInport mResonance;
    engine::DiscreteParameterInport mEnable;
    engine::AudioOutport mOutput;

    SvfState mState;
    int32 mNonlinearity;
    int32 mResonanceMode;
    int32 mInternalOversampling;
    float mClipGain;
    float mInverseClipGain;

    // Coefficient scratch of the chunk being filtered (audio thread only).
    SvfCoefficient mG;
    SvfCoefficient mStepGain;
    SvfCoefficient mDamping;
    SvfCoefficient mSaturation;
    SvfCoefficient mInputScale;
    SvfCoefficient mGainValues;
};

} // namespace vnl::common_atoms
