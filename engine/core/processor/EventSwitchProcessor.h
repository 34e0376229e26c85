#pragma once

// Passing events only while a boolean gate is on.
//
// The output never grows while it is written (EventBuffer.h). On a note stream (note-event input and output) a
// note-off that finds it full is not lost: it goes out first in the next block, whatever the gate then says, as it
// was let through while the gate was open (PendingNoteOffs.h). Other events that do not fit are dropped.

#include "engine/core/core/DynamicPortsProcessor.h"
#include "engine/core/core/ProcessorCreator.h"
#include "engine/core/include/engine/event/PendingNoteOffs.h"

namespace engine {

/// Input 0 the events (any event code), input 1 the gate (bool parameter); output 0 the events that passed.
class EventSwitchProcessor : public DynamicPortsProcessor {
public:
    /// Builds the ports from the layouts; throws std::invalid_argument unless inputs 0 and 1 and output 0 are event
    /// ports, std::bad_alloc.
    explicit EventSwitchProcessor(const ProcessorPortLayouts& layouts);
    /// As above, from the record's layouts.
    explicit EventSwitchProcessor(const ProcessorConstructionRecord& record)
        : EventSwitchProcessor(record.mLayouts) {}

    /// Always the switching callback; unconnected inputs read as holding no events.
    ProcessCallback getProcessCallback() override;

    /// True while a note-off that found the output full waits for the next block.
    bool hasPendingNoteOffs() const noexcept { return mPendingOffs.hasPending(); }

private:
    void process(ProcessContext& context);
    /// Appends event `index` of `events` to `output`.
    void pass(const EventBufferBase& events, uint32 index, uint32 size, EventBufferBase& output) noexcept;

    /// Input 0 and output 0 carry NoteEvents: note-offs that do not fit are kept.
    bool mNoteStream = false;
    PendingNoteOffs mPendingOffs;
};

} // namespace engine
