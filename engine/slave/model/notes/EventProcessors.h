#pragma once

// The processors of the event atoms: a clock of ticks, a filter of decimal events by a comparison, a repeater, a
// gate detector that turns a level into open and close events, and a held impulse that holds event values as
// audio.
//
// Aims
// - Every routine walks the block frame by frame, reads its settings once per block (first values) and writes into
//   event buffers sized on the model thread: nothing allocates, a full buffer drops the rest of the block.
//
// Notes
// - Counts derived from seconds (periods, hold times, repeats) are converted with saturation, so a huge or
//   not-a-number setting gives a bounded count instead of an undefined conversion.
// - The clock emits at most one tick per frame in every mode: a synchronised clock with a tiny interval would
//   otherwise write thousands of ticks into one frame and past a buffer's 16-bit count.

#include "engine/slave/model/atoms/AtomProcessorSupport.h"

namespace vnl::common_atoms {

/// The ordinals of the enumeration "comparison", 0 "equal" to 9 "not_less_than_or_equal".
namespace comparison {
inline constexpr int32 kEqual = 0;
inline constexpr int32 kGreaterThan = 1;
inline constexpr int32 kLessThan = 2;
inline constexpr int32 kGreaterThanOrEqual = 3;
inline constexpr int32 kLessThanOrEqual = 4;
inline constexpr int32 kNotEqual = 5;
inline constexpr int32 kNotGreaterThan = 6;
inline constexpr int32 kNotLessThan = 7;
inline constexpr int32 kNotGreaterThanOrEqual = 8;
inline constexpr int32 kNotLessThanOrEqual = 9;
} // namespace comparison

/// True when `value` passes `comparison` against `reference`; false for an ordinal outside 0..9.
bool comparisonPasses(int32 comparison, double value, double reference) noexcept;

/// `value` truncated to int32, saturating at the int32 range; 0 for not-a-number.
int32 saturatedInt(double value) noexcept;

/// "clock_atom": ticks at a rate in hertz, or synchronised to the transport at an interval in whole notes.
/// Inputs: 0 rate (audio, first value), 1 sync switch (bool events), 2 and 3 unused; output 0 time-only events.
class ClockAtomProcessor final : public LayoutPortsProcessor {
public:
    /// Ports from `record`; throws std::invalid_argument when input 0 is not audio or output 0 not events.
    explicit ClockAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// The clock routine.
    engine::ProcessCallback getProcessCallback() override;
    /// True for every input but the rate.
    bool isInputOptional(uint32 index) const override { return index != 0; }
    /// The phase (test access).
    double phase() const noexcept { return mPhase; }

private:
    void process(engine::ProcessContext& context) noexcept;

    double mPhase = 0.0;
    int64 mLastTick = -1;
};

/// "decimal_event_filter_atom": forwards the float events (or note triggers as 1.0 / 0.0) that pass a comparison.
class DecimalEventFilterAtomProcessor final : public LayoutPortsProcessor {
public:
    /// Argument key of "comparison" (an enum ordinal).
    static constexpr int32 kComparisonKey = 0x4000034A;
    /// Argument key of "comparison_value" (a double).
    static constexpr int32 kComparisonValueKey = 0x4000034B;

    /// Ports from `record`; the comparison and its value from the record's atom ("greater_than", 0.5 without one).
    /// Throws std::invalid_argument when input 0 or output 0 is no event port.
    explicit DecimalEventFilterAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// The two keys above; other keys are ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The filter routine.
    engine::ProcessCallback getProcessCallback() override;

    /// The comparison ordinal.
    int32 comparison() const noexcept { return mComparison; }
    /// The comparison value.
    double comparisonValue() const noexcept { return mComparisonValue; }

private:
    void process(engine::ProcessContext& context) noexcept;

    int32 mComparison = comparison::kGreaterThan;
    double mComparisonValue = 0.5;
};

/// "event_repeater_atom": re-emits each event every interval for a duration. Inputs: 0 events of 8 bytes, 1
/// interval and 2 duration in seconds (first values); output 0 events of the same layout.
class EventRepeaterAtomProcessor final : public LayoutPortsProcessor {
public:
    /// Ports from `record`; throws std::invalid_argument for a layout that does not fit.
    explicit EventRepeaterAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// No repeats left, value 0.
    void deactivate() override;
    /// The repeater routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context) noexcept;

    int32 mRemaining = 0;
    int32 mCountdown = 0;
    int32 mValue = 0;
};

/// "gate_detector_atom": opens above a threshold, closes after a hold time below another. Inputs: 0 signal, 1 open
/// threshold, 2 close threshold, 3 hold seconds (audio); output 0 bool events, starting with false.
class GateDetectorAtomProcessor final : public LayoutPortsProcessor {
public:
    /// Ports from `record` and the initial false event; throws std::invalid_argument for a layout that does not
    /// fit.
    explicit GateDetectorAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// The detector routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context) noexcept;

    bool mOpen = false;
    int32 mCountdown = 0;
};

/// "held_impulse_atom": holds each event's value on a one-channel audio output for the hold time. Inputs: 0 events
/// of 8 bytes, 1 hold seconds (first value); output 0 audio.
class HeldImpulseAtomProcessor final : public LayoutPortsProcessor {
public:
    /// Ports from `record`; throws std::invalid_argument for a layout that does not fit.
    explicit HeldImpulseAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// The hold routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context) noexcept;

    int32 mRemaining = 0;
    float mValue = 0.0f;
};

} // namespace vnl::common_atoms
