/*
 * Passes events from input 0 to output 0 according to the gate values on input 1. Each block
 * clears the output, lets held note-offs out and then walks both inputs once, with pass choosing
 * between the note-off store and a plain byte copy. The gate state is local to a block and is
 * found again from the gate's events each time.
 */
#include "engine/core/processor/EventSwitchProcessor.h"

#include "engine/core/processor/NoteTracker.h"
#include "engine/core/processor/ProcessorPortSupport.h"

#include <algorithm>
#include <stdexcept>

namespace engine {

EventSwitchProcessor::EventSwitchProcessor(const ProcessorPortLayouts& layouts) {
    const PortLayout& in = layouts.mInputs;
    const PortLayout& out = layouts.mOutputs;
    if (in.count() < 2 || out.count() < 1 || !isEventCode(in.code(0)) || !isEventCode(in.code(1)) ||
        !isEventCode(out.code(0))) {
        throw std::invalid_argument("EventSwitchProcessor: the layout needs two event inputs and an event output");
    }
    DynamicPortsProcessor::setPortLayouts(layouts);
    mNoteStream = in.code(0) == kNoteEventCode && out.code(0) == kNoteEventCode;
}

ProcessCallback EventSwitchProcessor::getProcessCallback() {
    return ProcessCallback::bind<&EventSwitchProcessor::process>(this);
}

void EventSwitchProcessor::pass(const EventBufferBase& events, uint32 index, uint32 size,
                                EventBufferBase& output) noexcept {
    if (mNoteStream) {
        mPendingOffs.push(NoteTracker::readEvent(events, index), output);
    } else {
        output.pushBytes(events.slot(index), size);
    }
}

void EventSwitchProcessor::process(ProcessContext&) {
    const auto& events = *static_cast<const EventInport*>(mInports[0].get());
    const auto& gate = *static_cast<const EventInport*>(mInports[1].get());
    auto& output = *static_cast<EventOutport*>(mOutports[0].get());
    output.clear();
    EventBufferBase* out = output.buffer();
    if (mNoteStream) {
        mPendingOffs.flush(*out);
    }
    const EventBufferBase& input = *events.buffer();
    // The smaller slot size keeps a copy within both the input slot and the output slot.
    const uint32 size = std::min(input.eventSize(), out->eventSize());
    const uint32 count = events.eventCount();
    const uint32 gateCount = gate.eventCount();

    // A lone gate event rules the whole block whatever its time, so even events before it follow
    // its value.
    if (gateCount == 1) {
        if (boolEventValue(gate, 0) != 0) {
            for (uint32 i = 0; i < count; ++i) {
                pass(input, i, size, *out);
            }
        }
        return;
    }
    // Both inputs are in time order, so the gate in force only moves forward.
    uint32 nextGate = 0;
    // Closed until a gate event is reached: with no gate events nothing new passes.
    bool open = false;
    for (uint32 i = 0; i < count; ++i) {
        // Clearing the low eight bits gives the start of the event's frame. An event at 0x2C0 is
        // compared as 0x200, so a gate change at 0x200 applies to it and one at 0x280 does not.
        const EventTime frameStart = events.eventAt(i) & ~EventTime{0xFF};
        while (nextGate < gateCount && gate.eventAt(nextGate) <= frameStart) {
            open = boolEventValue(gate, nextGate) != 0;
            ++nextGate;
        }
        if (open) {
            pass(input, i, size, *out);
        }
    }
}

} // namespace engine
