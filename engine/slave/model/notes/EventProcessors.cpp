/*
 * Block routines that turn events and control signals into ticks, filtered or repeated events,
 * gates and held audio. Control inputs are read once a block, at frame 0, and event times count
 * 256 units to a frame, so frame i is written as i * 256. Phases, countdowns and gate states live
 * in members, which lets a hold or a repeat run on into the next block. The constructors check the
 * port types first, as the routines use their ports without further tests.
 */
#include "engine/slave/model/notes/EventProcessors.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/slave/model/notes/NoteTriggerEvent.h"
#include "schema/vantel_common_atoms/DecimalEventFilterAtomBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vnl::common_atoms {

namespace {

/// The value of `input` at its first frame, channel 0.
float firstValue(const engine::AudioInport& input) noexcept {
    return input.buffer()->sample(0, 0);
}

/// The 4 bytes after the time of the 8-byte event in `slot`.
int32 rawValue(const void* slot) noexcept {
    // Copies the bits without converting them, so an int and a float payload both survive. The
    // repeater passes them on as they are, and the held impulse turns them back into a float.
    int32 value = 0;
    std::memcpy(&value, static_cast<const char*>(slot) + sizeof(engine::EventTime), sizeof(value));
    return value;
}

/// Checks the codes every event-to-event processor here needs.
void checkEventPorts(const engine::ProcessorConstructionRecord& record, const char* name) {
    checkEventCode(record.mLayouts.mInputs, 0, name);
    checkEventCode(record.mLayouts.mOutputs, 0, name);
}

/// Checks that inputs `first` to `last` are audio.
void checkAudioInputs(const engine::ProcessorConstructionRecord& record, int64 first, int64 last, const char* name) {
    for (int64 i = first; i <= last; ++i) {
        checkedAudioChannels(record.mLayouts.mInputs, i, name);
    }
}

} // namespace

// Tests v against r; a negated ordinal shares the case of its opposite, such as kNotLessThan with
// kGreaterThanOrEqual. The form of each test decides what NaN does: with v = NaN and r = 1, equal,
// less than and less than or equal pass, while greater than, greater than or equal and not equal
// do not. Writing !(v >= r) as v < r would change that.
bool comparisonPasses(int32 ordinal, double v, double r) noexcept {
    switch (ordinal) {
    case comparison::kEqual:
        return v == r || std::isnan(v) || std::isnan(r);
    case comparison::kGreaterThan:
    case comparison::kNotLessThanOrEqual:
        return v > r;
    case comparison::kLessThan:
    case comparison::kNotGreaterThanOrEqual:
        return !(v >= r);
    case comparison::kGreaterThanOrEqual:
    case comparison::kNotLessThan:
        return v >= r;
    case comparison::kLessThanOrEqual:
    case comparison::kNotGreaterThan:
        return !(v > r);
    case comparison::kNotEqual:
        return v < r || v > r;
    default:
        return false;
    }
}

// Cuts towards zero, so 2.9 gives 2 and -0.5 gives 0. NaN and values beyond the int32 range are
// caught first because casting them is undefined behaviour in C++.
int32 saturatedInt(double value) noexcept {
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= 2147483647.0) {
        return std::numeric_limits<int32>::max();
    }
    if (value <= -2147483648.0) {
        return std::numeric_limits<int32>::min();
    }
    return static_cast<int32>(value);
}

// ---- Clock

ClockAtomProcessor::ClockAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record) {
    checkAudioInputs(record, 0, 0, "ClockAtomProcessor");
    checkEventCode(record.mLayouts.mInputs, 1, "ClockAtomProcessor");
    checkEventCode(record.mLayouts.mOutputs, 0, "ClockAtomProcessor");
}

engine::ProcessCallback ClockAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&ClockAtomProcessor::process>(this);
}

