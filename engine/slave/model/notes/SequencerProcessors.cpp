/*
 * Turns incoming events into integers or gains at the same times, and makes step numbers from the
 * musical clock. The step sequencer is a countdown in fixed-point beats: process() cuts the block
 * where the transport starts or stops or a reset arrives, advance() takes each part's beats off
 * mCountdown, and when that runs out fireStep() moves to the next step and computeNextStepLength()
 * refills it. When the transport starts, resynchronise() derives the countdown, the groove offset
 * and the current step from the song position; these three describe one moment and have to be
 * changed together.
 */
#include "engine/slave/model/notes/SequencerProcessors.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/slave/model/notes/NoteTriggerEvent.h"
#include "engine/slave/model/notes/TransportHistory.h"
#include "schema/vantel_common_atoms/IntEventAtomBase.h"
#include "schema/vantel_common_atoms/StepSequencerAtomBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace vnl::common_atoms {

namespace {

// One beat in the positions, countdowns and step lengths below.
constexpr double kFixedOne = 4294967296.0; // 2^32
/// The longest step: far below the int64 range, so sums of a few never overflow.
constexpr int64 kMaxStepLength = int64{1} << 60;
/// The countdown of a stopped sequencer: no step fires.
constexpr int64 kStalled = std::numeric_limits<int64>::max() / 4;

/// `x` rounded towards zero and bounded to ±kMaxStepLength.
int64 boundedFixed(double x) noexcept {
    // Not-a-number would pass std::clamp unchanged and has no defined int64 value; infinities are
    // brought to the bound.
    if (std::isnan(x)) {
        return 0;
    }
    const double limit = static_cast<double>(kMaxStepLength);
    return static_cast<int64>(std::clamp(x, -limit, limit));
}

/// The bool value of an event slot.
bool boolValue(const void* slot) noexcept {
    engine::BoolEvent event;
    std::memcpy(&event, slot, sizeof(event));
    return event.mValue;
}

/// The bool of `input`'s last event, `fallback` when it has none or is not connected.
bool lastBool(const engine::EventInport& input, bool fallback) noexcept {
    if (!input.isConnected()) {
        return fallback;
    }
    const void* last = input.lastEvent();
    return last != nullptr ? boolValue(last) : fallback;
}

/// `value` wrapped into minimum..maximum.
int32 wrapInto(int64 value, int32 minimum, int32 maximum) noexcept {
    // The width needs 64 bits, since the full int32 range holds 2^32 values. For 0..9 it is 10: 12
    // wraps to 2, and -1 leaves remainder -1, which is raised to 9.
    const int64 width = int64{maximum} - minimum + 1;
    int64 offset = (value - minimum) % width;
    if (offset < 0) {
        offset += width;
    }
    return static_cast<int32>(minimum + offset);
}

} // namespace

// ---- Integer counter

IntCounterProcessor::IntCounterProcessor(const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record) {
    checkEventCode(record.mLayouts.mInputs, 0, "IntCounterProcessor");
    checkEventCode(record.mLayouts.mInputs, 1, "IntCounterProcessor");
    checkEventCode(record.mLayouts.mOutputs, 0, "IntCounterProcessor");
}

engine::ProcessCallback IntCounterProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&IntCounterProcessor::process>(this);
}

void IntCounterProcessor::process(engine::ProcessContext&) noexcept {
    engine::EventOutport& output = eventOutput(0);
    output.clear();
    const engine::EventInport& setter = eventInput(0);
    const engine::EventInport& adder = eventInput(1);
    const uint32 setCount = setter.isConnected() ? setter.eventCount() : 0;
    const uint32 addCount = adder.isConnected() ? adder.eventCount() : 0;
    uint32 s = 0;
    uint32 a = 0;
    constexpr engine::EventTime kNever = std::numeric_limits<engine::EventTime>::max();
    // Merges both inputs in time order, so each output event carries the running value at its
    // moment.
    while (s < setCount || a < addCount) {
        const engine::EventTime setTime = s < setCount ? setter.eventAt(s) : kNever;
        const engine::EventTime addTime = a < addCount ? adder.eventAt(a) : kNever;
        engine::EventTime time;
        int64 value;
        // At equal times the addition goes first and the setter has the last word: with 5 stored,
        // adding 3 and setting 10 at one time outputs 8, then 10.
        if (a >= addCount || (s < setCount && setTime < addTime)) {
            time = setTime;
            value = intEventValue(setter.eventSlot(s++));
        } else {
            time = addTime;
            // Added in 64 bits, so a sum beyond int32 reaches wrapInto intact.
            value = int64{mValue} + intEventValue(adder.eventSlot(a++));
        }
        // The wrapped value is stored as well as sent, so the next addition, in this block or a
        // later one, starts from it.
        mValue = wrapInto(value, kMinimum, kMaximum);
        if (!output.pushEvent(engine::IntEvent{time, mValue})) {
            return;
        }
    }
}

