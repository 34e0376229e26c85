#pragma once

// Aims: the document's MIDI components in one place for the document node: the clock masters of its list and
// the timecode component's node, run every block before the metronome, and the transport following the clock.
//
// Notes:
// - The timecode node is made when the document node is initialised and owned here; the clock master nodes stay
//   in the document node's list (owned there).

#include "engine/slave/model/NodeChildContainer.h"

namespace engine {
class ProcessContext;
}

namespace vnl::core {

class MidiTimecodeComponentNode;
class TransportNode;
class VantelDocument;

/// See the notes at the top of this header.
class MidiDocumentComponents {
public:
    MidiDocumentComponents() = default;
    ~MidiDocumentComponents();
    MidiDocumentComponents(const MidiDocumentComponents&) = delete;
    MidiDocumentComponents& operator=(const MidiDocumentComponents&) = delete;

    /// Model thread: the timecode component's node below `documentNode`.
    void initialize(VantelDocument& document, EngineObjectNode* documentNode);
    /// Audio thread, before the transport's steps: the transport follows the MIDI clock slave when it should.
    static void followClock(TransportNode* transport, engine::ProcessContext& engineContext) noexcept;
    /// Audio thread: the clock masters of `masters`, then the timecode node.
    void run(const NodeChildContainer<EngineObjectNode>& masters, engine::ProcessContext& context) noexcept;
    /// Lets go of `child` when it is the timecode node; true then.
    bool forget(EngineObjectNode* child) noexcept;

    MidiTimecodeComponentNode* timecodeNode() const noexcept { return mTimecodeNode; }

private:
    MidiTimecodeComponentNode* mTimecodeNode = nullptr;
};

} // namespace vnl::core
