/*
 * Ports are checked against the expected codes, built once and cached as typed pointers. Each
 * block then picks one note input for its whole length and sends that input's events through the
 * tracker to the output. The order inside a block matters: owed note-offs go first, then the
 * release of everything that sounds, then the new events, so nothing from the chosen input is
 * ended by the switch itself.
 */
#include "engine/core/processor/NoteSwitchProcessor.h"

#include "engine/core/port/PortCode.h"
#include "engine/core/processor/ProcessorPortSupport.h"

#include <stdexcept>

namespace engine {

namespace {

/// Throws unless code `index` of `layout` is `code`.
void requireCode(const PortLayout& layout, int64 index, int32 code, const char* what) {
    if (index >= layout.count() || layout.code(index) != code) {
        throw std::invalid_argument(std::string("NoteSwitchProcessor: ") + what);
    }
}

} // namespace

NoteSwitchProcessor::NoteSwitchProcessor(const ProcessorPortLayouts& layouts) {
    requireCode(layouts.mInputs, 0, kNoteEventCode, "input 0 of the layout must carry notes");
    requireCode(layouts.mInputs, 1, kNoteEventCode, "input 1 of the layout must carry notes");
    requireCode(layouts.mInputs, 2, kBoolParameterCode, "input 2 of the layout must be a bool parameter");
    requireCode(layouts.mOutputs, 0, kNoteEventCode, "output 0 of the layout must carry notes");
    setPortLayouts(layouts);
    // The casts rely on the code checks above, and the pointers refer to ports held by mInports
    // and mOutports, so they hold just as long as those ports do.
    mNotes[0] = static_cast<EventInport*>(mInports[0].get());
    mNotes[1] = static_cast<EventInport*>(mInports[1].get());
    mSelector = static_cast<EventInport*>(mInports[2].get());
    mOutput = static_cast<EventOutport*>(mOutports[0].get());
}

bool NoteSwitchProcessor::inputConnected(uint32 index) {
    if (index == 0 || index == 1) {
        mResetPending = 1;
    }
    return DynamicPortsProcessor::inputConnected(index);
}

bool NoteSwitchProcessor::isInputOptional(uint32) const {
    return true;
}

ProcessCallback NoteSwitchProcessor::getProcessCallback() {
    return ProcessCallback::bind<&NoteSwitchProcessor::process>(this);
}

void NoteSwitchProcessor::process(ProcessContext&) {
    const uint8 chosen = mSelector->isEmpty() ? 1 : (lastBoolEventValue(*mSelector) != 0 ? 1 : 0);
    EventBufferBase& output = *mOutput->buffer();
    output.clear();
    // Note-offs that found no room last block go out first.
    mTracker.flushPending(output);
    // The flag can be cleared even when the output was full, because the tracker keeps each
    // unwritten note-off as pending for the next block's flush.
    if (mSelector->hasChangeInBlock() || mResetPending != 0) {
        mTracker.releaseAll(output);
        mResetPending = 0;
    }
    const EventInport& notes = *mNotes[chosen];
    // The release has already run here, so switching to an unconnected input still ends the old
    // input's notes.
    if (!notes.isConnected()) {
        return;
    }
    const EventBufferBase& input = *notes.buffer();
    for (uint32 i = 0; i < input.count(); ++i) {
        mTracker.filter(NoteTracker::readEvent(input, i), output);
    }
}

} // namespace engine
