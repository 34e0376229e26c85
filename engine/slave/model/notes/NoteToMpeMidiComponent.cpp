/*
 * Switches a note stream between conversion to MPE and a plain copy, decided anew for each block
 * from the enable input. Connecting or disconnecting an input refreshes the node, because the
 * routine exists only while the notes are connected. The converter lives as long as the node and
 * keeps its channels through bypassed blocks.
 */
#include "engine/slave/model/notes/NoteToMpeMidiComponent.h"

#include "engine/core/core/ProcessContext.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/port/PortCode.h"

#include <cstring>

namespace vnl::common_atoms {

NoteToMpeMidiComponentNode::NoteToMpeMidiComponentNode(vnl::core::Component* component)
    : ComponentNode(component), mNotesOut(engine::kNoteEventCode, kOutputCapacity) {}

engine::Outport* NoteToMpeMidiComponentNode::getOutport(uint32 index) {
    return index == 0 ? &mNotesOut : nullptr;
}

bool NoteToMpeMidiComponentNode::connectInput(uint32 index, engine::Outport* source) {
    engine::Inport* inputs[] = {&mNotesIn, &mEnable, &mRange};
    if (index >= 3) {
        return false;
    }
    if (source != nullptr) {
        inputs[index]->connect(source);
    } else {
        inputs[index]->disconnect();
    }
    // Needed after each change, since getProcessCallback answers differently with and without a
    // note source.
    refresh();
    return true;
}

engine::ProcessCallback NoteToMpeMidiComponentNode::getProcessCallback() {
    if (!mNotesIn.isConnected()) {
        return {};
    }
    return engine::ProcessCallback::bind<&NoteToMpeMidiComponentNode::process>(this);
}

int32 NoteToMpeMidiComponentNode::inportLayoutCode(int32 index) {
    switch (index) {
    case 0:
        return engine::kNoteEventCode;
    case 1:
        return engine::kBoolParameterCode;
    case 2:
        return engine::kIntParameterCode;
    default:
        return kNoPortCode;
    }
}

int32 NoteToMpeMidiComponentNode::outportLayoutCode(int32) {
    return engine::kNoteEventCode;
}

void NoteToMpeMidiComponentNode::process(engine::ProcessContext& context) noexcept {
    // The converter and the copy both append, so the last block's events must go first.
    mNotesOut.clear();
    // The buffer can be dereferenced because this routine is handed out only with the note input
    // connected.
    const engine::EventBufferBase& notes = *mNotesIn.buffer();
    // An unconnected or empty enable input means bypass. Only the first event counts, so a change
    // later in the block has no effect on it.
    bool enabled = false;
    if (mEnable.isConnected() && !mEnable.isEmpty()) {
        engine::BoolEvent first;
        std::memcpy(&first, mEnable.eventSlot(0), sizeof(first));
        enabled = first.mValue;
    }
    if (enabled) {
        if (!mMpe) {
            mMpe = true;
            mConverter.clearConfigured();
        }
        if (mRange.isConnected() && !mRange.isEmpty()) {
            engine::IntEvent first;
            std::memcpy(&first, mRange.eventSlot(0), sizeof(first));
            // Set only on a real change, as each call makes the converter send its configuration
            // again. It comes before process so that the new range already holds for this block.
            if (first.mValue != mConverter.pitchBendRange()) {
                mConverter.setPitchBendRange(first.mValue);
            }
        }
        mConverter.process(notes, mNotesOut, context.mFrames);
        return;
    }
    for (uint32 i = 0; i < notes.count(); ++i) {
        // Copies whole slots at the input's own event size. When the output is full, the rest of
        // the block is dropped.
        if (!mNotesOut.buffer()->pushBytes(notes.slot(i), notes.eventSize())) {
            return;
        }
    }
}

vnl::core::EngineObjectNode* NoteToMpeMidiComponent::createNode() {
    return new NoteToMpeMidiComponentNode(this);
}

} // namespace vnl::common_atoms
