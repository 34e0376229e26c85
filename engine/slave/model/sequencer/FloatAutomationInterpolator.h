#pragma once

// The consumer side of float automation: turns the jump and ramp records of a float automation sequencer back into
// a value per frame.
//
// Notes
// - Per block: resetReadIndex(), then for each frame (or span) processEvents() up to that frame, valueAt() /
//   advance(). Value, increment and the remaining ramp carry across blocks.
// - A record of ramp kFlagOnlyRamp only switches automation on or off; the value stays.

#include "engine/core/include/engine/event/EventBuffer.h"
#include "engine/slave/model/sequencer/SequencerEvents.h"

namespace vnl::core {

/// The interpolators of automation chains.
class AutomationInterpolator {
public:
    virtual ~AutomationInterpolator() = default;
    virtual bool isRamping() const = 0;
};

/// Follows the records of a float automation sequencer.
class FloatAutomationInterpolator final : public AutomationInterpolator {
public:
    using Record = engine::InterpolatedAutomationEvent<float>;

    bool isRamping() const override { return mIncrement != 0.0f; }

    /// Applies the records of `buffer` from the read index whose frame is not after `frame`; true when a jump was
    /// applied. A jump at exactly `frame` ends the call after it.
    bool processEvents(const engine::EventBufferBase* buffer, int32 frame) noexcept;
    float valueAt(int32 offset) const noexcept { return mValue + static_cast<float>(offset) * mIncrement; }
    /// Moves `frames` frames along the ramp.
    void advance(int32 frames) noexcept;
    /// Moves along the ramp over [from, to); the ramp frames left.
    int32 advanceRange(int32 from, int32 to) noexcept;
    float value() const noexcept { return mValue; }
    void resetReadIndex() noexcept { mReadIndex = 0; }

    bool automated() const noexcept { return mAutomated; }
    bool hasValue() const noexcept { return mHasValue; }
    float increment() const noexcept { return mIncrement; }
    int32 remaining() const noexcept { return mRemaining; }

private:
    bool mAutomated = false;
    bool mHasValue = true;
    float mValue = 0.0f;
    float mIncrement = 0.0f;
    int32 mRemaining = 0;
    int32 mReadIndex = 0;
    /// Where the ramp began, how far it has come and where it ends: the value along a ramp is computed from its
    /// origin rather than summed frame by frame, so it does not drift, and the ramp ends exactly on its target.
    float mOrigin = 0.0f;
    int32 mElapsed = 0;
    float mTarget = 0.0f;
};

} // namespace vnl::core
