#include "engine/core/processor/NoteMuteProcessor.h"

#include "engine/core/core/AlignedClass.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/processor/ProcessorPortSupport.h"

namespace engine {

NoteMuteProcessor::NoteMuteProcessor() : mOutput(kNoteEventCode, kOutputCapacity) {
    ENGINE_CHECK_ONE_LINE(NoteMuteProcessor, mOutput, mOutputEmpty, false)
}

void NoteMuteProcessor::setArguments(int32 key, Arguments* arguments) {
    if (key == kMuteOnTrueKey && arguments != nullptr && arguments->count() > 0) {
        mMuteOnTrue = arguments->boolAt(0) ? 1 : 0;
    }
}

bool NoteMuteProcessor::inputConnected(uint32 index) {
    if (index == 0) {
        mResetPending = 1;
        reportRest();
    }
    return false;
}

void NoteMuteProcessor::reportRestTo(bool* rests) noexcept {
    mRestReport = rests;
    reportRest();
}

ProcessCallback NoteMuteProcessor::getProcessCallback() {
    return ProcessCallback::bind<&NoteMuteProcessor::process>(this);
}

void NoteMuteProcessor::process(ProcessContext&) {
    // Nothing sounds, nothing waits and nothing comes in: whatever the control says, there is nothing to pass or
    // end, and the control's buffer is not read. An output the last block left empty is not read either.
    const bool idle = inputIdle();
    if (idle && mOutputEmpty != 0) {
        mResetPending = 0;
        reportRest();
        return;
    }
    EventBufferBase& output = *mOutput.buffer();
    output.clear();
    if (idle) {
        mResetPending = 0;
        mOutputEmpty = 1;
        reportRest();
        return;
    }
    // Note-offs that found no room last block go out first.
    mTracker.flushPending(output);
    uint8 control = mDefaultControl;
    if (mControl.isConnected() && !mControl.isEmpty()) {
        control = lastBoolEventValue(mControl) != 0 ? 1 : 0;
    }
    const bool muted = mMuteOnTrue != 0 ? control != 0 : control == 0;
    if (muted || mResetPending != 0) {
        mTracker.releaseAll(output);
    }
    if (!muted && mNotes.isConnected()) {
        const EventBufferBase& input = *mNotes.buffer();
        for (uint32 i = 0; i < input.count(); ++i) {
            mTracker.filter(NoteTracker::readEvent(input, i), output);
        }
    }
    mResetPending = 0;
    mTrackerIdle = mTracker.isClear() && !mTracker.hasPending() ? 1 : 0;
    mOutputEmpty = output.isEmpty() ? 1 : 0;
    reportRest();
}

} // namespace engine
