/*
 * Copies each block of events from input 0 to output 0, then rescales the times in the output
 * copy, so the input buffer is only read. The constructor decides once whether both ports carry
 * note events. If they do, process sends every event through mPendingOffs, the state that lives
 * from block to block; otherwise it copies them in bulk.
 */
#include "engine/core/processor/EventResamplerProcessor.h"

#include "engine/core/port/PortFactory.h"
#include "engine/core/processor/NoteTracker.h"

#include <stdexcept>

namespace engine {

EventResamplerProcessor::EventResamplerProcessor(const ProcessorPortLayouts& layouts) {
    if (layouts.mInputs.count() < 1 || layouts.mOutputs.count() < 1 || !isEventCode(layouts.mInputs.code(0)) ||
        !isEventCode(layouts.mOutputs.code(0))) {
        throw std::invalid_argument("EventResamplerProcessor: the layout needs an event input and an event output");
    }
    // Only the first code of each side is kept, so a layout with three inputs still gives one.
    ProcessorPortLayouts own{layouts.mOversamplingShift, PortLayout{layouts.mInputs.code(0)},
                             PortLayout{layouts.mOutputs.code(0)}};
    DynamicPortsProcessor::setPortLayouts(own);
    mNoteStream = layouts.mInputs.code(0) == kNoteEventCode && layouts.mOutputs.code(0) == kNoteEventCode;
}

ProcessCallback EventResamplerProcessor::getProcessCallback() {
    return ProcessCallback::bind<&EventResamplerProcessor::process>(this);
}

void EventResamplerProcessor::process(ProcessContext&) {
    const auto* input = static_cast<const EventInport*>(mInports[0].get());
    EventBufferBase* output = static_cast<EventOutport*>(mOutports[0].get())->buffer();
    const EventBufferBase& events = *input->buffer();
    if (mNoteStream) {
        output->clear();
        // Held note-offs go first: behind the new events, their time 0 would break the time order.
        mPendingOffs.flush(*output);
        for (uint32 i = 0; i < events.count(); ++i) {
            mPendingOffs.push(NoteTracker::readEvent(events, i), *output);
        }
    } else {
        copyEvents(*output, events);
    }
    // Kept note-offs stand at time 0, which no shift moves.
    shiftEventTimes(*output, mOrderDifference);
}

} // namespace engine
