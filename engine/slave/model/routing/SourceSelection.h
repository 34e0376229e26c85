#pragma once

// Aims: what a source routing component (and a track's input) asks of the node of its source selector: run the
// selector's block step, then the audio or note stream of the source it has selected. The selector's node
// implements this interface; a selector without such a node counts as one with nothing selected.

#include "base/core/Types.h"

namespace engine {
class AudioOutport;
class EventBufferBase;
class Outport;
class ProcessContext;
} // namespace engine

namespace vnl::core {

class EngineObjectNode;

/// The selected source as the routing components read it (audio thread, after runSelection in the block).
class SourceSelection {
public:
    /// The selector's block step.
    virtual void runSelection(engine::ProcessContext& context) noexcept = 0;
    /// The audio the selected source delivers (delay-compensated where that applies), or null when no audio source
    /// is selected.
    virtual engine::Outport* selectedAudioOutport() const noexcept = 0;
    /// The note stream of the selected source, or null when no note source is selected.
    virtual engine::EventBufferBase* selectedNoteStream() const noexcept = 0;

protected:
    ~SourceSelection() = default;
};

/// `node` as a source selection, or null.
SourceSelection* asSourceSelection(EngineObjectNode* node) noexcept;

} // namespace vnl::core
