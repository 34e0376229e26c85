#pragma once

// Aims: decides, block by block, whether an armed track monitors its input. With auto-monitoring on, monitoring is
// on exactly when the track is armed and not (a clip plays on it, it has an audio input and the transport does not
// record); with it off, the track's "monitor" switch decides at frame 0 of the next block. The state goes out as
// bool events; a change that the rule made is reported to the track (which publishes "monitor").
//
// Notes
// - The clip activity arrives as the clip sequencer's commands: a start sets the bit of its playback slot (0 or 1),
//   a stop clears it; other commands and other slots are ignored.

#include "engine/core/include/engine/event/Event.h"
#include "engine/core/port/Inport.h"
#include "engine/core/port/Outport.h"

namespace engine {
class ProcessContext;
}

namespace vnl::core {

using base::core::int32;

/// See the top of this header.
class AutoMonitorProcessor {
public:
    /// Called when the rule changed the state (audio thread).
    using Notify = void (*)(void* owner, bool monitoring);

    AutoMonitorProcessor(Notify notify, void* owner);

    /// The clip sequencer's commands (null: none).
    void connectInput(engine::EventOutport* source) noexcept { mInput = source; }
    /// The monitoring state as bool events.
    engine::DiscreteParameterOutport* outport() noexcept { return &mOutput; }

    void setArm(bool arm) noexcept;
    void setAutoMonitor(bool on) noexcept;
    /// An explicit request (auto-monitoring off): applied at frame 0 of the next block, not reported.
    void requestMonitor(bool monitor) noexcept;
    void setHasAudioInput(bool hasInput) noexcept;
    /// Whether the transport records (and whether it started or stopped recording in this block). Every block;
    /// written only when it changes, so that a steady block leaves the processor's line clean.
    void setTransportRecording(bool recording, bool changedInBlock) noexcept {
        if (recording != mRecording)
            mRecording = recording;
        if (changedInBlock != mRecordingChanged)
            mRecordingChanged = changedInBlock;
    }
    void requestReevaluation() noexcept { mReevaluate = true; }
    /// The transport's recording as last handed.
    bool transportRecording() const noexcept { return mRecording; }

    /// The block step (audio thread); `inputEmpty`: the caller knows that the input holds no command in this block,
    /// so it is not read. Inline: in most blocks nothing was asked for, the transport's recording did not change and
    /// no command comes in, and the block only carries the state over; once carried, the output is not read either.
    void process(const engine::ProcessContext& context, bool inputEmpty = false) noexcept {
        if (!mRecordingChanged && !mRequestPending && !mReevaluate &&
            (inputEmpty || mInput == nullptr || mInput->buffer()->count() == 0)) {
            if (!mOutputCarried) {
                mOutput.keepLastEvent();
                mOutputCarried = true;
            }
            return;
        }
        processChanges(context);
    }

    /// Whether the last block only carried the state over and left nothing pending: a block without a command, a
    /// change of the transport's recording or a call would do nothing but carry it again, which it already holds.
    bool rests() const noexcept { return !mRecordingChanged && !mRequestPending && !mReevaluate && mOutputCarried; }
    bool monitoring() const noexcept { return mState; }
    bool autoMonitor() const noexcept { return mAutoMonitor; }
    /// What the rule gives now.
    bool ruleSays() const noexcept;

private:
    /// The block step when something may change.
    void processChanges(const engine::ProcessContext& context) noexcept;
    void apply(engine::EventTime time, bool notify) noexcept;
    void write(engine::EventTime time, bool state) noexcept;

    Notify mNotify;
    void* mOwner;
    engine::EventOutport* mInput = nullptr;
    engine::DiscreteParameterOutport mOutput;
    bool mRequestPending = false;
    bool mRequested = false;
    bool mReevaluate = false;
    bool mState = false;
    bool mAutoMonitor = false;
    bool mHasAudioInput = false;
    bool mArm = false;
    int32 mClipBits = 0;
    bool mRecording = false;
    bool mRecordingChanged = false;
    /// The output holds only its carried-over last event: no write since the last keepLastEvent().
    bool mOutputCarried = false;
};

} // namespace vnl::core
