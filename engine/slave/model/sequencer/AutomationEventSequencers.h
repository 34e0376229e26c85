#pragma once

// The automation event sequencers: one per value type, each playing the points of an automation event timeline as
// value records for a parameter's automation chain.
//
// Aims
// - Booleans, enumerations and time signatures change in steps: one record per point reached, the value that holds
//   at a start, and at a stop the value with "automated" false once no later point exists (the parameter returns to
//   its own value).
// - Decimal values follow the curve between two points as a chain of linear ramps of at most 1/8 beat whose ends
//   lie on the curve; a point reached inside a ramp restarts the chain with a jump to its value.
//
// Notes
// - These sequencers never hold playing events: a request to end or update one is an illegal state.
// - A point of another kind than the sequencer's (a timeline of the wrong kind) is skipped.

#include "engine/core/core/ProcessorCreator.h"
#include "engine/slave/model/sequencer/EventSequencerProcessor.h"

namespace vnl::core {

/// What the automation instances share: no playing events, commands 0, 1 and 8.
template <typename P, typename E> class alignas(64) AutomationEventSequencerProcessor
    : public EventSequencerProcessorImpl<P, E> {
public:
    using EventSequencerProcessorImpl<P, E>::EventSequencerProcessorImpl;

    bool isClipAutomation() const noexcept { return this->mIsClipAutomation; }

    // Hooks of the template.
    void endPlayingEvents(EventTime, const int32*, int32) { illegalPlayingEvent(); }
    void updatePlayingEvent(PlayingEvent&) { illegalPlayingEvent(); }
    void playSpan(EventTime from, EventTime to) { this->playRange(from, to); }
    bool acceptsEvaluate() const noexcept { return true; }

private:
    [[noreturn]] static void illegalPlayingEvent() {
        base::core::abortWithMessage("Illegal state: Shouldn't come here as we only send instantanious events",
                                     kAutomationSequencerLocation, 126);
    }
};

/// The step instances: T is the value, Traits reads it from an event node.
template <typename P, typename T> class alignas(64) StepAutomationEventSequencerProcessor
    : public AutomationEventSequencerProcessor<P, engine::AutomationEvent<T>> {
    using Base = AutomationEventSequencerProcessor<P, engine::AutomationEvent<T>>;

public:
    using Base::Base;

    void emitEventValue(EventTime time, const EventNode& event) { emit(time, event, true); }
    void emitInitialValue(EventTime time, bool) {
        this->emitHeldValue(time, [this](EventTime t, const EventNode& e) { emit(t, e, true); });
    }
    void emitStopValue(EventTime time) {
        EventNode* current = this->mCursor.current();
        if (this->mCursor.valid() && current->start() < this->mPosition)
            emit(time, *current, this->mCursor.hasNext());
    }

private:
    void emit(EventTime time, const EventNode& event, bool automated) {
        T value{};
        if (!P::valueOf(event, value))
            return;
        this->push(engine::AutomationEvent<T>{time, value, automated});
    }
};

/// Boolean automation (code 19).
class alignas(64) BoolAutomationEventSequencerProcessor final
    : public StepAutomationEventSequencerProcessor<BoolAutomationEventSequencerProcessor, bool> {
public:
    BoolAutomationEventSequencerProcessor() : StepAutomationEventSequencerProcessor(engine::kBoolAutomationEventCode) {}
    explicit BoolAutomationEventSequencerProcessor(const engine::ProcessorConstructionRecord&)
        : BoolAutomationEventSequencerProcessor() {}
    static bool valueOf(const EventNode& event, bool& value) noexcept;
};

/// Enumeration and integer automation (code 18): an integer's value or an indexed point's item index.
class alignas(64) EnumAutomationEventSequencerProcessor final
    : public StepAutomationEventSequencerProcessor<EnumAutomationEventSequencerProcessor, int32> {
public:
    EnumAutomationEventSequencerProcessor() : StepAutomationEventSequencerProcessor(engine::kIntAutomationEventCode) {}
    explicit EnumAutomationEventSequencerProcessor(const engine::ProcessorConstructionRecord&)
        : EnumAutomationEventSequencerProcessor() {}
    static bool valueOf(const EventNode& event, int32& value) noexcept;
};

/// Time-signature automation (code 20).
class alignas(64) TimeSignatureAutomationEventSequencerProcessor final
    : public StepAutomationEventSequencerProcessor<TimeSignatureAutomationEventSequencerProcessor, TimeSignature> {
public:
    TimeSignatureAutomationEventSequencerProcessor()
        : StepAutomationEventSequencerProcessor(engine::kTimeSignatureAutomationEventCode) {}
    explicit TimeSignatureAutomationEventSequencerProcessor(const engine::ProcessorConstructionRecord&)
        : TimeSignatureAutomationEventSequencerProcessor() {}
    static bool valueOf(const EventNode& event, TimeSignature& value) noexcept;
};

/// Decimal automation (code 17): ramps along the curve between points.
class alignas(64) FloatAutomationEventSequencerProcessor final
    : public AutomationEventSequencerProcessor<FloatAutomationEventSequencerProcessor,
                                               engine::InterpolatedAutomationEvent<float>> {
public:
    using Record = engine::InterpolatedAutomationEvent<float>;
    /// The longest ramp: 1/8 beat.
    static constexpr BeatTime kMaxRamp = 0x20000000;

    FloatAutomationEventSequencerProcessor()
        : AutomationEventSequencerProcessor(engine::kFloatAutomationEventCode) {}
    explicit FloatAutomationEventSequencerProcessor(const engine::ProcessorConstructionRecord&)
        : FloatAutomationEventSequencerProcessor() {}

    /// A stop sends `value` instead of the timeline's, and evaluate commands are ignored (MIDI parameters).
    void setResetOnStop(bool reset, float value) noexcept {
        mResetOnStop = reset;
        mResetValue = value;
    }
    bool resetOnStop() const noexcept { return mResetOnStop; }
    /// Frames left of the last ramp sent; -1 when none.
    int32 rampRemaining() const noexcept { return mRampRemaining; }

    // Hooks of the template.
    void emitEventValue(EventTime time, const EventNode& event);
    void emitInitialValue(EventTime time, bool atStart);
    void emitStopValue(EventTime time);
    void playSpan(EventTime from, EventTime to);
    bool acceptsEvaluate() const noexcept { return !mResetOnStop; }

    /// The float instance's value emission: a jump to the curve at `x`, then a ramp toward the next point.
    void emitRamp(EventTime time, const DecimalValueEventNode& point, const DecimalValueEventNode* next, double x,
                  bool continuing);

private:
    static const DecimalValueEventNode* decimal(const EventNode* event) noexcept {
        return event != nullptr && event->kind() == EventKind::kDecimal ? static_cast<const DecimalValueEventNode*>(event)
                                                                        : nullptr;
    }
    /// Progress of the position between `current` and `next` (1 when they do not advance).
    double progress(const EventNode& current, const EventNode& next) const noexcept;
    void emitPlain(EventTime time, float value, bool automated, int32 ramp = 0);
    void reRamp(EventTime time);
    /// Frames from `time` until the position has moved on by `d`: from the span table inside the block, at the
    /// block's last tempo past it.
    int32 framesToReach(EventTime time, BeatTime d) const noexcept;
    /// At a block start: resizes the ramp still running when its end falls inside this block (or would fall too
    /// early), so that it ends at the frame whose position reaches its end.
    void correctRamp();

    bool mResetOnStop = false;
    float mResetValue = 0.0f;
    int32 mRampRemaining = -1;
    /// Set when a ramp was sent inside the range being played, with its time.
    bool mRampSentInRange = false;
    EventTime mRampSentTime = 0;
    /// The position at which the last ramp sent ends, and its value there.
    BeatTime mRampEnd = 0;
    float mRampValue = 0.0f;
};

} // namespace vnl::core
