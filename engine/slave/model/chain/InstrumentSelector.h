#pragma once

// The instrument selector: new notes go to the selected chain; note-offs and per-note expressions follow the chains
// that hold the note; the sustain pedal goes to every running chain and is restored on a chain that starts running
// again. The chains' audio is summed; their audio input is silence.
//
// Notes
// - A chain joins the running list when a note is routed to it (or it is selected while input is present) and
//   leaves it, deactivated, the first block it does not run.
// - Records and the running list never grow on the audio thread: the model thread sends storage ahead of an
//   insertion. Keys and channels index the held-note bits only after a range check.

#include "engine/slave/model/chain/ChainSelector.h"
#include "engine/slave/model/chain/RunningChainsSelectorNode.h"
#include "schema/vantel_core/InstrumentSelectorBase.h"

#include <bitset>
#include <vector>

namespace vnl::core {

/// The node of an InstrumentSelector.
class alignas(64) InstrumentSelectorNode : public RunningChainsSelectorNode {
public:
    /// The argument key of record storage sent ahead of an insertion.
    static constexpr int32 kStorageKey = 0x10000012;

    /// The notes one chain holds (one bit per channel and key) and its sustain pedals (one bit per channel).
    struct ChainRecord {
        std::bitset<16 * 128> mHeld;
        base::core::uint16 mSustain = 0;
    };

    explicit InstrumentSelectorNode(InstrumentSelector* selector);

    void initialize() override;
    void setArguments(int32 key, engine::Arguments* arguments) override;
    engine::ProcessCallback getProcessCallback() override;
    bool passesInputToChains(int32) override { return false; }
    void chainInserted(int64 index) override;
    void chainRemoved(int64 index) override;
    void chainsCleared() override;
    void prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;
    void prepareChildErase(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;

    void process(engine::ProcessContext& context);

    /// True while chain `index` holds `key` on `channel`.
    bool holds(int64 index, int32 channel, int32 key) const noexcept;
    base::core::uint16 sustainMask(int64 index) const noexcept;

protected:
    void onIndexEvent(int32 frame, bool changed) override;
    void route(const engine::NoteEvent& event) override;

private:
    void startRunning(engine::EventTime time, int32 index);
    void send(int32 index, const engine::NoteEvent& event);

    std::vector<ChainRecord> mRecords;
    bool mInputPresent = false;
    bool mInitializing = false;
    /// Model thread: chains and capacity once every queued operation is applied.
    size_t mPlannedChains = 0;
    size_t mPlannedCapacity = 0;
};

/// The engine class of "instrument_selector".
class InstrumentSelector : public InstrumentSelectorBase {
public:
    InstrumentSelector() = default;

    /// An InstrumentSelectorNode.
    EngineObjectNode* createNode() override;

protected:
    ~InstrumentSelector() override = default;
};

} // namespace vnl::core
