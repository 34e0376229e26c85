#pragma once

// The processors of the event atoms of the filter module: a wrapping integer counter, an integer event source, a
// converter of note triggers to a velocity gain, and a tempo-locked step sequencer.
//
// Notes
// - The counter wraps into 0..15 from either side (adding -1 at 0 gives 15), so its value always names a step.
// - The step sequencer keeps its clock in beats, 32.32 fixed point. A step count or a rate of 0 or less stops it
//   (no steps, the last one held) instead of dividing by zero; step lengths are bounded so no sum overflows.

#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/slave/model/atoms/AtomProcessorSupport.h"

namespace vnl::common_atoms {

/// "int_counter_atom": input 0 sets the count, input 1 adds to it (int events); output 0 the count after each.
class IntCounterProcessor final : public LayoutPortsProcessor {
public:
    /// The fixed range.
    static constexpr int32 kMinimum = 0;
    static constexpr int32 kMaximum = 15;

    /// Ports from `record`; throws std::invalid_argument unless both inputs and output 0 are event ports.
    explicit IntCounterProcessor(const engine::ProcessorConstructionRecord& record);
    /// The counter routine.
    engine::ProcessCallback getProcessCallback() override;
    /// Inputs that are not connected add nothing.
    bool isInputOptional(uint32) const override { return true; }
    /// The count.
    int32 value() const noexcept { return mValue; }

private:
    void process(engine::ProcessContext& context) noexcept;

    int32 mValue = 0;
};

/// "int_event_atom": one int event carrying "event_value" at the time of every input event.
class IntEventProcessor final : public LayoutPortsProcessor {
public:
    /// Argument key of the event value.
    static constexpr int32 kEventValueKey = 0;

    /// Ports from `record`; the value from the record's atom (0 without one). Throws std::invalid_argument unless
    /// input 0 and output 0 are event ports.
    explicit IntEventProcessor(const engine::ProcessorConstructionRecord& record);
    /// Key 0 sets the value; other keys are ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The routine.
    engine::ProcessCallback getProcessCallback() override;
    /// The value the events carry.
    int32 eventValue() const noexcept { return mEventValue; }

private:
    void process(engine::ProcessContext& context) noexcept;

    int32 mEventValue = 0;
};

/// "note_event_to_decimal_event_atom": for each note start, output 0 gets the velocity's gain over a range in
/// decibels (input 1, audio) and output 1 gets 1.0, both at the trigger's time.
class NoteEventToDecimalEventAtomProcessor final : public LayoutPortsProcessor {
public:
    /// Ports from `record`; throws std::invalid_argument for a layout that does not fit.
    explicit NoteEventToDecimalEventAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// The routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context) noexcept;
};

/// "step_sequencer_atom": counts steps 0..count-1 at a rate in steps per beat, free-running or locked to the beat
/// grid with groove. Inputs: 0 rate (audio), 1 lock (bool), 2 groove (bool), 3 step count (int), 4 reset
/// (events, optional); output 0 the step (int events, starting with 0).
class StepSequencerAtomProcessor final : public engine::FixedPortsProcessor<StepSequencerAtomProcessor> {
public:
    /// Argument key of the alignment delay in frames.
    static constexpr int32 kAlignmentDelayKey = 0;
    /// The fastest rate in steps per beat.
    static constexpr double kMaxRate = 100.0;

    /// The ports; the alignment delay from the record's atom (0 without one). Throws std::bad_alloc.
    explicit StepSequencerAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// The ports in order.
    auto inports() { return std::tie(mRate, mLock, mGroove, mStepCount, mReset); }
    /// The step output.
    auto outports() { return std::tie(mStep); }
    /// True for the reset input only.
    bool isInputOptional(uint32 index) const override { return index == 4; }
    /// Key 0 sets the alignment delay; other keys are ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The sequencer routine.
    engine::ProcessCallback getProcessCallback() override;

    /// The current step.
    int32 currentStep() const noexcept { return mCurrentStep; }
    /// The alignment delay in frames.
    int32 alignmentDelay() const noexcept { return mAlignmentDelay; }

private:
    void process(engine::ProcessContext& context) noexcept;
    void advance(const engine::ProcessContext& context, int32 from, int32 to) noexcept;
    void fireStep(const engine::ProcessContext& context, int32 frame) noexcept;
    void setStep(int32 step, engine::EventTime time) noexcept;
    void computeNextStepLength(const engine::ProcessContext& context, int32 frame) noexcept;
    void resynchronise(const engine::ProcessContext& context, int32 frame) noexcept;
    /// Input 0 at `frame`, at most kMaxRate; 0 for not-a-number.
    double rateAt(int32 frame) const noexcept;
    /// One step at `rate` (> 0) in 32.32 beats, bounded.
    static int64 stepLength(double rate) noexcept;
    /// The groove displacement of a 32.32 beat position.
    static int64 grooveShift(const engine::ProcessContext& context, int64 position) noexcept;

    engine::AudioInport mRate;
    engine::DiscreteParameterInport mLock;
    engine::DiscreteParameterInport mGroove;
    engine::DiscreteParameterInport mStepCount;
    engine::EventInport mReset;
    engine::DiscreteParameterOutport mStep;

    int32 mCurrentStep = 0;
    int32 mStepCountValue = 1;
    int32 mAlignmentDelay = 0;
    int64 mCountdown = 0;
    int64 mGrooveOffset = 0;
};

} // namespace vnl::common_atoms
