#pragma once

// A multi-chain container of which one chain, the current one, is selected at a time: by its index parameter
// (manual) or from the incoming notes (in turn, at random, by key, by control change, by program change), with
// learning of the key, control or channel from the next matching event. The selection logic here is shared by the
// effect, instrument and note-effect selectors; a plain selector only runs its index parameter.
//
// Notes
// - No selection divides by, or takes a modulo of, a chain count of 0: with no chain nothing is current (-1).
// - The history (most recently selected first) has room for kMaxHistory chains from construction, so nothing
//   grows on the audio thread; chains beyond it are selectable but not remembered.
// - The selector node owns its index parameter's node unless the node manager took it back first (forgetChild).

#include "engine/core/core/NodeMessage.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/slave/model/chain/MultiNestedDeviceChainContainer.h"
#include "schema/vantel_core/ChainSelectorBase.h"

#include <random>
#include <vector>

namespace vnl::core {

/// One int from a selector node to its model object.
struct ChainSelectorMessage final : engine::NodeMessagePayload {
    explicit ChainSelectorMessage(int32 value) noexcept : mValue(value) {}
    int32 mValue;
};

/// The node of a ChainSelector.
class alignas(64) ChainSelectorNode : public MultiNestedDeviceChainContainerNode {
public:
    /// Argument keys and message ids.
    static constexpr int32 kModeKey = 242;
    static constexpr int32 kEffectiveIndexMessage = 243;
    static constexpr int32 kAllChannelsKey = 244;
    static constexpr int32 kChannelKey = 245;
    static constexpr int32 kControllerKey = 246;
    static constexpr int32 kBaseKeyKey = 247;
    static constexpr int32 kLearnKey = 248;
    static constexpr int32 kLearnDoneMessage = 249;
    /// Selection modes (the ordinals of "vantel_core.chain_selector_mode").
    enum Mode : int32 {
        kManual = 0,
        kRoundRobin = 1,
        kFreeRobin = 2,
        kRandom = 3,
        kKeys = 4,
        kCc = 5,
        kProgramChange = 6,
        kRandomOther = 7,
        kFreeVoice = 8,
    };
    static constexpr size_t kMaxHistory = 1024;

    explicit ChainSelectorNode(ChainSelector* selector);
    ~ChainSelectorNode() override;

    void setArguments(int32 key, engine::Arguments* arguments) override;
    void activate() override;
    void childChanged(engine::Processable* child) override;
    /// Runs the index parameter.
    engine::ProcessCallback getProcessCallback() override;
    void attachSettingsNode() override;
    bool forgetChild(EngineObjectNode* child) override;
    void propagateChangeToParents() override;
    void chainInserted(int64 index) override;
    void chainRemoved(int64 index) override;
    void chainsCleared() override;

    /// Makes `index` (clamped to the chains) current; with no chain nothing is.
    void select(int32 index);
    /// The first chain from `start` on (wrapping) that holds no sounding note; all busy: the least recently selected.
    void selectFree(int32 start);
    /// Selects by `event` as the mode says; true when the selection consumed it.
    bool onEvent(const engine::NoteEvent& event);
    /// True for an event the current mode selects by (keys, cc and program change only).
    bool isSelectionEvent(const engine::NoteEvent& event) const;
    /// Posts the current index when it changed since the last report.
    void reportEffectiveIndex();

    int32 currentIndex() const noexcept { return mCurrent; }
    int32 mode() const noexcept { return mMode; }
    bool isLearning() const noexcept { return mLearning; }
    int32 channel() const noexcept { return mChannel; }
    int32 baseKey() const noexcept { return mBaseKey; }
    int32 controller() const noexcept { return mController; }
    const std::vector<base::core::uint16>& history() const noexcept { return mHistory; }
    ComponentNode* indexNode() const noexcept { return mIndexNode; }

    void process(engine::ProcessContext& context);

protected:
    /// Walks the index parameter's events of this block: the manual selection, then onIndexEvent, then the notes
    /// of `notes` up to the next index event are handled (all that remain after the last). No index event: no note.
    void walkIndexEvents(const engine::EventBufferBase* notes);
    /// After the manual selection of an index event at `frame`; `changed` when it changed the current chain.
    virtual void onIndexEvent(int32 frame, bool changed);
    /// Where a note goes once the selection has seen it.
    virtual void route(const engine::NoteEvent& event);
    /// The shared rule: in the event-selecting modes each group of equal times is first given to onEvent, then
    /// the events it does not select by are routed; otherwise each event is routed unless onEvent consumed it.
    void handleNotes(const engine::EventBufferBase& notes, uint32& next, bool all, engine::EventTime until);
    /// The events of the index parameter's output, or null.
    const engine::EventBufferBase* indexEvents() const noexcept;

private:
    bool passesChannel(int32 channel) const noexcept;
    /// True while chain `index` holds a sounding note at the end of its device chain.
    bool isChainBusy(int64 index) const noexcept;
    void toFrontOfHistory(int32 index);
    int32 count() const noexcept { return static_cast<int32>(mChains.size()); }
    void post(int32 id, int32 value);

    ComponentNode* mIndexNode = nullptr;
    int32 mMode = kManual;
    int32 mCurrent = -1;
    bool mChanged = false;
    bool mAllChannels = true;
    bool mLearning = false;
    int32 mChannel = 0;
    int32 mBaseKey = 0;
    int32 mController = 0;
    std::vector<base::core::uint16> mHistory;
    std::mt19937 mRandom;
};

/// The engine class of "chain_selector".
class ChainSelector : public ChainSelectorBase {
public:
    ChainSelector() = default;

    /// A ChainSelectorNode.
    EngineObjectNode* createNode() override;
    void setMode(ChainSelectorMode* value) override;
    void setAllChannels(bool value) override;
    /// The node gets `channel` - 1.
    void setChannel(int32 value) override;
    void setCc(int32 value) override;
    void setBaseKey(int32 value) override;
    void setMidiLearn(bool value) override;
    /// What the node selected and learnt.
    void receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) override;

protected:
    ~ChainSelector() override = default;
};

} // namespace vnl::core
