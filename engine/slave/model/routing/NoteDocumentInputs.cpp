/*
 * Runs the note and monitoring steps that surround the document's graph in each block.
 * initialize() fetches the nodes and rings on the model thread, and the block methods then use
 * those stored pointers and skip the ones that are null. Inside readInputs() the individual
 * sources are filled before the all-inputs source copies from them. forget() has to be told when a
 * held node is destroyed elsewhere, since the destructor deletes whatever is still stored.
 */
#include "engine/slave/model/routing/NoteDocumentInputs.h"

#include "engine/core/midiserver/MidiInputRouting.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/routing/MonitoringRouter.h"
#include "engine/slave/model/routing/NoteDestinationNodes.h"
#include "engine/slave/model/routing/NoteSourceNodes.h"
#include "engine/slave/model/routing/NoteSources.h"

namespace vnl::core {

namespace {

// Gives null for a missing object or a node of another kind, which turns the matching block step
// off. Only a node of the requested type gets the parent.
template <typename Node> Node* adopt(EngineObject* object, EngineObjectNode* parent) {
    if (object == nullptr)
        return nullptr;
    auto* node = dynamic_cast<Node*>(object->getOrCreateNode());
    if (node != nullptr)
        node->setParent(parent);
    return node;
}

} // namespace

NoteDocumentInputs::~NoteDocumentInputs() {
    // Deleting null does nothing, so slots that were never filled or that forget() cleared are
    // harmless here.
    delete mMonitoringRouter;
    delete mOmni;
    delete mOnscreenKeyboard;
    delete mComputerKeyboard;
}

void NoteDocumentInputs::initialize(VantelDocument& document, EngineObjectNode* parent) {
    mComputerKeyboardRing = &engine::MidiSystem::computerKeyboardRing();
    mOnscreenKeyboardRing = &engine::MidiSystem::onscreenKeyboardRing();
    // The result is not needed; the call is made for its effect of creating the rings ahead of the
    // audio thread.
    engine::MidiSystem::midiInputRings();
    mComputerKeyboard = adopt<ComputerKeyboardSourceNode>(document.getComputerKeyboardSource(), parent);
    mOnscreenKeyboard = adopt<OnscreenKeyboardSourceNode>(document.getOnscreenKeyboardSource(), parent);
    mOmni = adopt<OmniNoteSourceNode>(document.getMIDIOMNISource(), parent);
    mMonitoringRouter = adopt<MonitoringRouterNode>(document.getMonitoringRouter(), parent);
}

void NoteDocumentInputs::readInputs(NodeChildContainer<EngineObjectNode>& scripts, bool live,
                                    engine::ProcessContext& context) noexcept {
    // Only the ring reads depend on `live`; the script sources and the merge below run in offline
    // rendering too.
    if (live && mComputerKeyboard != nullptr && mComputerKeyboardRing != nullptr)
        mComputerKeyboard->drainNoteRing(*mComputerKeyboardRing, context);
    if (live && mOnscreenKeyboard != nullptr && mOnscreenKeyboardRing != nullptr)
        mOnscreenKeyboard->drainNoteRing(*mOnscreenKeyboardRing, context);
    for (EngineObjectNode* node : scripts) {
        if (auto* script = dynamic_cast<ControlScriptNoteSourceNode*>(node))
            script->readMidiInputBlock(context);
    }
    if (mOmni == nullptr)
        return;
    // Starts after the keyboards and scripts have read their input, so the merge picks up this
    // block's notes and not the previous block's. endMerge() closes what beginMerge() opened.
    mOmni->beginMerge();
    if (mComputerKeyboard != nullptr)
        mOmni->appendFrom(mComputerKeyboard->outport());
    if (mOnscreenKeyboard != nullptr)
        mOmni->appendFrom(mOnscreenKeyboard->outport());
    for (EngineObjectNode* node : scripts) {
        auto* script = dynamic_cast<ControlScriptNoteSourceNode*>(node);
        if (script != nullptr && script->isIncludedInAllInputs())
            mOmni->appendFrom(script->outport());
    }
    mOmni->endMerge(context);
}

void NoteDocumentInputs::runMonitoring(engine::ProcessContext& context) noexcept {
    if (mMonitoringRouter != nullptr)
        mMonitoringRouter->processBlock(context);
}

void NoteDocumentInputs::sendOutputs(NodeChildContainer<EngineObjectNode>& outputs,
                                     engine::ProcessContext& context) noexcept {
    for (EngineObjectNode* node : outputs) {
        // Nodes of other kinds in the list are passed over.
        if (auto* output = dynamic_cast<DirectMidiNoteDestinationNode*>(node))
            output->sendBlock(context);
    }
}

bool NoteDocumentInputs::forget(EngineObjectNode* child) noexcept {
    bool found = false;
    // The generic parameter lets one lambda take slots of different node types by reference.
    // Comparing as the base pointer matters, since `child` arrives as that type.
    auto drop = [&](auto*& slot) {
        if (slot != nullptr && static_cast<EngineObjectNode*>(slot) == child) {
            slot = nullptr;
            found = true;
        }
    };
    drop(mComputerKeyboard);
    drop(mOnscreenKeyboard);
    drop(mOmni);
    drop(mMonitoringRouter);
    return found;
}

} // namespace vnl::core