// ---- Integer event

IntEventProcessor::IntEventProcessor(const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record) {
    checkEventCode(record.mLayouts.mInputs, 0, "IntEventProcessor");
    checkEventCode(record.mLayouts.mOutputs, 0, "IntEventProcessor");
    // The atom supplies the starting value; setArguments replaces it later.
    if (const auto* atom = atomOf<IntEventAtomBase>(record)) {
        mEventValue = atom->getEventValue();
    }
}

void IntEventProcessor::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == kEventValueKey && arguments != nullptr && arguments->count() > 0) {
        mEventValue = arguments->intAt(0);
    }
}

engine::ProcessCallback IntEventProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&IntEventProcessor::process>(this);
}

void IntEventProcessor::process(engine::ProcessContext&) noexcept {
    engine::EventOutport& output = eventOutput(0);
    output.clear();
    const engine::EventInport& input = eventInput(0);
    // Only the time of each incoming event is used; its content is ignored and mEventValue takes
    // its place.
    for (uint32 i = 0; i < input.eventCount(); ++i) {
        if (!output.pushEvent(engine::IntEvent{input.eventAt(i), mEventValue})) {
            return;
        }
    }
}

// ---- Note trigger to gain

NoteEventToDecimalEventAtomProcessor::NoteEventToDecimalEventAtomProcessor(
    const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record) {
    checkEventCode(record.mLayouts.mInputs, 0, "NoteEventToDecimalEventAtomProcessor");
    checkedAudioChannels(record.mLayouts.mInputs, 1, "NoteEventToDecimalEventAtomProcessor");
    checkEventCode(record.mLayouts.mOutputs, 0, "NoteEventToDecimalEventAtomProcessor");
    checkEventCode(record.mLayouts.mOutputs, 1, "NoteEventToDecimalEventAtomProcessor");
}

engine::ProcessCallback NoteEventToDecimalEventAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&NoteEventToDecimalEventAtomProcessor::process>(this);
}

void NoteEventToDecimalEventAtomProcessor::process(engine::ProcessContext& context) noexcept {
    engine::EventOutport& gains = eventOutput(0);
    engine::EventOutport& ones = eventOutput(1);
    // Both outputs are cleared before the size check, so an input of another kind leaves them
    // empty instead of repeating the last block's events.
    gains.clear();
    ones.clear();
    const engine::EventBufferBase* events = eventInput(0).buffer();
    if (events->eventSize() < sizeof(NoteTriggerEvent)) {
        return; // not a trigger stream
    }
    const engine::AudioBuffer& range = *audioInput(1).buffer();
    for (uint32 i = 0; i < events->count(); ++i) {
        NoteTriggerEvent trigger;
        // Copied out because the packed 9-byte event need not lie at an aligned address.
        std::memcpy(&trigger, events->slot(i), sizeof(trigger));
        if (trigger.mStart == 0) {
            continue;
        }
        // Times are frame × 256, so the shift gives the frame. The inner std::max keeps the upper
        // bound from falling below 0 in a block without frames, which std::clamp does not allow.
        const int32 frame = std::clamp(trigger.mTime >> 8, 0, std::max(context.mFrames - 1, 0));
        // Velocity 127 gives 0 dB and velocity 0 gives minus the range. With a range of 20,
        // velocity 64 is about -9.9 dB, a gain of about 0.32.
        const float x = (static_cast<float>(trigger.mVelocity) * (1.0f / 127.0f) - 1.0f) * range.sample(frame, 0);
        const auto gain = static_cast<float>(std::pow(10.0, static_cast<double>(x) * 0.05));
        if (!gains.pushEvent(engine::FloatEvent{trigger.mTime, gain}) ||
            !ones.pushEvent(engine::FloatEvent{trigger.mTime, 1.0f})) {
            return;
        }
    }
}

// ---- Step sequencer

StepSequencerAtomProcessor::StepSequencerAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : mRate(1), mStep(engine::kIntEventCode, 32) {
    // Step 0 is put in up front, so process() has an event to keep before any step has fired.
    mStep.pushEvent(engine::IntEvent{0, 0});
    if (const auto* atom = atomOf<StepSequencerAtomBase>(record)) {
        mAlignmentDelay = atom->getTransportTimeAlignmentDelay();
    }
}

void StepSequencerAtomProcessor::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == kAlignmentDelayKey && arguments != nullptr && arguments->count() > 0) {
        mAlignmentDelay = arguments->intAt(0);
    }
}

