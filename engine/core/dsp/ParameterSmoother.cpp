/*
 * Renders event-driven ramps by cutting a block at the queued event times. setTarget starts a ramp
 * at once or queues it; processBlock and advanceFrames then share runSegments, which alternates
 * between covering a segment and applying the event at its end. Both work on the same value,
 * increment and remaining count, so a block is either rendered or advanced, not both. The derived
 * classes decide how an event's step count becomes a ramp.
 */
#include "engine/core/dsp/ParameterSmoother.h"

#include <algorithm>

namespace engine {

template <typename Derived, int32 Capacity>
bool SmootherBase<Derived, Capacity>::queueEvent(int32 time, float target, int32 steps) noexcept {
    const int32 next = (mWriteIndex + 1) % kCapacity;
    if (next == mReadIndex) {
        // A full ring would read as empty: keep the queued events and refuse this one.
        return false;
    }
    mEvents[mWriteIndex] = SmootherEvent{time, target, steps};
    mWriteIndex = next;
    return true;
}

template <typename Derived, int32 Capacity> void SmootherBase<Derived, Capacity>::applyNextEvent() noexcept {
    const SmootherEvent event = mEvents[mReadIndex];
    mReadIndex = (mReadIndex + 1) % kCapacity;
    static_cast<Derived*>(this)->startRamp(event.mTarget, event.mSteps);
}

template <typename Derived, int32 Capacity>
int32 SmootherBase<Derived, Capacity>::segmentEnd(int32 frame, int32 frames, bool& atEvent) const noexcept {
    atEvent = false;
    if (queueEmpty()) {
        return frames;
    }
    // Only the oldest event is examined, so one at or past the block's end also holds back those
    // queued behind it until drainQueue.
    const int32 time = mEvents[mReadIndex].mTime;
    if (time >= frames) {
        return frames;
    }
    atEvent = true;
    // An event earlier than the frame reached (out of order) applies at once.
    return std::max(time, frame);
}

template <typename Derived, int32 Capacity>
template <typename Segment>
void SmootherBase<Derived, Capacity>::runSegments(int32 frames, Segment&& segment) noexcept {
    int32 frame = 0;
    for (;;) {
        bool atEvent = false;
        // Events at 10 and 40 in a block of 64 give the segments [0, 10), [10, 40) and [40, 64).
        // If 40 was queued before 10, the second segment is the empty [40, 40).
        const int32 end = segmentEnd(frame, frames, atEvent);
        segment(frame, end);
        frame = end;
        if (!atEvent) {
            break;
        }
        // The frame at the event's time already belongs to the new ramp.
        applyNextEvent();
    }
    drainQueue();
}

template <typename Derived, int32 Capacity>
void SmootherBase<Derived, Capacity>::fillSegment(float* output, int32 from, int32 to) noexcept {
    if (mIncrement == 0.0f) {
        std::fill(output + from, output + to, mValue);
        // A ramp towards the value already held has increment 0 but still counts down, since
        // FixedRampSmoother renders a constant only when no frames remain.
        mRemaining = std::max(0, mRemaining - (to - from));
        return;
    }
    for (int32 frame = from; frame < to; ++frame) {
        stepOnce();
        output[frame] = mValue;
    }
}

template <typename Derived, int32 Capacity>
void SmootherBase<Derived, Capacity>::processBlock(const ProcessContext& context, AudioBuffer& output) noexcept {
    const int32 frames = std::max(0, context.mFrames);
    if (static_cast<const Derived*>(this)->rendersConstant()) {
        mRemaining = std::max(0, mRemaining - frames);
        output.samples()[0] = mValue;
        output.setConstant(true);
        return;
    }
    output.setConstant(false);
    float* samples = output.samples();
    runSegments(frames, [&](int32 from, int32 to) { fillSegment(samples, from, to); });
}

template <typename Derived, int32 Capacity> void SmootherBase<Derived, Capacity>::advanceFrames(int32 frames) noexcept {
    if (mRemaining == 0 && queueEmpty()) {
        return;
    }
    runSegments(std::max(0, frames), [&](int32 from, int32 to) {
        const int32 length = to - from;
        const bool ends = mRemaining > 0 && mRemaining <= length;
        if (mIncrement != 0.0f) {
            // Only the frames the ramp still has are added: with 20 left in a segment of 64, the
            // value moves by 20 increments.
            mValue += static_cast<float>(std::clamp(mRemaining, 0, length)) * mIncrement;
        }
        mRemaining = std::max(0, mRemaining - length);
        if (ends && mLandsOnTarget) {
            mValue = mTarget;
        }
    });
}

// The member templates are defined in this source file, so another smoother type needs its own
// instantiation here.
template class SmootherBase<ParameterSmoother, 64>;
template class SmootherBase<FixedRampSmoother, 8>;

void ParameterSmoother::startRamp(float target, int32 steps) noexcept {
    // From 0 to 1 with 4 steps, the increment is 0.2 and the ramp stops at 0.8; a landing ramp
    // takes a fifth step to 1. The test for steps > 0 keeps a jump from becoming a one-frame ramp.
    rampOrJump(target, mLandsOnTarget && steps > 0 ? steps + 1 : steps, steps + 1);
}

bool ParameterSmoother::setTarget(int32 time, float target, int32 steps) noexcept {
    if (time <= 0) {
        startRamp(target, steps);
        return true;
    }
    return queueEvent(time, target, steps);
}

void FixedRampSmoother::startRamp(float target, int32 steps) noexcept {
    rampOrJump(target, steps, steps);
}

bool FixedRampSmoother::setTarget(int32 time, float target) noexcept {
    if (time <= 0) {
        mRemaining = kRampFrames;
        // The factor is 1 / kRampFrames written out, so the two must change together. A move from
        // 0 to 3 gives about 0.01 per frame.
        mIncrement = (target - mValue) * 0.0033333334f;
        return true;
    }
    return queueEvent(time, target, kRampFrames);
}

} // namespace engine