void ClockAtomProcessor::process(engine::ProcessContext& context) noexcept {
    engine::EventOutport& ticks = eventOutput(0);
    ticks.clear();
    const int32 frames = context.mFrames;
    const double rate = firstValue(audioInput(0));
    const engine::EventInport& syncInput = eventInput(1);
    bool sync = false;
    if (syncInput.isConnected()) {
        // The last event on the sync input decides the mode for the whole block; without one the
        // clock runs free.
        const void* last = syncInput.lastEvent();
        if (last != nullptr) {
            engine::BoolEvent event;
            std::memcpy(&event, last, sizeof(event));
            sync = event.mValue;
        }
        // A change on the sync input starts the cycle again from phase 0.
        if (syncInput.hasChangeInBlock()) {
            mPhase = 0.0;
        }
    }
    const double sampleRate = context.mSampleRate;
    if (sampleRate <= 0.0) {
        return;
    }
    if (!sync) {
        // Running free, the rate is in ticks per second: 2 at 48000 Hz gives a step of 1/24000 a
        // frame.
        const double step = std::min(rate / sampleRate, 1.0);
        for (int32 i = 0; i < frames; ++i) {
            if (mPhase > 1.0) { // at most one tick a frame: the step is at most 1
                ticks.pushEvent(engine::Event{i * 256});
                mPhase -= 1.0;
            }
            mPhase += step;
        }
        return;
    }
    if (!(rate > 0.0)) {
        return; // a synchronised clock without a positive interval never ticks
    }
    if (!context.mAdvancing) {
        const double tempo = context.mTempo != nullptr ? *context.mTempo : 0.0;
        // Synchronised, the rate is the interval in units of 4 beats. At tempo 120 such a unit
        // lasts 240 / 120 = 2 s, so a rate of 0.25 at 48000 Hz gives a step of 1/24000, or two
        // ticks a second. Without a tempo the step is 0.
        const double step = (1.0 / sampleRate) / rate * tempo / 240.0;
        for (int32 i = 0; i < frames; ++i) {
            mPhase += step;
            if (mPhase > 1.0) {
                // One tick for the frame, however many whole cycles it crossed.
                ticks.pushEvent(engine::Event{i * 256});
                // Brings the phase back to at most 1: 3.4 loses ceil(2.4) = 3 and becomes 0.4.
                mPhase -= std::ceil(mPhase - 1.0);
            }
        }
        return;
    }
    for (int32 i = 0; i < frames; ++i) {
        // The position is in beats with 32 fractional bits. Beat 3 at a rate of 0.25 gives the
        // index 3 / 4 / 0.25 = 3.
        const double beats = static_cast<double>(context.positionAtFrame(i)) * 0x1p-32;
        const double index = std::trunc(beats / 4.0 / rate);
        // The limits lie just inside the int64 range, since casting a double outside it is
        // undefined.
        const int64 tick = index >= 9.2e18 ? std::numeric_limits<int64>::max()
                           : index <= -9.2e18 ? std::numeric_limits<int64>::min()
                                              : static_cast<int64>(index);
        // While the transport advances, ticks follow the position and not the phase. Any change of
        // index ticks once, whether the position moved on, jumped back or skipped several
        // intervals.
        if (tick != mLastTick) {
            mLastTick = tick;
            ticks.pushEvent(engine::Event{i * 256});
        }
    }
}

// ---- Decimal event filter

DecimalEventFilterAtomProcessor::DecimalEventFilterAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record) {
    checkEventPorts(record, "DecimalEventFilterAtomProcessor");
    // Starting values come from the atom, because its setters send only later changes.
    if (const auto* atom = atomOf<DecimalEventFilterAtomBase>(record)) {
        if (atom->getComparison() != nullptr) {
            mComparison = atom->getComparison()->getOrdinal();
        }
        mComparisonValue = atom->getComparisonValue();
    }
}

void DecimalEventFilterAtomProcessor::setArguments(int32 key, engine::Arguments* arguments) {
    if (arguments == nullptr || arguments->count() == 0) {
        return;
    }
    // The keys match those sent by DecimalEventFilterAtom's setters; other keys are ignored.
    if (key == kComparisonKey) {
        mComparison = static_cast<int32>(arguments->int64At(0));
    } else if (key == kComparisonValueKey) {
        mComparisonValue = arguments->doubleAt(0);
    }
}