engine::ProcessCallback StepSequencerAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&StepSequencerAtomProcessor::process>(this);
}

double StepSequencerAtomProcessor::rateAt(int32 frame) const noexcept {
    const double rate = mRate.buffer()->sample(frame, 0);
    // Returning 0 for not-a-number sends it down the same path as a rate of 0, which holds the
    // step.
    return std::isnan(rate) ? 0.0 : std::min(rate, kMaxRate);
}

int64 StepSequencerAtomProcessor::stepLength(double rate) noexcept {
    // The rate is in steps per beat: 4 gives 2^30, a quarter of a beat. It must be above 0, which
    // the callers here test first.
    return boundedFixed(kFixedOne / rate);
}

int64 StepSequencerAtomProcessor::grooveShift(const engine::ProcessContext& context, int64 position) noexcept {
    const double beats = static_cast<double>(position) / kFixedOne;
    // Using floor keeps the fraction in 0..1 for positions before the start too: -0.25 beats
    // becomes 0.75.
    const double fraction = beats - std::floor(beats);
    // 268435456 is 2^28, a sixteenth of a beat. The shift is 0 on the beat and reaches -1/8 beat
    // times the amount where the cosine is -1; callers subtract it, so a positive amount makes
    // steps late.
    return boundedFixed((std::cos(2.0 * std::numbers::pi * fraction * context.mGrooveRate) * 268435456.0 -
                         268435456.0) *
                        context.mGrooveAmount);
}

void StepSequencerAtomProcessor::process(engine::ProcessContext& context) noexcept {
    // Comes before the early return, so a block that counts nothing still offers the last step.
    mStep.keepLastEvent();
    const int32 frames = context.mFrames;
    if (const void* last = mStepCount.lastEvent()) {
        mStepCountValue = intEventValue(last);
    }
    // Getting past this test guarantees a step count above 0, which resynchronise() relies on for
    // its modulo.
    if (frames <= 0 || mStepCountValue <= 0 || !(rateAt(0) > 0.0)) {
        return; // nothing to count: the last step holds
    }
    engine::EventTime reset = -1;
    if (mReset.isConnected() && !mReset.isEmpty()) {
        // Only the last reset of a block counts.
        reset = mReset.eventAt(mReset.eventCount() - 1);
    }
    const int32 start = findTransportFrame(context, mAlignmentDelay, kTransportStarted);
    const int32 stop = findTransportFrame(context, mAlignmentDelay, kTransportStopped);
    // advance() reads the transport state once, at its first frame, so the block is cut where the
    // state changes. A start takes precedence over a stop, and a reset is acted on only when there
    // is neither.
    if (start >= 0) {
        advance(context, 0, start);
        advance(context, start, frames);
    } else if (stop >= 0) {
        advance(context, 0, stop);
        advance(context, stop, frames);
    } else if (reset >= 0) {
        const int32 frame = std::min(reset >> 8, frames - 1);
        advance(context, 0, frame);
        // The frames before the reset have been counted by now. Step 0 begins with an empty
        // countdown and no groove offset, so its length is measured from the reset frame and not
        // from where the old step was due.
        setStep(0, reset);
        mCountdown = 0;
        mGrooveOffset = 0;
        computeNextStepLength(context, frame);
        advance(context, frame, frames);
    } else {
        advance(context, 0, frames);
    }
}

void StepSequencerAtomProcessor::advance(const engine::ProcessContext& context, int32 from, int32 to) noexcept {
    // A cut at frame 0 makes the first part empty; it must not read the transport state or
    // resynchronise.
    if (from >= to) {
        return;
    }
    const uint8 flags = transportFlagsAt(context, from, mAlignmentDelay);
    // Has to precede the counting below, since it replaces mCountdown and may set it to 0, which
    // makes a step due on this very frame.
    if ((flags & kTransportStarted) != 0) {
        resynchronise(context, from);
    }
    if ((flags & kTransportPlaying) == 0) {
        // While the transport is not playing, the sequencer runs freely on the tempo. At 120 beats
        // per minute and 48000 frames per second a frame is 1/24000 beat, so a quarter-beat step
        // lasts 6000 frames. Without a tempo the countdown does not move.
        const double tempo = context.mTempo != nullptr ? *context.mTempo : 0.0;
        const double perFrame = tempo / 60.0 * context.mInverseSampleRate;
        const int64 increment = boundedFixed(perFrame * kFixedOne);
        const int64 span = boundedFixed(static_cast<double>(to - from) * perFrame * kFixedOne);
        // The frame loop is needed only when a step falls due inside this part; otherwise the
        // whole span comes off at once.
        if (mCountdown < span) {
            for (int32 i = from; i < to; ++i) {
                mCountdown -= increment;
                // A countdown of 0 or less is due. fireStep() refills it, so one part can fire
                // several steps.
                if (mCountdown < 1) {
                    fireStep(context, i);
                }
            }
        } else {
            mCountdown -= span;
        }
        return;
    }
    // While playing, the beats come from the context: a whole block has its span ready, and a part
    // is measured between two event times, hence the factor 256.
    const int64 span = (from == 0 && to == context.mFrames) ? context.mBlockSpan
                                                            : context.beatSpan(from * 256, to * 256);
    if (mCountdown < span) {
        for (int32 i = from; i < to; ++i) {
            mCountdown -= context.beatsPerFrameAt(i);
            if (mCountdown < 1) {
                fireStep(context, i);
            }
        }
    } else {
        mCountdown -= span;
    }
}

