/*
 * Turns gates into notes, limits notes to ranges and turns note ons into triggers, one block per
 * call of the bound routine. The generator keeps its playing key from block to block, so a note
 * may start in one block and end in another. The range filter refreshes its bounds from its inputs
 * and leaves the filtering to its base class. The trigger processor keeps no note state and
 * rebuilds its output each block.
 */
#include "engine/slave/model/notes/NoteProcessors.h"

#include "engine/core/core/ProcessContext.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/PortCode.h"

#include <cstring>

namespace vnl::common_atoms {

// ---- Note generator

NoteGeneratorAtomProcessor::NoteGeneratorAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record) {
    checkEventCode(record.mLayouts.mInputs, 0, "NoteGeneratorAtomProcessor");
    checkEventCode(record.mLayouts.mInputs, 1, "NoteGeneratorAtomProcessor");
    checkedAudioChannels(record.mLayouts.mInputs, 2, "NoteGeneratorAtomProcessor");
    if (record.mLayouts.mOutputs.count() < 1 || record.mLayouts.mOutputs.code(0) != engine::kNoteEventCode) {
        throw std::invalid_argument("NoteGeneratorAtomProcessor: output 0 must be a note event port");
    }
}

engine::ProcessCallback NoteGeneratorAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&NoteGeneratorAtomProcessor::process>(this);
}

void NoteGeneratorAtomProcessor::process(engine::ProcessContext&) noexcept {
    engine::EventOutport& output = eventOutput(0);
    output.clear();
    // Key and velocity are read once a block, so all gate events of the block share them. The mask
    // keeps the key in 0..127: 130 becomes 2.
    const int32 key = lastIntValue(eventInput(1), 0) & 127;
    const float velocity = audioInput(2).buffer()->sample(0, 0);
    const engine::EventInport& gate = eventInput(0);
    for (uint32 i = 0; i < gate.eventCount(); ++i) {
        engine::BoolEvent event;
        std::memcpy(&event, gate.eventSlot(i), sizeof(event));
        // A gate that opens while a note plays does nothing, and so does one that closes with none
        // playing.
        if (event.mValue && mPlayingKey < 0) {
            if (!output.pushEvent(engine::NoteEvent(event.mTime, 0, key, engine::NOTE_ON, velocity, 0))) {
                return; // no note on left: none to end either
            }
            // Set only once the note on is in the output, so a note that was never sent gets no
            // note off.
            mPlayingKey = key;
        } else if (!event.mValue && mPlayingKey >= 0) {
            // Ends the key that was started, not the current key input: started at 60 with the
            // input now at 64, the note off still goes to 60.
            if (!output.pushEvent(engine::NoteEvent(event.mTime, 0, mPlayingKey, engine::NOTE_OFF, 0.5f, 0))) {
                return; // the note stays on: the next closing gate ends it
            }
            mPlayingKey = -1;
        }
    }
}

// ---- Note range filter

NoteRangeFilterAtomProcessor::NoteRangeFilterAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : NoteFilterProcessor(record.mLayouts) {
    // Input 0 is left to the base class; processBlock casts inputs 1 to 4 to event inports and
    // relies on this check.
    for (int64 index = 1; index <= 4; ++index) {
        checkEventCode(record.mLayouts.mInputs, index, "NoteRangeFilterAtomProcessor");
    }
}

engine::ProcessCallback NoteRangeFilterAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&NoteRangeFilterAtomProcessor::processBlock>(this);
}

void NoteRangeFilterAtomProcessor::processBlock(engine::ProcessContext& context) noexcept {
    // The bound now in force is the fallback, so an input without a new value leaves its bound
    // alone.
    const auto bound = [this](uint32 index, int32 current) {
        return lastIntValue(*static_cast<const engine::EventInport*>(mInports[index].get()), current);
    };
    // The bounds must be set before process runs, so that they already hold for this block's
    // notes.
    setKeyRange(bound(1, mMinKey), bound(2, mMaxKey));
    setVelocityRange(bound(3, mMinVelocity), bound(4, mMaxVelocity));
    process(context);
}

// ---- Note trigger

NoteTriggerAtomProcessor::NoteTriggerAtomProcessor(const engine::ProcessorConstructionRecord&)
    : mTriggers(engine::kEventCode, kCapacity) {}

engine::ProcessCallback NoteTriggerAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&NoteTriggerAtomProcessor::process>(this);
}

void NoteTriggerAtomProcessor::process(engine::ProcessContext&) noexcept {
    mTriggers.clear();
    const engine::EventBufferBase* events = mNotes.buffer();
    // Smaller slots cannot hold a whole note event, and the copy below would read past them.
    if (events->eventSize() < engine::NoteEvent::kSize) {
        return;
    }
    for (uint32 i = 0; i < events->count(); ++i) {
        engine::NoteEvent event;
        std::memcpy(&event, events->slot(i), sizeof(event));
        // A full buffer ends the block: the 33rd note on and those after it give no trigger.
        if (event.getEventType() == engine::NOTE_ON && !mTriggers.pushEvent(engine::Event{event.getTime()})) {
            return;
        }
    }
}

} // namespace vnl::common_atoms
