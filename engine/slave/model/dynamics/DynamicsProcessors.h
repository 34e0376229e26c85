#pragma once

// The processors of the dynamics atoms: the soft-knee gain computer, the limiter gain computer, the level
// detector and the self-contained feedback compressor; every parameter arrives through an input port.
//
// Aims
// - Levels and thresholds in decibels where a processor works in the logarithmic domain, linear amplitudes
//   elsewhere; times become one-pole coefficients once per block (or per frame for the detector).
//
// Notes
// - Coefficients always lie in 0 … 1: a time of 0, a negative time or NaN gives the instant coefficient 0.
// - The limiter and the compressor divide only by a positive amount and clamp the target gain to 0 … 1, so a
//   silent input under a ceiling of 0 (0/0) never leaves a NaN in the gain state.
// - The detector keeps its detection mode when its mode input has no event in a block.

#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/slave/model/atoms/AtomProcessorSupport.h"

namespace vnl::common_atoms {

/// The one-pole coefficient that covers 90 % of the distance in `seconds` at `sampleRate`: 0.1^(1 / n) for
/// n = seconds × rate; 0 (instant) when n is not positive.
float tenPercentCoefficient(float seconds, double sampleRate) noexcept;

/// `coefficients` (mono) = e^(−1 / (t × rate)) of the times t in `times` (mono), by the approximate reciprocal
/// and the vector exponential; always in 0 … 1, and 0 (instant) for a time that is not positive.
void oneOverECoefficients(engine::AudioBuffer& coefficients, const engine::AudioBuffer& times, float rate,
                          uint32 frames) noexcept;

/// Where a gain computer publishes the range of the levels it saw: the enabled flag and the record (two floats,
/// minimum then maximum, in dB) of its atom's shared-memory helper.
struct LevelRangeTarget {
    bool mEnabled = false;     ///< The application wants the range.
    float* mRecord = nullptr;  ///< The record in shared memory; null while unresolved.
};

/// A parent node that offers a level-range target to the gain computers inside it.
class LevelRangeSource {
public:
    /// The target as it is now: the application may enable the range or move the record at any block.
    virtual LevelRangeTarget levelRangeTarget() const noexcept = 0;

protected:
    ~LevelRangeSource() = default;
};

/// Gain from a detected level in dB: y = f1 × s1 − f2 × s2 with quadratic knees, output 10^(y / 20).
class DynamicsGainComputerAtomProcessor final : public LayoutPortsProcessor {
public:
    /// The running minimum before any level is seen.
    static constexpr float kNoMinimum = 1000000.0f;
    /// The running maximum before any level is seen.
    static constexpr float kNoMaximum = -1000000.0f;

    /// Ports from `record`: seven mono audio inputs (level, T1, s1, k1, T2, s2, k2), one mono audio output; throws.
    explicit DynamicsGainComputerAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// Keeps the parent; a parent that is a LevelRangeSource becomes the publication target.
    void setParent(engine::Processable* parent) override;
    /// Writes 0 into both floats of the level-range record when there is one.
    void deactivate() override;
    /// The gain routine.
    engine::ProcessCallback getProcessCallback() override;

    /// The running minimum level since the last publication.
    float runningMinimum() const noexcept { return mMinimum; }
    /// The running maximum level since the last publication.
    float runningMaximum() const noexcept { return mMaximum; }

private:
    void process(engine::ProcessContext& context);

    const LevelRangeSource* mSource = nullptr;
    float mMinimum = kNoMinimum;
    float mMaximum = kNoMaximum;
};

/// Gain that drops to ceiling / level at once and recovers towards 1 with the release time.
class LimiterGainComputerAtomProcessor final : public LayoutPortsProcessor {
public:
    /// Ports from `record`: level, ceiling and release (mono audio), one mono audio output; throws.
    explicit LimiterGainComputerAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// The limiter routine.
    engine::ProcessCallback getProcessCallback() override;
    /// The current gain.
    float gain() const noexcept { return mGain; }

private:
    void process(engine::ProcessContext& context);

    float mGain = 1.0f;
};

/// Smoothed peak or RMS level in dB of a mono or stereo signal, with per-frame attack and release times.
class GainDetectorAtomProcessor final : public LayoutPortsProcessor {
public:
    /// The "dynamics_domain" ordinal of peak detection.
    static constexpr int32 kPeak = 0;
    /// The "dynamics_domain" ordinal of RMS detection.
    static constexpr int32 kRms = 1;

    /// Ports from `record`: signal (1 or 2 channels), attack and release (mono audio), mode (events); one mono
    /// audio output; the coefficient scratch is made here. Throws.
    explicit GainDetectorAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// The level restarts from silence.
    void deactivate() override;
    /// The detector routine.
    engine::ProcessCallback getProcessCallback() override;
    /// The mode in use.
    int32 mode() const noexcept { return mMode; }

private:
    void process(engine::ProcessContext& context);

    engine::OwnedAudioBuffer mAttack;
    engine::OwnedAudioBuffer mRelease;
    float mLevel = 0.0f;
    int32 mMode = kPeak;
};

/// A compressor whose detector sees its own output: gain g pulled towards a × T / max(T, |x| g) + 1 − a.
class FeedbackCompressorAtomProcessor final : public engine::FixedPortsProcessor<FeedbackCompressorAtomProcessor> {
public:
    /// Ports from `record`: output 0 of 1 or 2 channels (a stereo output needs a stereo signal), output 1 the
    /// gain; throws.
    explicit FeedbackCompressorAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// Signal, threshold, amount, two unused inputs, attack, release.
    auto inports() { return std::tie(mSignal, mThreshold, mAmount, mUnused3, mUnused4, mAttack, mRelease); }
    /// The compressed signal and the gain.
    auto outports() { return std::tie(mOutput, mGainOutput); }
    /// The mono routine for a one-channel output 0, else the stereo routine.
    engine::ProcessCallback getProcessCallback() override;
    /// The current gain.
    float gain() const noexcept { return mGain; }

private:
    template <bool Stereo> void process(engine::ProcessContext& context);

    engine::AudioInport mSignal;
    engine::AudioInport mThreshold;
    engine::AudioInport mAmount;
    engine::AudioInport mUnused3;
    engine::AudioInport mUnused4;
    engine::AudioInport mAttack;
    engine::AudioInport mRelease;
    engine::AudioOutport mOutput;
    engine::AudioOutport mGainOutput;
    float mGain = 1.0f;
};

/// The gate gain computer's processor: no callback, so its output stays the constant 0.
class GateGainComputerAtomProcessor final : public LayoutPortsProcessor {
public:
    /// Ports from `record`.
    explicit GateGainComputerAtomProcessor(const engine::ProcessorConstructionRecord& record)
        : LayoutPortsProcessor(record) {}
};

} // namespace vnl::common_atoms
