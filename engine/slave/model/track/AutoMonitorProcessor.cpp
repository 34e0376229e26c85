/*
 * Setters store their value and may raise a flag; the block step consumes the flags at frame 0,
 * then takes the clip commands in buffer order. Rule decisions pass through apply(), which skips
 * an unchanged state and reports a new one, while requests go straight to write().
 */
#include "engine/slave/model/track/AutoMonitorProcessor.h"

#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/sequencer/SequencerEvents.h"

#include <algorithm>
#include <cstring>

namespace vnl::core {

AutoMonitorProcessor::AutoMonitorProcessor(Notify notify, void* owner)
    : mNotify(notify), mOwner(owner), mOutput(engine::kBoolParameterCode, 64) {
    // Gives the first keepLastEvent() an event to carry, matching the initial mState.
    mOutput.pushEvent(engine::BoolEvent{0, false});
}

void AutoMonitorProcessor::setArm(bool arm) noexcept {
    mArm = arm;
    // With auto-monitoring off the arm is only stored; setAutoMonitor() raises the flag when it is
    // switched on.
    if (mAutoMonitor)
        mReevaluate = true;
}

void AutoMonitorProcessor::setAutoMonitor(bool on) noexcept {
    mAutoMonitor = on;
    mReevaluate = true;
}

void AutoMonitorProcessor::requestMonitor(bool monitor) noexcept {
    mRequestPending = true;
    mRequested = monitor;
}

void AutoMonitorProcessor::setHasAudioInput(bool hasInput) noexcept {
    mHasAudioInput = hasInput;
    mReevaluate = true;
}

bool AutoMonitorProcessor::ruleSays() const noexcept {
    return mArm && !(mClipBits != 0 && mHasAudioInput && !mRecording);
}

void AutoMonitorProcessor::write(engine::EventTime time, bool state) noexcept {
    mState = state;
    mOutput.pushEvent(engine::BoolEvent{time, state});
    // The buffer now holds a new event, so the next block must trim it again, even if nothing else
    // changes.
    mOutputCarried = false;
}

void AutoMonitorProcessor::apply(engine::EventTime time, bool notify) noexcept {
    const bool state = ruleSays();
    if (state == mState)
        return;
    write(time, state);
    if (notify && mNotify != nullptr)
        mNotify(mOwner, state);
}

void AutoMonitorProcessor::processChanges(const engine::ProcessContext&) noexcept {
    // Must precede the writes below, as it reduces the buffer to the last block's final event.
    mOutput.keepLastEvent();
    mOutputCarried = true;
    if (mRecordingChanged && mAutoMonitor)
        apply(0, true);
    mRecordingChanged = false;
    if (mRequestPending) {
        if (mRequested != mState)
            write(0, mRequested);
    } else if (mReevaluate && mAutoMonitor) {
        apply(0, true);
    }
    if (mInput != nullptr) {
        const engine::EventBufferBase& events = *mInput->buffer();
        for (base::core::uint32 i = 0; i < events.count(); ++i) {
            if (events.eventSize() < sizeof(engine::ClipEvent))
                break;
            engine::ClipEvent event;
            std::memcpy(&event, events.slot(i), sizeof(event));
            const bool start = event.mKind == engine::ClipEvent::kStart;
            if ((!start && event.mKind != engine::ClipEvent::kStop) || event.mSlot < 0 || event.mSlot > 1)
                continue;
            // Tracked even with auto-monitoring off, so the rule knows the playing slots once it
            // is on. With both slots playing the bits are 3; a stop of slot 0 leaves 2, which
            // still counts as playing.
            if (start)
                mClipBits |= 1 << event.mSlot;
            else
                mClipBits &= ~(1 << event.mSlot);
            if (mAutoMonitor)
                apply(event.mTime < 0 ? 0 : event.mTime, true);
        }
    }
    mRequestPending = false;
    mReevaluate = false;
}

} // namespace vnl::core
