#pragma once

// The note-effect selector: notes go to the selected chain, each note-off to the chain that took its note-on, the
// sustain pedal stays with the chain that was selected when it went down, and the chains' note outputs are merged
// frame by frame in chain order. Its audio output stays silent.
//
// Notes
// - The per-chain key records never grow on the audio thread: the model thread sends larger storage ahead of a
//   chain insertion (its plan follows the chain list).
// - Keys outside 0-127 are dropped before they index the key map.

#include "engine/core/port/Outport.h"
#include "engine/slave/model/chain/ChainSelector.h"
#include "schema/vantel_core/NoteEffectSelectorBase.h"

#include <bitset>
#include <vector>

namespace vnl::core {

/// The node of a NoteEffectSelector.
class alignas(64) NoteEffectSelectorNode : public ChainSelectorNode {
public:
    /// The argument key of larger record storage (a KeyRecordStorageArguments record).
    static constexpr int32 kRecordStorageKey = 0x10000010;
    /// Chain outputs merged per block.
    static constexpr int32 kMaxMerged = 128;

    /// The keys one chain holds: a list (in arrival order, with a count) and the same keys as a set.
    struct KeyRecord {
        base::core::uint8 mKeys[128] = {};
        base::core::uint16 mCount = 0;
        std::bitset<128> mHeld;
    };

    explicit NoteEffectSelectorNode(NoteEffectSelector* selector);

    /// 0: the silent audio output; 1: the note output.
    engine::Outport* getOutport(uint32 index) override;
    void setArguments(int32 key, engine::Arguments* arguments) override;
    engine::ProcessCallback getProcessCallback() override;
    bool passesInputToChains(int32) override { return false; }
    void chainInserted(int64 index) override;
    void chainRemoved(int64 index) override;
    void chainsCleared() override;
    void prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;
    void prepareChildErase(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;

    void process(engine::ProcessContext& context);

    /// The chain that took `key`'s note-on, or -1.
    int32 chainOfKey(int32 key) const noexcept { return key >= 0 && key < 128 ? mKeyMap[key] : -1; }
    bool isLatched() const noexcept { return mLatched; }
    int32 latchedChain() const noexcept { return mLatchedChain; }

protected:
    void route(const engine::NoteEvent& event) override;

private:
    void send(int32 chain, const engine::NoteEvent& event);
    void afterListChange();

    engine::EventOutport mNoteOutput;
    std::vector<KeyRecord> mRecords;
    int32 mKeyMap[128];
    bool mLatched = false;
    int32 mLatchedChain = -1;
    /// Model thread: records and capacity once every queued operation is applied.
    size_t mPlannedRecords = 0;
    size_t mPlannedCapacity = 0;
};

/// The engine class of "note_effect_selector".
class NoteEffectSelector : public NoteEffectSelectorBase {
public:
    NoteEffectSelector() = default;

    /// A NoteEffectSelectorNode.
    EngineObjectNode* createNode() override;

protected:
    ~NoteEffectSelector() override = default;
};

} // namespace vnl::core