void StepSequencerAtomProcessor::fireStep(const engine::ProcessContext& context, int32 frame) noexcept {
    // Comparing with the count also covers a count lowered in the meantime: at step 6 with a new
    // count of 4, the next step is 0.
    const int32 next = mCurrentStep + 1 < mStepCountValue ? mCurrentStep + 1 : 0;
    setStep(next, frame * 256);
    computeNextStepLength(context, frame);
}

void StepSequencerAtomProcessor::setStep(int32 step, engine::EventTime time) noexcept {
    // A step that stays the same sends no event, as when a count of 1 returns to step 0.
    if (step != mCurrentStep) {
        mStep.pushEvent(engine::IntEvent{time, step});
        mCurrentStep = step;
    }
}

void StepSequencerAtomProcessor::computeNextStepLength(const engine::ProcessContext& context, int32 frame) noexcept {
    bool locked = false;
    if (mLock.isConnected()) {
        const engine::EventBufferBase* events = mLock.buffer();
        // Takes the last lock value at or before this frame. The scan stops at the first later
        // event, so it relies on time order; with no event found, the step counts as unlocked.
        for (uint32 i = 0; i < events->count() && events->timeAt(i) <= frame * 256; ++i) {
            locked = boolValue(events->slot(i));
        }
    }
    // Unlocked, the overshoot is dropped and the next step is measured from this frame. Locked, it
    // is carried over: a step that fired at -200 makes the next countdown 200 shorter, so late
    // firing does not add up.
    if (!locked) {
        mCountdown = 0;
    }
    const double rate = rateAt(frame);
    if (!(rate > 0.0)) {
        mCountdown = kStalled; // a rate of 0 or less holds the step
        return;
    }
    const int64 length = stepLength(rate);
    if (locked && lastBool(mGroove, false)) {
        const int64 position = context.positionAtFrame(frame);
        // Taking off the current groove offset gives the step's place on the even grid. At rate 2,
        // groove amount 1 and groove rate 1, a step at 1.0 beats aims for 1.5, has a shift of -1/8
        // and lands at 1.625 with offset 0.125; the next one aims for 1.625 - 0.125 + 0.5 = 2.0.
        const int64 target = position - mGrooveOffset + length;
        const int64 grooved = target - grooveShift(context, target);
        mGrooveOffset = grooved - target;
        mCountdown = std::min(mCountdown + (grooved - position), kStalled);
    } else {
        mCountdown = std::min(mCountdown + length, kStalled);
    }
}

void StepSequencerAtomProcessor::resynchronise(const engine::ProcessContext& context, int32 frame) noexcept {
    // The delayed position: the block's position at the frame, moved back by the delay at the current rate.
    const int64 position = context.positionAtFrame(frame) - int64{mAlignmentDelay} * context.mBeatsPerFrame;
    const double rate = rateAt(frame);
    if (!(rate > 0.0)) {
        mCountdown = kStalled;
        return;
    }
    // Finds the first step at or after the position. At rate 4 and 1.1 beats, 4.4 rounds up to 5,
    // so the target is 1.25 beats and the countdown 0.15 without groove.
    const double steps = std::ceil(static_cast<double>(position) / kFixedOne * rate);
    const int64 n = boundedFixed(steps);
    const int64 length = stepLength(rate);
    // Multiplied as doubles, because the int64 product could overflow before boundedFixed() limits
    // it.
    const double whole = static_cast<double>(length) * static_cast<double>(n);
    const int64 target = boundedFixed(whole);
    const int64 grooved = lastBool(mGroove, false) ? target - grooveShift(context, target) : target;
    mGrooveOffset = grooved - target;
    mCountdown = grooved - position;
    // Stores the step before the due one, because fireStep() adds 1: with 4 steps, n = 5 stores 0
    // and then fires 1, and n = 0 stores -1 and fires 0.
    mCurrentStep = static_cast<int32>(n % mStepCountValue) - 1;
}

} // namespace vnl::common_atoms
