#pragma once

// Per-frame control signals from parameter events: each event starts a linear ramp from the current value.
//
// Notes
// - Events are queued before a block with their frame offset in it (1 … frames − 1, non-decreasing) and applied
//   while the block is rendered or advanced; an event at time 0 or less takes effect at once. Events still queued
//   at the end of a block (times at or past its end) are applied there, so nothing is carried into the next block.
// - The queue is a ring of kCapacity slots holding at most kCapacity − 1 events; an event that finds it full is
//   refused (setTarget returns false) and the queued ones are kept.
// - A settled smoother renders a constant one-channel buffer (frame stride 0), which the vector kernels treat as
//   one value; otherwise the output is full and the value steps once per frame.
// - Audio thread only: no allocation, no locks, no atomics.

#include "base/core/Types.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/core/ProcessContext.h"

namespace engine {

using base::core::int32;

/// One queued parameter change.
struct SmootherEvent {
    /// Frame offset in the block at which the ramp starts.
    int32 mTime = 0;
    /// Value the ramp heads for.
    float mTarget = 0.0f;
    /// Length of the ramp in frames; 0 jumps.
    int32 mSteps = 0;
};

/// Value, ramp state and event ring shared by the smoothers. `Derived` supplies startRamp(target, steps), which
/// sets the ramp for an event, and rendersConstant(), which says when a block is one constant value. The members
/// are defined and instantiated for the two smoothers in ParameterSmoother.cpp.
template <typename Derived, int32 Capacity> class SmootherBase {
public:
    /// Slots of the event ring; one stays free.
    static constexpr int32 kCapacity = Capacity;

    /// The current value.
    float value() const noexcept { return mValue; }
    /// Added per frame while a ramp runs.
    float increment() const noexcept { return mIncrement; }
    /// Frames left in the current ramp.
    int32 remaining() const noexcept { return mRemaining; }
    /// Events queued and not yet applied.
    int32 pendingEvents() const noexcept { return (mWriteIndex - mReadIndex + kCapacity) % kCapacity; }

    /// Renders the block of `context.mFrames` frames into the one-channel `output`.
    void processBlock(const ProcessContext& context, AudioBuffer& output) noexcept;

protected:
    /// True when no event is queued.
    bool queueEmpty() const noexcept { return mReadIndex == mWriteIndex; }
    /// Queues an event; false (and nothing queued) when the ring is full.
    bool queueEvent(int32 time, float target, int32 steps) noexcept;
    /// Applies the event at the read index.
    void applyNextEvent() noexcept;
    /// Adds one increment while the ramp runs; a landing ramp's last step lands on its target exactly.
    void stepOnce() noexcept {
        if (mRemaining > 0) {
            mValue += mIncrement;
            if (--mRemaining == 0 && mLandsOnTarget) {
                mValue = mTarget;
            }
        }
    }
    /// The state changes of processBlock over `frames` frames, without output.
    void advanceFrames(int32 frames) noexcept;
    /// Jumps to `target` for `steps` of 0 or fewer; else ramps for `steps` frames by (target − value) / `divisor`
    /// per frame.
    void rampOrJump(float target, int32 steps, int32 divisor) noexcept {
        mTarget = target;
        if (steps <= 0) {
            mValue = target;
            mIncrement = 0.0f;
            mRemaining = 0;
            return;
        }
        mRemaining = steps;
        mIncrement = (target - mValue) / static_cast<float>(divisor);
    }
    /// Empties the queue and stops the ramp; the value stays.
    void clearState() noexcept {
        mIncrement = 0.0f;
        mRemaining = 0;
        mReadIndex = 0;
        mWriteIndex = 0;
    }

    float mValue = 0.0f;
    float mIncrement = 0.0f;
    int32 mRemaining = 0;
    /// The target of the last ramp or jump.
    float mTarget = 0.0f;
    /// Ramps end on their target instead of where their steps leave the value.
    bool mLandsOnTarget = false;
    SmootherEvent mEvents[Capacity] = {};
    int32 mWriteIndex = 0;
    int32 mReadIndex = 0;

private:
    /// The end of the segment starting at `frame`: the next event's time when it lies inside the block, else
    /// `frames`; `atEvent` tells which.
    int32 segmentEnd(int32 frame, int32 frames, bool& atEvent) const noexcept;
    /// Applies every event still queued at the end of a block.
    void drainQueue() noexcept {
        while (!queueEmpty()) {
            applyNextEvent();
        }
    }
    /// Cuts `frames` frames into segments at the queued events' times, calls `segment(from, to)` for each and
    /// applies each event where its segment ends; applies any events left at the end.
    template <typename Segment> void runSegments(int32 frames, Segment&& segment) noexcept;
    /// Writes frames [from, to) of the output, stepping while the increment is not 0.
    void fillSegment(float* output, int32 from, int32 to) noexcept;
};

/// Ramps of a given length per event: a ramp of s steps from v to t moves by (t − v) / (s + 1) per frame for s
/// frames, ending one step short of t.
class ParameterSmoother : public SmootherBase<ParameterSmoother, 64> {
public:
    /// Value 0, no ramp, nothing queued.
    ParameterSmoother() noexcept = default;

