#pragma once

// Containers of several nested chains: the shared base, the parallel container (every chain hears the input, their
// audio is summed) and the note-effect layer (every chain hears the notes, their note outputs are merged).
//
// Notes
// - The chain list (list 0) owns the chain nodes; a removed chain is disconnected and let go, and its own object
//   disposes of it. Storage for the list grows ahead of insertions (model thread).
// - The containers write their notes into each chain's dedicated note input; a chain without the flag set reads
//   the container's note input unfiltered instead.
// - A parallel container feeds and runs its first kMaxChains chains; the model logs, once per container, when
//   more are inserted.
// - The audio output holds the engine's block size (kDefaultFrames without an engine); longer (oversampled) blocks
//   are summed over the frames it holds.

#include "engine/core/port/Outport.h"
#include "engine/slave/model/NodeChildContainer.h"
#include "engine/slave/model/chain/NestedDeviceChain.h"
#include "schema/vantel_core/MultiNestedDeviceChainContainerBase.h"

#include <memory>

namespace vnl::core {

/// The node base of containers of several chains.
class MultiNestedDeviceChainContainerNode : public NestedDeviceChainContainerNode {
public:
    static constexpr int32 kChainsList = 0;
    /// Frames of the audio output when no engine gives its block size.
    static constexpr int32 kDefaultFrames = 1024;

    explicit MultiNestedDeviceChainContainerNode(Component* container) noexcept;

    /// 0: the audio output.
    engine::Outport* getOutport(uint32 index) override;
    /// Stores the input; passes it on to every chain when passesInputToChains.
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// The chains of the model into list 0, then the audio output.
    void initialize() override;
    void attachSettingsNode() override;
    NodeChildContainerBase* getChildList(int32 index) override;

    virtual bool passesInputToChains(int32) { return true; }
    virtual void chainInserted(int64) {}
    virtual void chainRemoved(int64) {}
    virtual void chainsCleared() {}
    /// 0: the audio input; 1: the note input.
    virtual engine::Outport* inputForChains(int32 index);

    int64 chainCount() const noexcept { return mChains.size(); }
    NestedDeviceChainNode* chainAt(int64 index) const noexcept { return mChains.at(index); }

protected:
    void insertChild(int32 list, EngineObjectNode* child, int64 index) override;
    void eraseChild(int32 list, EngineObjectNode* child, int64 index) override;
    void rebuildChildList(int32 list) override;
    /// True when the container's audio input is louder than 2^-23 somewhere in the block.
    bool audioInputPresent(int32 frames) const noexcept;
    /// The note events of the input, or null.
    const engine::EventBufferBase* noteInputEvents() const noexcept;

    NodeChildContainer<NestedDeviceChainNode> mChains;
    engine::Outport* mAudioInput = nullptr;
    engine::Outport* mNoteInput = nullptr;
    std::unique_ptr<engine::AudioOutport> mAudioOutput;
};

/// The engine class of "multi_nested_device_chain_container": the chain list becomes list 0 of the node.
class MultiNestedDeviceChainContainer : public MultiNestedDeviceChainContainerBase {
public:
    MultiNestedDeviceChainContainer() = default;

    void insertNestedDeviceChain(NestedDeviceChain* item, int32 index) override;
    void removeNestedDeviceChain(NestedDeviceChain* item, int32 index, bool deleted) override;
    void clearNestedDeviceChains() override;

protected:
    ~MultiNestedDeviceChainContainer() override = default;

private:
    bool mLoggedTooManyChains = false;
};

} // namespace vnl::core
