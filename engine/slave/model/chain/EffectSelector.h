#pragma once

// The effect selector: each running chain hears a copy of the audio input shaped by a 5 ms raised-cosine crossfade,
// so a change of the selected chain fades the old one out and the new one in; without chains (or when none runs)
// the input passes through. Notes reach every chain unchanged.
//
// Notes
// - A chain joins the running list when it is selected while audio is present (and at every index event) and
//   leaves it, deactivated, the first block it does not run.
// - Records, the running list and the chains' input ports never grow on the audio thread: the model thread sends
//   storage and a new port ahead of an insertion. A removed chain's port is kept for the next insertion; the node
//   frees every port when it goes.

#include "engine/core/port/Outport.h"
#include "engine/slave/model/chain/ChainSelector.h"
#include "engine/slave/model/chain/RunningChainsSelectorNode.h"
#include "schema/vantel_core/EffectSelectorBase.h"

#include <memory>
#include <vector>

namespace vnl::core {

/// The node of an EffectSelector.
class alignas(64) EffectSelectorNode : public RunningChainsSelectorNode {
public:
    /// The argument key of storage and a port sent ahead of an insertion.
    static constexpr int32 kStorageKey = 0x10000011;
    /// Ramp length without an engine (48 kHz).
    static constexpr int32 kFallbackSampleRate = 48000;

    /// The crossfade state of one chain; the port is the chain's audio input.
    struct ChainRecord {
        int32 mFadeInStart = -1;
        int32 mFadeOutStart = -1;
        int32 mRampPosition = 0;
        engine::AudioOutport* mPort = nullptr;
    };

    explicit EffectSelectorNode(EffectSelector* selector);
    ~EffectSelectorNode() override;

    void initialize() override;
    void setArguments(int32 key, engine::Arguments* arguments) override;
    engine::ProcessCallback getProcessCallback() override;
    bool passesInputToChains(int32 index) override { return index == 1; }
    void chainInserted(int64 index) override;
    void chainRemoved(int64 index) override;
    void chainsCleared() override;
    void prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;
    void prepareChildErase(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;

    void process(engine::ProcessContext& context);

    const std::vector<float>& ramp() const noexcept { return mRamp; }
    const ChainRecord& recordAt(int64 index) const { return mRecords.at(static_cast<size_t>(index)); }

protected:
    void onIndexEvent(int32 frame, bool changed) override;
    /// Effect chains hear every note; the selection only looks at them.
    void route(const engine::NoteEvent&) override {}

private:
    void startRunning(int32 index);
    /// Fills the record's port with input × gain for `frames` frames; false when the chain hears silence.
    bool shapeInput(ChainRecord& record, bool current, int32 frames);
    float fadeInStep(int32& position) const noexcept;
    float fadeOutStep(int32& position) const noexcept;
    int32 portFrames() const noexcept;

    std::vector<float> mRamp;
    std::vector<ChainRecord> mRecords;
    /// Every port made for a chain; the free ones are also in mFreePorts.
    std::vector<std::unique_ptr<engine::AudioOutport>> mPorts;
    std::vector<engine::AudioOutport*> mFreePorts;
    bool mAudioPresent = false;
    bool mInitializing = false;
    /// Model thread: chains, ports and capacity once every queued operation is applied.
    size_t mPlannedChains = 0;
    size_t mPlannedPorts = 0;
    size_t mPlannedCapacity = 0;
};

/// The engine class of "effect_selector".
class EffectSelector : public EffectSelectorBase {
public:
    EffectSelector() = default;

    /// An EffectSelectorNode.
    EngineObjectNode* createNode() override;

protected:
    ~EffectSelector() override = default;
};

} // namespace vnl::core
