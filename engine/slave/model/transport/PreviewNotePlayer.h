#pragma once

// The engine class of "preview_note_player" and its node: the application sounds notes and expressions directly.
// Each operation becomes one note event on the node's outport, at time 0 of the next block, for that block only.

#include "engine/core/port/Outport.h"
#include "engine/slave/model/ComponentNode.h"
#include "schema/vantel_core/PreviewNotePlayerBase.h"

namespace vnl::core {

/// The node of a PreviewNotePlayer: one outport of up to 64 note events, returned for every index.
class alignas(64) PreviewNotePlayerNode : public ComponentNode {
public:
    /// Events the outport holds per block.
    static constexpr base::core::uint32 kCapacity = 64;

    explicit PreviewNotePlayerNode(Component* player);

    /// Keys 0 to 7: one event each (the operations in declaration order); other keys go to the component node.
    void setArguments(base::core::int32 key, engine::Arguments* arguments) override;
    engine::Outport* getOutport(base::core::uint32) override { return &mOutport; }
    engine::ProcessCallback getProcessCallback() override;

    /// The block: events of the previous block are dropped when the next keyed arguments arrive.
    void process(engine::ProcessContext& context) noexcept;

    engine::EventOutport& outport() noexcept { return mOutport; }

private:
    engine::EventOutport mOutport;
    bool mClearPending = true;
};

/// The engine class of "preview_note_player".
class PreviewNotePlayer : public PreviewNotePlayerBase {
public:
    PreviewNotePlayer() = default;

    EngineObjectNode* createNode() override;
    void doStartPlayingNote(base::core::int32 channel, base::core::int32 key, float velocity) override;
    void doStopPlayingNote(base::core::int32 channel, base::core::int32 key, float velocity) override;
    void doSendMidi(base::core::int32 status, base::core::int32 data1, base::core::int32 data2) override;
    void doUpdateNoteTranspose(base::core::int32 channel, base::core::int32 key, float transpose) override;
    void doUpdateNoteAmplitude(base::core::int32 channel, base::core::int32 key, float amplitude) override;
    void doUpdateNotePan(base::core::int32 channel, base::core::int32 key, float pan) override;
    void doUpdateNoteTimbre(base::core::int32 channel, base::core::int32 key, float timbre) override;
    void doUpdateNotePressure(base::core::int32 channel, base::core::int32 key, float pressure) override;

private:
    void post(base::core::int32 key, base::core::int32 first, base::core::int32 second, float third);
};

} // namespace vnl::core
