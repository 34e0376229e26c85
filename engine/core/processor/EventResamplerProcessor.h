#pragma once

// Carrying events across oversampling orders: the events are copied and their times scaled by the orders'
// difference.
//
// The output gets the input's capacity when the converter connects it on the model thread and never grows while
// written (EventBuffer.h). On a note stream (note-event ports) a note-off that does not fit goes out first in the
// next block (PendingNoteOffs.h); other events that do not fit are dropped.

#include "engine/core/core/DynamicPortsProcessor.h"
#include "engine/core/core/ProcessorCreator.h"
#include "engine/core/include/engine/event/PendingNoteOffs.h"

namespace engine {

/// Copies the events of input 0 to output 0 and shifts their times by the order difference.
class EventResamplerProcessor : public DynamicPortsProcessor {
public:
    /// Builds one event input and one event output from the layouts; throws std::invalid_argument unless both
    /// first codes are event codes, std::bad_alloc.
    explicit EventResamplerProcessor(const ProcessorPortLayouts& layouts);
    /// As above, from the record's layouts.
    explicit EventResamplerProcessor(const ProcessorConstructionRecord& record)
        : EventResamplerProcessor(record.mLayouts) {}

    /// Stores target order − source order.
    void setOrderDifference(int32 difference) noexcept { mOrderDifference = difference; }
    /// Target order − source order.
    int32 orderDifference() const noexcept { return mOrderDifference; }

    /// Always the resampling callback.
    ProcessCallback getProcessCallback() override;
    /// True while a note-off that found the output full waits for the next block.
    bool hasPendingNoteOffs() const noexcept { return mPendingOffs.hasPending(); }

private:
    void process(ProcessContext& context);

    /// Target order − source order; a positive difference doubles the times per step, a negative one halves them.
    int32 mOrderDifference = 0;
    /// Both ports carry NoteEvents: note-offs that do not fit are kept.
    bool mNoteStream = false;
    PendingNoteOffs mPendingOffs;
};

} // namespace engine
