#pragma once

// The pads of a drum machine: one nested chain per pad, each answering to its play key. A note goes to the first
// pad of its key whose channel filter takes it, and only pads with something to play run. A note-on can choke
// other pads. Preview notes are merged into the input, and the merged notes feed a note observer.
//
// Notes
// - The choke table is built on the model thread and swapped in by the node; the table it replaces travels back
//   in the same record and is freed on the model thread. Clearing the chokes publishes an empty table.
// - The bit sets cover kMaxPads pads: later pads are neither fed nor run (the model logs it once). Keys outside
//   0-127 never index them.

#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/slave/model/chain/MultiNestedDeviceChainContainer.h"
#include "engine/slave/model/device/NoteMergeProcessor.h"
#include "schema/vantel_core/DrumPadsBase.h"

#include <bitset>
#include <memory>
#include <utility>
#include <vector>

namespace vnl::core {

class PreviewNotePlayerNode;

/// (source key, destination key) pairs sorted by source key: a note-on of the source chokes the destination pad.
using ChokeTable = std::vector<std::pair<base::core::uint8, base::core::uint8>>;

/// The record that carries a choke table to the node and the replaced one back.
class ChokeTableArguments final : public engine::Arguments {
public:
    explicit ChokeTableArguments(std::unique_ptr<ChokeTable> table) noexcept : mTable(std::move(table)) {}
    std::unique_ptr<ChokeTable> mTable;
};

/// The node of DrumPads.
class alignas(64) DrumPadsNode : public MultiNestedDeviceChainContainerNode {
public:
    static constexpr int32 kChokeTableKey = 2;
    static constexpr int32 kMaxPads = 128;

    DrumPadsNode(DrumPads* pads, std::unique_ptr<ChokeTable> chokes);
    ~DrumPadsNode() override;

    bool connectInput(uint32 index, engine::Outport* source) override;
    void initialize() override;
    void setArguments(int32 key, engine::Arguments* arguments) override;
    void activate() override;
    void deactivate() override;
    void childChanged(engine::Processable* child) override;
    engine::ProcessCallback getProcessCallback() override;
    void attachSettingsNode() override;
    bool forgetChild(EngineObjectNode* child) override;
    void chainInserted(int64 index) override;
    void chainRemoved(int64 index) override;
    void chainsCleared() override;
    /// 0: the audio input; 1: the merged notes.
    engine::Outport* inputForChains(int32 index) override;

    void process(engine::ProcessContext& context);

    const std::bitset<kMaxPads>& runningPads() const noexcept { return mRunning; }
    const ChokeTable* chokeTable() const noexcept { return mChokes.get(); }

private:
    void distributeNotes();
    /// The first pad (below kMaxPads) whose play key is `key` and whose filter takes `channel`; -1 for none.
    int64 padFor(int32 key, int32 channel, bool anyChannel) const noexcept;
    void feed(int64 pad, const engine::NoteEvent& event);

    ComponentNode* mObserver = nullptr;
    PreviewNotePlayerNode* mPreview = nullptr;
    engine::NoteMergeProcessor<engine::NoteEvent> mMerge;
    std::bitset<kMaxPads> mFed;
    std::bitset<kMaxPads> mRunning;
    std::unique_ptr<ChokeTable> mChokes;
};

/// The engine class of "drum_pads".
class DrumPads : public DrumPadsBase {
public:
    DrumPads() = default;

    /// A DrumPadsNode with the current choke table.
    EngineObjectNode* createNode() override;
    void insertNestedDeviceChain(NestedDeviceChain* item, int32 index) override;
    void insertChoke(DrumChoke* item, int32 index) override;
    void removeChoke(DrumChoke* item, int32 index, bool deleted) override;
    void clearChokes() override;

    /// The table of the current chokes; pairs with a key outside 0-127 are left out.
    std::unique_ptr<ChokeTable> buildChokeTable() const;

protected:
    ~DrumPads() override = default;

private:
    void publishChokeTable();

    bool mLoggedTooManyPads = false;
};

} // namespace vnl::core
