/*
 * Merges the note events of one block by keeping a read position per input and repeatedly writing
 * the earliest pending event to output 0. The set of sounding keys outlives the block, so the
 * merge also notices a key started in an earlier one. Blocks without events and layouts with a
 * single input take shorter paths that skip the merge loop.
 */
#include "engine/slave/model/device/NoteMergeProcessor.h"

#include "engine/core/port/Inport.h"
#include "engine/core/port/Outport.h"
#include "engine/core/port/PortCode.h"

#include <algorithm>
#include <stdexcept>

namespace engine {

template <typename EventType> NoteMergeProcessor<EventType>::NoteMergeProcessor(const ProcessorPortLayouts& layouts) {
    for (int64 i = 0; i < layouts.mInputs.count(); ++i) {
        // Checked up front because process casts the ports to event ports without a test. A layout
        // without inputs passes and yields an empty output.
        if (layouts.mInputs.code(i) != kNoteEventCode) {
            throw std::invalid_argument("NoteMergeProcessor: every input of the layout must carry notes");
        }
    }
    if (layouts.mOutputs.count() < 1 || layouts.mOutputs.code(0) != kNoteEventCode) {
        throw std::invalid_argument("NoteMergeProcessor: output 0 of the layout must carry notes");
    }
    setPortLayouts(layouts);
}

template <typename EventType> bool NoteMergeProcessor<EventType>::isInputOptional(uint32) const {
    return true;
}

template <typename EventType> ProcessCallback NoteMergeProcessor<EventType>::getProcessCallback() {
    return ProcessCallback::bind<&NoteMergeProcessor::process>(this);
}

template <typename EventType> bool NoteMergeProcessor<EventType>::blockChangesNothing() const noexcept {
    // Old events in the output still have to be cleared, so such a block counts as a change even
    // when the inputs are quiet.
    if (!mOutputEmpty) {
        return false;
    }
    const auto inputs = static_cast<uint32>(std::min<std::size_t>(mInports.size(), kMaxInputs));
    for (uint32 i = 0; i < inputs; ++i) {
        if (!static_cast<const EventInport*>(mInports[i].get())->isEmpty()) {
            return false;
        }
    }
    return true;
}

template <typename EventType> void NoteMergeProcessor<EventType>::process(ProcessContext&) {
    const auto inputs = static_cast<uint32>(std::min<std::size_t>(mInports.size(), kMaxInputs));
    const EventBufferBase* sources[kMaxInputs];
    uint32 counts[kMaxInputs];
    uint32 positions[kMaxInputs];
    uint32 total = 0;
    for (uint32 i = 0; i < inputs; ++i) {
        sources[i] = static_cast<const EventInport*>(mInports[i].get())->buffer();
        counts[i] = sources[i]->count();
        positions[i] = 0;
        total += counts[i];
    }
    // Quiet inputs: nothing to merge, nothing that sounds changes; an output already empty is not touched.
    if (total == 0 && mOutputEmpty) {
        return;
    }
    EventBufferBase& out = *static_cast<EventOutport*>(mOutports[0].get())->buffer();
    out.clear();
    // The first quiet block after one with events still gets here to clear the output; later quiet
    // blocks return early.
    mOutputEmpty = total == 0;
    if (total == 0) {
        return;
    }
    if (inputs == 1) {
        if (counts[0] > 0) {
            out.assign(sources[0]->slot(0), counts[0], sources[0]->eventSize());
        }
        return;
    }
    for (;;) {
        int32 chosen = -1;
        const EventType* best = nullptr;
        for (uint32 i = 0; i < inputs; ++i) {
            if (positions[i] >= counts[i]) {
                continue;
            }
            const auto* event = static_cast<const EventType*>(sources[i]->slot(positions[i]));
            // Strictly earlier wins, so a tie stays with the lower input unless a note-off meets a
            // note-on: with a note-on at 512 on input 0 and a note-off at 512 on input 1, input 1
            // goes first. Only the next event of each input is compared, so every input must
            // already be in time order.
            if (best == nullptr || event->getTime() < best->getTime() ||
                (event->getTime() == best->getTime() && event->getEventType() == NOTE_OFF &&
                 best->getEventType() == NOTE_ON)) {
                best = event;
                chosen = static_cast<int32>(i);
            }
        }
        // Nothing is chosen once all inputs are used up; until then each pass advances one
        // position, so the loop ends.
        if (best == nullptr) {
            return;
        }
        // Channel 2, key 60 gives bit 2 * 128 + 60 = 316. The masks keep the index below 2048.
        const std::size_t bit = bitOf(best->getChannel(), best->getStoredKey());
        if (best->getEventType() == NOTE_ON) {
            // The inserted note-off takes the new note-on's time and is pushed before it; the bit
            // stays set because the new note now sounds.
            if (mSounding[bit]) {
                EventType off(best->getTime(), best->getChannel(), best->getStoredKey(), NOTE_OFF, best->getValue(), 0);
                out.pushNoteEvent(off);
            } else {
                mSounding[bit] = true;
            }
        } else if (best->getEventType() == NOTE_OFF) {
            mSounding[bit] = false;
        }
        out.pushNoteEvent(*best);
        ++positions[chosen];
    }
}

// The member bodies live in this source file, so another event type needs its own instantiation
// here.
template class NoteMergeProcessor<NoteEvent>;

} // namespace engine
