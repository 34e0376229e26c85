#pragma once

// The base of the four-pole ladder filters: the ports they share (signal, cutoff, resonance, output), the channel
// count, a zeroed state block, and the one computation they share, turning a cutoff pitch and a resonance fraction
// into per-frame pole, feedback and input-gain signals.
//
// Notes
// - The cutoff is a pitch in semitones (69 = 440 Hz), limited to 160; the pole coefficient g = 1 - e^(-2πf/R)
//   stays within 0 to 0.6912, the feedback k within 0 to min(2.15, 0.5 / g⁴), the compensation is 3 / (3 - k).
//   NaN inputs land on a bound (cutoff 160, resonance 0), so the coefficients are finite for any input.
// - Each step is one pass of a vector kernel; constant inputs give constant coefficient buffers.
// - The state block holds five values (three poles, the output and the output before it) for up to eight
//   channels.

#include "engine/core/port/AudioBuffer.h"
#include "engine/core/port/PortLayout.h"
#include "engine/core/core/Processor.h"

namespace engine {

/// The abstract base of the Moog and multimode ladder filters.
class LadderFilterProcessor : public Processor {
public:
    /// Values of state per channel: s1, s2, s3, y, yPrev.
    static constexpr int32 kStateValues = 5;
    /// The most channels a ladder runs.
    static constexpr int32 kMaxChannels = 8;
    /// Index of s1 in the state block.
    static constexpr int32 kS1 = 0;
    /// Index of s2.
    static constexpr int32 kS2 = 1;
    /// Index of s3.
    static constexpr int32 kS3 = 2;
    /// Index of y, the fourth pole.
    static constexpr int32 kY = 3;
    /// Index of yPrev, y of the frame before.
    static constexpr int32 kYPrev = 4;

    /// The channel count of the first input code (throws std::invalid_argument when it is no audio code), a zero
    /// state, coefficient buffers for the internal block at the layouts' oversampling, and the shared ports; the
    /// first output code must have the signal's channel count (else std::invalid_argument naming `processor`).
    /// Throws std::bad_alloc.
    LadderFilterProcessor(const ProcessorPortLayouts& layouts, const char* processor);

    /// Writes g, k and compensation (mono buffers of at least context.mFrames frames) from `cutoff` and
    /// `resonance` for the context's frame count and inverse sample rate.
    static void computeCoefficients(const ProcessContext& context, AudioBuffer& g, AudioBuffer& k,
                                    AudioBuffer& compensation, const AudioBuffer& cutoff,
                                    const AudioBuffer& resonance) noexcept;

    /// The channel count.
    int32 channels() const noexcept { return mChannels; }
    /// State value `index` (kS1 ... kYPrev) of `channel`.
    float state(int32 index, int32 channel) const noexcept { return mFilterState[index][channel]; }

    /// The filtered signal for index 0, else null.
    Outport* getOutport(uint32 index) override { return index == 0 ? &mOutput : nullptr; }
    /// 1.
    uint32 outportCount() const override { return 1; }

protected:
    /// A block's working copy of the state of `Channels` channels, kept in locals so the inner loop stays in
    /// registers; `auto& [s1, s2, s3, y, yPrev] = state` names its rows.
    template <int32 Channels> struct BlockState {
        float s1[Channels];    ///< First pole.
        float s2[Channels];    ///< Second pole.
        float s3[Channels];    ///< Third pole.
        float y[Channels];     ///< Fourth pole, the output.
        float yPrev[Channels]; ///< y of the frame before.
    };

    /// The state of the first `Channels` channels, copied out of the state block.
    template <int32 Channels> BlockState<Channels> loadState() const noexcept {
        BlockState<Channels> state;
        for (int32 c = 0; c < Channels; ++c) {
            state.s1[c] = mFilterState[kS1][c];
            state.s2[c] = mFilterState[kS2][c];
            state.s3[c] = mFilterState[kS3][c];
            state.y[c] = mFilterState[kY][c];
            state.yPrev[c] = mFilterState[kYPrev][c];
        }
        return state;
    }

    /// Copies `state` back into the state block.
    template <int32 Channels> void storeState(const BlockState<Channels>& state) noexcept {
        for (int32 c = 0; c < Channels; ++c) {
            mFilterState[kS1][c] = state.s1[c];
            mFilterState[kS2][c] = state.s2[c];
            mFilterState[kS3][c] = state.s3[c];
            mFilterState[kY][c] = state.y[c];
            mFilterState[kYPrev][c] = state.yPrev[c];
        }
    }

    /// Signal, cutoff or resonance for index 0 to 2, else null.
    Inport* ladderInport(uint32 index) noexcept;

    /// computeCoefficients into the owned buffers; returns the frames to process (the context's, at most the
    /// buffers' capacity).
    int32 computeBlockCoefficients(const ProcessContext& context, const AudioBuffer& cutoff,
                                   const AudioBuffer& resonance) noexcept;

    /// Channel count of the first input code (1, 2, 4 or 8).
    int32 mChannels;
    /// Filter state of the subclasses, zero at construction.
    float mFilterState[kStateValues][kMaxChannels] = {};
    /// Pole coefficient per frame.
    OwnedAudioBuffer mG;
    /// Feedback amount per frame.
    OwnedAudioBuffer mK;
    /// Input gain per frame.
    OwnedAudioBuffer mCompensation;
    /// The signal, mChannels channels.
    AudioInport mSignal;
    /// Cutoff pitch, mono.
    AudioInport mCutoff;
    /// Resonance, mono.
    AudioInport mResonance;
    /// The filtered signal, mChannels channels.
    AudioOutport mOutput;
};

/// `x` limited to lo..hi; NaN gives lo.
constexpr float clampToRange(float x, float lo, float hi) noexcept {
    return x > lo ? (x < hi ? x : hi) : lo;
}

} // namespace engine