engine::ProcessCallback DecimalEventFilterAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&DecimalEventFilterAtomProcessor::process>(this);
}

void DecimalEventFilterAtomProcessor::process(engine::ProcessContext&) noexcept {
    engine::EventOutport& output = eventOutput(0);
    output.clear();
    if (mComparison < comparison::kEqual || mComparison > comparison::kNotLessThanOrEqual) {
        return; // not an ordinal of the enumeration: nothing passes
    }
    const engine::EventInport& input = eventInput(0);
    const engine::EventBufferBase* events = input.buffer();
    // Note triggers (9 bytes) sit in 16-byte slots, float events in 8-byte ones.
    const bool triggers = events->eventSize() > sizeof(engine::FloatEvent);
    for (uint32 i = 0; i < events->count(); ++i) {
        engine::FloatEvent event;
        // A trigger is compared as 1 for a start and 0 otherwise, so "greater than 0.5" lets only
        // starts through, and it leaves as a float event.
        if (triggers) {
            NoteTriggerEvent trigger;
            std::memcpy(&trigger, events->slot(i), sizeof(trigger));
            event = engine::FloatEvent{trigger.mTime, trigger.mStart != 0 ? 1.0f : 0.0f};
        } else {
            std::memcpy(&event, events->slot(i), sizeof(event));
        }
        // A refused push ends the block's work, and the remaining events are dropped.
        if (comparisonPasses(mComparison, event.mValue, mComparisonValue) && !output.pushEvent(event)) {
            return;
        }
    }
}

// ---- Event repeater

EventRepeaterAtomProcessor::EventRepeaterAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record) {
    checkEventPorts(record, "EventRepeaterAtomProcessor");
    checkAudioInputs(record, 1, 2, "EventRepeaterAtomProcessor");
}

void EventRepeaterAtomProcessor::deactivate() {
    LayoutPortsProcessor::deactivate();
    // Without this, repeats still due from before would go on after reactivation. The countdown
    // can stay, as a new event sets it before it is needed.
    mRemaining = 0;
    mValue = 0;
}

engine::ProcessCallback EventRepeaterAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&EventRepeaterAtomProcessor::process>(this);
}

void EventRepeaterAtomProcessor::process(engine::ProcessContext& context) noexcept {
    engine::EventOutport& output = eventOutput(0);
    output.clear();
    const engine::EventBufferBase* events = eventInput(0).buffer();
    const double rate = context.mSampleRate;
    const float period = static_cast<float>(firstValue(audioInput(1)) * rate);
    const float duration = static_cast<float>(firstValue(audioInput(2)) * rate);
    int32 frames = saturatedInt(period);
    // A period under one frame repeats on every frame.
    if (frames <= 0) {
        frames = 1;
    }
    uint32 next = 0;
    for (int32 i = 0; i < context.mFrames; ++i) {
        // Takes at most one event a frame: of two events at time 0, the second is handled at frame
        // 1.
        if (next < events->count() && events->timeAt(next) <= i * 256) {
            const void* slot = events->slot(next++);
            mValue = rawValue(slot);
            output.buffer()->pushBytes(slot, sizeof(engine::IntEvent));
            mCountdown = frames;
            // The event just passed on counts as the first. A duration of 1 s with a period of
            // 0.25 s gives 4 - 1 = 3 repeats. A period that is zero, negative or NaN gives none,
            // and a new event replaces the repeats still due.
            mRemaining = period > 0.0f ? saturatedInt(static_cast<double>(duration / period)) - 1 : 0;
        }
        if (mRemaining > 0 && mCountdown == 0) {
            output.pushEvent(engine::IntEvent{i * 256, mValue});
            --mRemaining;
            mCountdown = frames;
        }
        // Counting starts on the event's own frame: with a period of 3 frames, an event at frame 0
        // leaves 2, 1, 0 after frames 0, 1 and 2, and the repeat goes out at frame 3.
        if (mCountdown > 0) {
            --mCountdown;
        }
    }
}

// ---- Gate detector

