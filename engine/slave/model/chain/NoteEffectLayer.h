#pragma once

// The note-effect layer: every chain hears the notes, and the chains' note outputs are merged frame by frame in
// chain order. Its audio output stays silent. See MultiNestedDeviceChainContainer.h.

#include "engine/slave/model/chain/ParallelNestedDeviceChainContainer.h"
#include "schema/vantel_core/NoteEffectLayerBase.h"

namespace vnl::core {

/// The node of a note-effect layer: the chains' note outputs are merged in frame and chain order.
class alignas(64) NoteEffectLayerNode : public MultiNestedDeviceChainContainerNode {
public:
    /// Chains whose note outputs are merged; later ones run but are not merged.
    static constexpr int32 kMaxMerged = 128;

    explicit NoteEffectLayerNode(Component* container) noexcept;

    /// 0: the (silent) audio output; 1: the note output.
    engine::Outport* getOutport(uint32 index) override;
    engine::ProcessCallback getProcessCallback() override;
    void process(engine::ProcessContext& context);

private:
    engine::EventOutport mNoteOutput;
};

/// The engine class of "note_effect_layer".
class NoteEffectLayer : public NoteEffectLayerBase {
public:
    NoteEffectLayer() = default;
    EngineObjectNode* createNode() override;

protected:
    ~NoteEffectLayer() override = default;
};

} // namespace vnl::core
