#pragma once

// Unit and signal-kind conversions: beats to seconds at the transport tempo, key numbers to hertz, linear values
// to a 0-to-1 scale over a decibel range, integer parameters to (optionally smoothed) audio values, integer events
// to bool events.
//
// Notes
// - Key numbers are held to −58 … 196 before the exponential, and the decibel range of the ranged logarithm to at
//   least kMinimumRangeDecibels, so no input gives an infinite or NaN output.

#include "engine/core/dsp/ParameterRamp.h"
#include "engine/slave/model/atoms/AtomProcessorSupport.h"

namespace vnl::common_atoms {

/// Output 0 = input 0 (beats) × 60 / tempo (seconds).
class BeattimeToTimeAtomProcessor : public LayoutPortsProcessor {
public:
    /// Ports from `record` (input 0 and output 0 audio of one channel count); throws.
    explicit BeattimeToTimeAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// The conversion routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context);
};

/// Output i = 440 × 2^((input i − 69) / 12), pairwise.
class KeyToFrequencyProcessor : public LayoutPortsProcessor {
public:
    /// The lowest key converted; lower keys convert as this one.
    static constexpr float kLowestKey = -58.0f;
    /// The highest key converted; higher keys convert as this one.
    static constexpr float kHighestKey = 196.0f;

    /// Ports from `record` (pairs of audio ports of equal channel counts); throws.
    explicit KeyToFrequencyProcessor(const engine::ProcessorConstructionRecord& record);
    /// The conversion routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context);
};

/// Output i = 1 + 20 log10(clamp(input i, floor, 1)) / range, pairwise: 1 at 1.0, 0 at or below −range dB.
class LinearToRangedLogAtomProcessor : public LayoutPortsProcessor {
public:
    /// The smallest decibel range used; smaller (and NaN) ranges use it.
    static constexpr double kMinimumRangeDecibels = 1e-3;

    /// Ports from `record`, "range_in_decibels" from its atom (60 without one); throws.
    explicit LinearToRangedLogAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// As above with `rangeDecibels`.
    LinearToRangedLogAtomProcessor(const engine::ProcessorConstructionRecord& record, double rangeDecibels);
    /// The conversion routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context);

    float mFloor;
    float mScale;
};

/// The settings of an integer-to-audio processor.
struct IntToAudioSettings {
    double mMultiplier = 1.0; ///< "multiplier"
    double mOffset = 0.0;     ///< "offset"
    bool mSmoothing = true;   ///< "smoothing"
};

/// Output 0 = (last value of input 0) × multiplier + offset, gliding to a new value when smoothing.
class IntToAudioAtomProcessor : public LayoutPortsProcessor {
public:
    /// Argument key of the offset (a double).
    static constexpr int32 kOffsetKey = 0;
    /// Argument key of the multiplier (a double).
    static constexpr int32 kMultiplierKey = 1;
    /// Argument key of the smoothing flag (a bool).
    static constexpr int32 kSmoothingKey = 2;

    /// Ports from `record` (input 0 events, output 0 mono audio), the settings from its atom; throws.
    explicit IntToAudioAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// As above with `settings`.
    IntToAudioAtomProcessor(const engine::ProcessorConstructionRecord& record, const IntToAudioSettings& settings);
    /// Keys 0, 1 and 2; other keys are ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The conversion routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context);

    float mMultiplier;
    float mOffset;
    bool mSmoothing;
    bool mFirstBlock = true;
    int32 mLastValue = 0;
    engine::ParameterRamp mRamp;
    double mRampRate = 0.0;
};

/// Bool events (value ≠ 0) from the int events of input 0, with their times.
class IntToBoolAtomProcessor : public LayoutPortsProcessor {
public:
    /// Ports from `record` (input 0 and output 0 event ports); throws.
    explicit IntToBoolAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// The conversion routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context);

    bool mFirstBlock = true;
};

} // namespace vnl::common_atoms