GateDetectorAtomProcessor::GateDetectorAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record) {
    checkAudioInputs(record, 0, 3, "GateDetectorAtomProcessor");
    checkEventCode(record.mLayouts.mOutputs, 0, "GateDetectorAtomProcessor");
    // Starts the output with a closed gate, so it holds a state before the first block.
    eventOutput(0).buffer()->pushBoolEvent(0, false);
}

engine::ProcessCallback GateDetectorAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&GateDetectorAtomProcessor::process>(this);
}

void GateDetectorAtomProcessor::process(engine::ProcessContext& context) noexcept {
    engine::EventOutport& output = eventOutput(0);
    // Keeps the latest gate state on the output, where the other processors here clear theirs.
    output.keepLastEvent();
    const engine::AudioBuffer& signal = *audioInput(0).buffer();
    const float open = firstValue(audioInput(1));
    const float close = firstValue(audioInput(2));
    // A negative hold closes at the first frame below the threshold, as a hold of 0 does.
    const int32 hold = std::max(saturatedInt(firstValue(audioInput(3)) * context.mSampleRate), 0);
    for (int32 i = 0; i < context.mFrames; ++i) {
        const float level = std::fabs(signal.sample(i, 0));
        if (!mOpen) {
            if (level > open) {
                mCountdown = hold;
                output.buffer()->pushBoolEvent(i * 256, true);
                mOpen = true;
            }
        } else if (level > open) {
            // A level above the opening threshold restarts the hold. One between the two
            // thresholds neither restarts nor shortens it.
            mCountdown = hold;
        } else if (level < close) {
            // Only frames below the closing threshold count, and they need not be consecutive. A
            // hold of 3 closes at the third of them; 0 and 1 both close at the first.
            --mCountdown;
            if (mCountdown <= 0) {
                output.buffer()->pushBoolEvent(i * 256, false);
                mOpen = false;
            }
        }
    }
}

// ---- Held impulse

HeldImpulseAtomProcessor::HeldImpulseAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record) {
    checkEventCode(record.mLayouts.mInputs, 0, "HeldImpulseAtomProcessor");
    checkAudioInputs(record, 1, 1, "HeldImpulseAtomProcessor");
    checkedAudioChannels(record.mLayouts.mOutputs, 0, "HeldImpulseAtomProcessor");
}

engine::ProcessCallback HeldImpulseAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&HeldImpulseAtomProcessor::process>(this);
}

void HeldImpulseAtomProcessor::process(engine::ProcessContext& context) noexcept {
    engine::AudioBuffer& output = audioOutput(0);
    const engine::EventBufferBase* events = eventInput(0).buffer();
    // With no event and nothing held, the block is marked as constant silence and the frame loop
    // is skipped.
    if (events->isEmpty() && mRemaining <= 0) {
        writeConstant(output, 0.0f);
        return;
    }
    const int32 hold = saturatedInt(firstValue(audioInput(1)) * context.mSampleRate);
    // An earlier silent block may have left the buffer marked constant, which would hide the
    // values written per frame.
    output.setConstant(false);
    const int32 channels = output.channels();
    float* samples = output.samples();
    uint32 next = 0;
    for (int32 j = 0; j < context.mFrames; ++j) {
        if (next < events->count() && events->timeAt(next) <= j * 256) {
            const int32 bits = rawValue(events->slot(next++));
            std::memcpy(&mValue, &bits, sizeof(mValue));
            // A new event restarts the hold with its own value, even during an earlier one.
            mRemaining = hold;
        }
        // With a hold of 3 frames, an event at frame 5 sounds on frames 5, 6 and 7. A hold of 0 or
        // less gives silence.
        const float value = mRemaining > 0 ? mValue : 0.0f;
        for (int32 c = 0; c < channels; ++c) {
            samples[j * channels + c] = value;
        }
        // The count runs on below zero within a block; stopping at the smallest int32 avoids
        // signed overflow.
        if (mRemaining > std::numeric_limits<int32>::min()) {
            --mRemaining;
        }
    }
}

} // namespace vnl::common_atoms
