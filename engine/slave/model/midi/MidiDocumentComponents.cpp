/*
 * Keeps the document's timecode node and runs it together with the clock masters. initialize
 * obtains the node and places it below the document node, through which its process later finds
 * the transport. run then processes the masters first and the timecode node second, and forget
 * gives the node up.
 */
#include "engine/slave/model/midi/MidiDocumentComponents.h"

#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/midi/MidiClockFollower.h"
#include "engine/slave/model/midi/MidiClockMasterComponentNode.h"
#include "engine/slave/model/midi/MidiComponents.h"
#include "engine/slave/model/midi/MidiTimecodeComponentNode.h"

namespace vnl::core {

MidiDocumentComponents::~MidiDocumentComponents() {
    delete mTimecodeNode;
}

void MidiDocumentComponents::initialize(VantelDocument& document, EngineObjectNode* documentNode) {
    if (auto* timecode = dynamic_cast<MidiTimecodeComponent*>(document.getMidiTimecodeComponent())) {
        mTimecodeNode = dynamic_cast<MidiTimecodeComponentNode*>(timecode->getOrCreateNode());
        if (mTimecodeNode != nullptr)
            mTimecodeNode->setParent(documentNode);
    }
}

void MidiDocumentComponents::followClock(TransportNode* transport, engine::ProcessContext& engineContext) noexcept {
    if (transport != nullptr)
        followMidiClock(*transport, engineContext);
}

void MidiDocumentComponents::run(const NodeChildContainer<EngineObjectNode>& masters,
                                 engine::ProcessContext& context) noexcept {
    runMidiClockMasters(masters, context);
    if (mTimecodeNode != nullptr)
        mTimecodeNode->process(context);
}

bool MidiDocumentComponents::forget(EngineObjectNode* child) noexcept {
    // The null test matters: without a timecode node, a null child would otherwise compare equal
    // and be reported as released.
    if (child == nullptr || child != mTimecodeNode)
        return false;
    // Clearing the pointer keeps the destructor from deleting a node that has been let go.
    mTimecodeNode = nullptr;
    return true;
}

} // namespace vnl::core