    /// Sets the value; no ramp, nothing queued.
    void init(float value) noexcept {
        clearState();
        mValue = value;
    }
    /// Drops the ramp and the queue; the value stays.
    void reset() noexcept { clearState(); }
    /// Starts a ramp to `target` over `steps` frames now; 0 (or fewer) steps jumps to the target.
    void setTargetNow(float target, int32 steps) noexcept { startRamp(target, steps); }
    /// Queues a ramp starting at frame `time` of this block, or starts it now for a time of 0 or less. False when
    /// the queue is full: the event is refused.
    bool setTarget(int32 time, float target, int32 steps) noexcept;
    /// Advances the ramp by one frame.
    void step() noexcept { stepOnce(); }
    /// With `lands`, a ramp of s frames takes one more frame, s + 1 steps of (target − value) / (s + 1), and ends on
    /// its target; without (the default) it stops after s of those steps, one short of the target.
    void setLandsOnTarget(bool lands) noexcept { mLandsOnTarget = lands; }
    /// True when nothing is queued and the increment is 0.
    bool isSettled() const noexcept { return queueEmpty() && mIncrement == 0.0f; }
    /// The state changes of processBlock over `frames` frames, without output (the value is advanced by multiples
    /// of the increment, so it may differ from a rendered block in the last bits).
    void advance(int32 frames) noexcept { advanceFrames(frames); }

private:
    friend class SmootherBase<ParameterSmoother, 64>;

    /// Sets the ramp of an event.
    void startRamp(float target, int32 steps) noexcept;
    /// True when a block renders as one constant value.
    bool rendersConstant() const noexcept { return mIncrement == 0.0f && queueEmpty(); }
};

/// Ramps of 300 frames per event, with a queue of up to 7 events.
class FixedRampSmoother : public SmootherBase<FixedRampSmoother, 8> {
public:
    /// Frames of every ramp.
    static constexpr int32 kRampFrames = 300;

    /// Value 0, no ramp, nothing queued.
    FixedRampSmoother() noexcept = default;

    /// Queues a ramp to `target` starting at frame `time` of this block, or starts it now for a time of 0 or less.
    /// False when the queue is full: the event is refused.
    bool setTarget(int32 time, float target) noexcept;

private:
    friend class SmootherBase<FixedRampSmoother, 8>;

    /// Sets the ramp of an event: it reaches the target after `steps` frames.
    void startRamp(float target, int32 steps) noexcept;
    /// True when a block renders as one constant value.
    bool rendersConstant() const noexcept { return mRemaining == 0 && queueEmpty(); }
};

} // namespace engine
