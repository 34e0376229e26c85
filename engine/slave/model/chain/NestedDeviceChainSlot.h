#pragma once

// The simplest container of nested chains: a slot that holds exactly one chain and passes its inputs to it.
//
// Notes
// - A chain node the slot stops holding is let go, not deleted: its chain object's release returns it to the node
//   manager, so no node has two owners and nothing is freed on the audio thread.
// - Without a chain the slot runs nothing and its outputs read silence and no notes.

#include "engine/core/port/Outport.h"
#include "engine/slave/model/chain/NestedDeviceChain.h"
#include "schema/vantel_core/NestedDeviceChainSlotBase.h"

namespace vnl::core {

/// The node of a NestedDeviceChainSlot.
class alignas(64) NestedDeviceChainSlotNode : public NestedDeviceChainContainerNode {
public:
    /// The argument key of the held chain (one pointer, null for none).
    static constexpr int32 kChainKey = 0;
    /// Below this magnitude a sample counts as silence.
    static constexpr float kSilenceFloor = 1.1920929e-7F;

    explicit NestedDeviceChainSlotNode(NestedDeviceChainSlot* slot);
    /// Deletes the chain node it holds.
    ~NestedDeviceChainSlotNode() override;

    engine::Outport* getOutport(uint32 index) override;
    bool connectInput(uint32 index, engine::Outport* source) override;
    void initialize() override;
    void setArguments(int32 key, engine::Arguments* arguments) override;
    void activate() override;
    void deactivate() override;
    /// process while a chain is held; otherwise none (and not busy).
    engine::ProcessCallback getProcessCallback() override;
    void attachSettingsNode() override;
    bool forgetChild(EngineObjectNode* child) override;

    void process(engine::ProcessContext& context);

    NestedDeviceChainNode* chainNode() const noexcept { return mChain; }

private:
    /// Holds `chain` (the previous one is let go) and wires it to the slot's inputs and outputs.
    void hold(NestedDeviceChainNode* chain);

    NestedDeviceChainNode* mChain = nullptr;
    engine::Outport* mAudioInput = nullptr;
    engine::Outport* mNoteInput = nullptr;
    engine::ProxyAudioOutport mAudioOutput;
    engine::ProxyEventOutport mNoteOutput;
};

/// The engine class of "nested_device_chain_slot".
class NestedDeviceChainSlot : public NestedDeviceChainSlotBase {
public:
    NestedDeviceChainSlot() = default;

    /// A NestedDeviceChainSlotNode.
    EngineObjectNode* createNode() override;
    /// The generated setter, then the chain's node (made with its settings when missing) goes to the slot's node.
    void setNestedDeviceChain(NestedDeviceChain* value) override;

protected:
    ~NestedDeviceChainSlot() override = default;
};

} // namespace vnl::core
