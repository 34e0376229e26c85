/*
 * Applies automation records in buffer order and steps the value along the ramp they set up.
 * processEvents() does not move the value along a ramp, so the caller must advance() to a record's
 * frame before applying it, or the next ramp starts from a stale value.
 */
#include "engine/slave/model/sequencer/FloatAutomationInterpolator.h"

#include <algorithm>
#include <cstring>

namespace vnl::core {

bool FloatAutomationInterpolator::processEvents(const engine::EventBufferBase* buffer, int32 frame) noexcept {
    if (buffer == nullptr || buffer->eventSize() < sizeof(Record))
        return false;
    bool jumped = false;
    const auto count = static_cast<int32>(buffer->count());
    while (mReadIndex < count) {
        Record record;
        std::memcpy(&record, buffer->slot(static_cast<uint32>(mReadIndex)), sizeof(record));
        // The low 8 bits are a fraction of a frame: time 700 falls in frame 2.
        const auto recordFrame = static_cast<base::core::uint32>(record.mTime) >> 8;
        if (recordFrame > static_cast<base::core::uint32>(frame))
            break;
        ++mReadIndex;
        mAutomated = record.mAutomated;
        mHasValue = record.mRampFrames != engine::kFlagOnlyRamp;
        if (record.mRampFrames == engine::kFlagOnlyRamp) {
            // Cancels a running ramp, holding the value reached so far.
            mIncrement = 0.0f;
            mRemaining = 0;
        } else if (record.mRampFrames > 0) {
            mRemaining = record.mRampFrames;
            // Starts from the current value, even mid-ramp: 0.2 to 1.0 over 4 frames gives 0.2 per
            // frame.
            mIncrement = (record.mValue - mValue) / static_cast<float>(record.mRampFrames);
            mOrigin = mValue;
            mElapsed = 0;
            mTarget = record.mValue;
        } else {
            mValue = record.mValue;
            mIncrement = 0.0f;
            mRemaining = 0;
            jumped = true;
            // Later records of this frame stay unread until the next call.
            if (recordFrame == static_cast<base::core::uint32>(frame))
                return true;
        }
    }
    return jumped;
}

void FloatAutomationInterpolator::advance(int32 frames) noexcept {
    const int32 n = std::min(frames, mRemaining);
    if (n <= 0)
        return;
    mRemaining -= n;
    mElapsed += n;
    if (mRemaining == 0) {
        mValue = mTarget;
        // A zero increment ends isRamping() and keeps valueAt() flat.
        mIncrement = 0.0f;
    } else {
        mValue = static_cast<float>(mOrigin + static_cast<double>(mElapsed) * mIncrement);
    }
}

int32 FloatAutomationInterpolator::advanceRange(int32 from, int32 to) noexcept {
    advance(to - from);
    return mRemaining;
}

} // namespace vnl::core
