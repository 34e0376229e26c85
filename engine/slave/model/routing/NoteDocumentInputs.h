#pragma once

// Aims: the document's per-block steps for notes and monitoring. Before the graph runs: the computer keyboard and
// the on-screen keyboard drain their rings, every control-script source reads its MIDI input, and the all-inputs
// source merges the keyboards and the included scripts. At the start of the output step the monitoring router
// sums its destination. After the graph: every direct MIDI output sends what its sources played.
//
// Notes
// - The nodes of the document's keyboards, all-inputs source and monitoring router are owned here and deleted
//   with the document's node; the control-script sources and the direct MIDI outputs stay in the document's lists.
// - The keyboard rings are read only while the engine runs live (not while it renders offline). They and the MIDI
//   input rings are process-wide objects made on first use, so initialize() makes sure they exist before the
//   audio thread reads them.

#include "engine/core/midiserver/KeyboardRings.h"
#include "engine/slave/model/NodeChildContainer.h"

namespace engine {
class ProcessContext;
}

namespace vnl::core {

class ComputerKeyboardSourceNode;
class EngineObjectNode;
class MonitoringRouterNode;
class OmniNoteSourceNode;
class OnscreenKeyboardSourceNode;
class VantelDocument;

/// See the top of this header.
class NoteDocumentInputs {
public:
    NoteDocumentInputs() = default;
    ~NoteDocumentInputs();
    NoteDocumentInputs(const NoteDocumentInputs&) = delete;
    NoteDocumentInputs& operator=(const NoteDocumentInputs&) = delete;

    /// Takes the nodes of the document's keyboards, all-inputs source and monitoring router (model thread).
    void initialize(VantelDocument& document, EngineObjectNode* parent);

    /// The input step before the graph (audio thread); `live` false skips the keyboard rings.
    void readInputs(NodeChildContainer<EngineObjectNode>& scripts, bool live, engine::ProcessContext& context) noexcept;
    /// The monitoring router's block step (audio thread).
    void runMonitoring(engine::ProcessContext& context) noexcept;
    /// Every direct MIDI output of `outputs` sends its block (audio thread, after the graph).
    static void sendOutputs(NodeChildContainer<EngineObjectNode>& outputs, engine::ProcessContext& context) noexcept;
    /// Forgets `child` when it is one of the nodes held here.
    bool forget(EngineObjectNode* child) noexcept;

    ComputerKeyboardSourceNode* computerKeyboard() const noexcept { return mComputerKeyboard; }
    OnscreenKeyboardSourceNode* onscreenKeyboard() const noexcept { return mOnscreenKeyboard; }
    OmniNoteSourceNode* omni() const noexcept { return mOmni; }
    MonitoringRouterNode* monitoringRouter() const noexcept { return mMonitoringRouter; }

private:
    ComputerKeyboardSourceNode* mComputerKeyboard = nullptr;
    OnscreenKeyboardSourceNode* mOnscreenKeyboard = nullptr;
    OmniNoteSourceNode* mOmni = nullptr;
    MonitoringRouterNode* mMonitoringRouter = nullptr;
    engine::MidiSystem::KeyboardRing* mComputerKeyboardRing = nullptr;
    engine::MidiSystem::KeyboardRing* mOnscreenKeyboardRing = nullptr;
};

} // namespace vnl::core
