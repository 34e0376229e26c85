#pragma once

// The processors of the allpass, nested allpass, high-cut, low-cut and biquad-coefficient atoms.
//
// Notes
// - The allpass lines are sized once, from the atom's "max_delay_time" when the processor is built; delays are
//   held within 1 frame and the line length, so no read ever sees data older than the line or not yet written.
// - The cut filters are chains of one-pole sections, one per pole, tuned so that the whole chain is 3 dB down at
//   the cutoff; a coefficient is recomputed only when the normalised cutoff or the pole count changes.

#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/core/dsp/AllpassDelay.h"
#include "engine/core/processor/BiquadCoeffProcessor.h"
#include "engine/slave/model/atoms/AtomProcessorSupport.h"

#include <tuple>

namespace vnl::common_atoms {

/// The length of an allpass line for `maxDelaySeconds` at `rate` frames per second: the smallest power of two
/// not below rate × seconds + 100 frames, within 4 and kMaxAllpassLine.
uint32 allpassLineSize(int32 rate, double maxDelaySeconds) noexcept;
/// The longest allpass line (floats).
inline constexpr uint32 kMaxAllpassLine = uint32{1} << 24;
/// The delay in frames of `seconds` at `rate`, within 1 and `lineSize`.
int32 allpassDelayFrames(float seconds, double rate, uint32 lineSize) noexcept;

/// A first-order allpass of variable delay: v(n) = x(n) - g v(n - D), y(n) = g v(n) + v(n - D).
class AllpassFilterAtomProcessor : public engine::FixedPortsProcessor<AllpassFilterAtomProcessor> {
public:
    /// Mono ports, the output of output code 0's channel count (the mono result on every channel), a zeroed line for
    /// the atom's "max_delay_time" (0.2 s without an atom); throws std::bad_alloc.
    explicit AllpassFilterAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// Signal, delay time (s), coefficient.
    auto inports() { return std::tie(mSignal, mDelayTime, mCoefficient); }
    /// The filtered signal.
    auto outports() { return std::tie(mOutput); }
    /// Clears the line.
    void deactivate() override;
    /// The allpass routine.
    engine::ProcessCallback getProcessCallback() override;
    /// The line length.
    uint32 lineSize() const noexcept { return mLine.size(); }

private:
    void process(engine::ProcessContext& context);

    engine::AudioInport mSignal{1};
    engine::AudioInport mDelayTime{1};
    engine::AudioInport mCoefficient{1};
    engine::AudioOutport mOutput;
    int32 mCachedDelay = -1;
    engine::AllpassDelay mLine;
};

/// An allpass (delay D2, coefficient g2) inside the loop of another (delay D1, coefficient g1).
class NestedAllpassFilterAtomProcessor : public engine::FixedPortsProcessor<NestedAllpassFilterAtomProcessor> {
public:
    /// As AllpassFilterAtomProcessor, with two lines of one length.
    explicit NestedAllpassFilterAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// Signal, outer and inner delay time (s), outer and inner coefficient.
    auto inports() { return std::tie(mSignal, mOuterDelay, mInnerDelay, mOuterCoefficient, mInnerCoefficient); }
    /// The filtered signal.
    auto outports() { return std::tie(mOutput); }
    /// The nested allpass routine.
    engine::ProcessCallback getProcessCallback() override;
    /// The length of both lines.
    uint32 lineSize() const noexcept { return mLines.size(); }

private:
    void process(engine::ProcessContext& context);

    engine::AudioInport mSignal{1};
    engine::AudioInport mOuterDelay{1};
    engine::AudioInport mInnerDelay{1};
    engine::AudioInport mOuterCoefficient{1};
    engine::AudioInport mInnerCoefficient{1};
    engine::AudioOutport mOutput;
    int32 mCachedOuterDelay = -1;
    int32 mCachedInnerDelay = -1;
    engine::NestedAllpassDelay mLines;
};

/// The common part of the cut filters: ports from the layouts (signal, cutoff in Hz; output of the signal's
/// channel count), the pole count and the coefficient cache.
class LowOrHighCutAtomProcessor : public LayoutPortsProcessor {
public:
    /// Most poles.
    static constexpr int32 kMaxPoles = 4;
    /// Most channels.
    static constexpr int32 kMaxChannels = 8;

    /// Key 0 sets the pole count (limited to 1 to 4) and forces a new coefficient.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The pole count in use.
    int32 poleCount() const noexcept { return mPoleCount; }
    /// The section coefficient in use.
    float coefficient() const noexcept { return mCoefficient; }

protected:
    /// Ports from `record` (signal and output audio of one channel count, cutoff audio); the atom's pole count
    /// (1 without an atom). Throws std::invalid_argument for other layouts, std::bad_alloc.
    explicit LowOrHighCutAtomProcessor(const engine::ProcessorConstructionRecord& record);

    /// The normalised cutoff of this block; true when it or the pole count changed since the last coefficient.
    bool cutoffChanged(const engine::ProcessContext& context) noexcept;
    /// |H|^2 of one section at the cutoff, so that the chain is 3 dB down there: 2^(-1 / poles).
    double sectionPowerAtCutoff() const noexcept;

    int32 mPoleCount = 1;
    int32 mChannels = 1;
    float mCoefficient = 0.0f;
    /// w = 2 pi f / rate within 0 and 2 pi (0 for a negative or NaN cutoff).
    double mLimitedW = 0.0;

private:
    /// NaN: the first block computes its coefficient whatever its cutoff.
    float mCachedW;
    bool mPolesChanged = true;
};

/// One-pole low-pass sections y = (1 - a) x + a y.
class HighCutAtomProcessor : public LowOrHighCutAtomProcessor {
public:
    /// See LowOrHighCutAtomProcessor.
    explicit HighCutAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// The high-cut routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context);

    float mState[kMaxChannels][kMaxPoles] = {};
};

/// Bilinear one-pole high-pass sections y = b (x - x1) + a y1.
class LowCutAtomProcessor : public LowOrHighCutAtomProcessor {
public:
    /// See LowOrHighCutAtomProcessor.
    explicit LowCutAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// The low-cut routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context);

    float mGainB = 1.0f;
    float mPreviousInput[kMaxChannels][kMaxPoles] = {};
    float mPreviousOutput[kMaxChannels][kMaxPoles] = {};
};

/// The engine's coefficient generator with the model's "biquad_filter_type" ordinals.
class BiquadCoefficientAtomProcessor : public engine::BiquadCoeffProcessor {
public:
    /// Ports from the record, as BiquadCoeffProcessor.
    explicit BiquadCoefficientAtomProcessor(const engine::ProcessorConstructionRecord& record)
        : engine::BiquadCoeffProcessor(record) {}
    /// lowpass 0, highpass 1, bandpass 2, peak 4, notch 6, loshelf 7, hishelf 8, allpass 3; any other value the
    /// lowpass.
    int32 filterType(int32 inputValue) override;
};

} // namespace vnl::common_atoms
