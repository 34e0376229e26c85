#pragma once

// The modulation source atom: marks a signal of a device's graph as a modulation source and owns the mappings that
// route it to parameters.
//
// Aims
// - The processor only passes its input on: its output 0 is the outport connected to input 0 (silence while
//   unconnected), so reading a source costs no copy.
// - A polyphonic source also offers one monophonic signal, the mean of its active voices, computed at most once a
//   block, on the first read.
//
// Notes
// - The node owns the mapping nodes (child list 0); each parameter they modulate only lists them. A mapping node
//   leaving the graph with this node is also taken out of its parameter's list, so no parameter keeps it.
// - The mono output holds one channel of kMonoFrames frames; a longer block, or a voice signal of more than one
//   channel, is left out rather than read or written past its end.

#include "engine/slave/model/AbstractAtomNode.h"
#include "engine/slave/model/NodeChildContainer.h"
#include "engine/slave/model/atoms/AtomProcessorSupport.h"
#include "schema/vantel_core/ModulationSourceAtomBase.h"

namespace engine {
class ProcessContext;
}

namespace vnl::core {

class DeviceModulationMappingNode;
class ModulationSourceAtomNode;

/// A parent node that feeds the inputs of a modulation source it holds (the voice atom feeds its stack spread).
class ModulationSourceFeeder {
public:
    /// Connects the inputs of `source`'s processors in use.
    virtual void feedModulationSource(ModulationSourceAtomNode& source) = 0;

protected:
    ~ModulationSourceFeeder() = default;
};

/// Passes input 0 through as output 0; no work per block.
class ModulationSourceAtomProcessor final : public common_atoms::LayoutPortsProcessor {
public:
    /// Builds the ports of `record`.
    explicit ModulationSourceAtomProcessor(const engine::ProcessorConstructionRecord& record)
        : common_atoms::LayoutPortsProcessor(record) {
        updateInputState(); // again: the base asked before this class made its input optional
    }

    /// 0: the outport connected to input 0, or the silent one-channel outport; otherwise none.
    engine::Outport* getOutport(uint32 index) override;
    /// Input 0: remembers the outport connected to it.
    bool inputConnected(uint32 index) override;
    /// Input 0: forgets it.
    void inputDisconnected(uint32 index) override;
    /// True: an unconnected source is silent.
    bool isInputOptional(base::core::uint32) const override { return true; }
    /// None: nothing to do per block.
    engine::ProcessCallback getProcessCallback() override { return {}; }

private:
    engine::Outport* mSource = nullptr;
};

/// The node of "modulation_source_atom" (see the top of this header).
class ModulationSourceAtomNode : public AbstractAtomNode {
public:
    /// The child list of the mapping nodes.
    static constexpr int32 kMappingList = 0;
    /// Frames of the mono output.
    static constexpr int32 kMonoFrames = 1024;

    /// A node bound to `atom`.
    explicit ModulationSourceAtomNode(Atom* atom);

    /// One voice: output `index` of the first processor; more: the mono output (index 0), else none.
    engine::Outport* getOutport(uint32 index) override;
    /// None: the node takes no part in the device's processing list.
    engine::ProcessCallback getProcessCallback() override { return {}; }
    /// Storage for list 0 sent ahead; other keys as every atom node.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// List 0: takes the mapping node at `index` and becomes its source.
    void addChild(int32 list, engine::EngineObjectNode* child, int64 index) override;
    /// The mapping list owns its nodes.
    bool ownsChildrenOf(int32 list) const override { return list == kMappingList; }
    /// List 0: lets the entry at `index` go (not deleted).
    void removeChild(int32 list, engine::EngineObjectNode* child, int64 index) override;
    /// List 0: empties the list (nothing deleted).
    void childrenChanged(int32 list) override;
    /// Sends larger storage for list 0 ahead of an insertion that would outgrow it (model thread).
    void prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;
    /// Counts a queued removal from list 0 (model thread).
    void prepareChildErase(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;
    /// Takes `child` out of list 0 without deleting it; else as every component node.
    bool forgetChild(EngineObjectNode* child) override;
    /// Takes every mapping node out of the parameter that lists it (audio thread, as the node leaves the graph).
    void removedFromGraph() override;
    /// A feeding parent wires the new processor's input.
    void processorAdded(engine::Processor* processor) override;
    /// A feeding parent wires the voices in use.
    void voiceModeChanged(bool polyphonic) override;

    /// Brings the mono output up to date for the block of `context` (once per block); nothing with one voice.
    void updateMonoOutput(const engine::ProcessContext& context) noexcept;
    /// The outport of output 0 for `voice` (the first processor's with one voice), or null.
    engine::Outport* voiceSourceOutport(int32 voice) noexcept;
    /// True while the atom runs more than one voice.
    bool runsVoices() const noexcept { return voiceCount() > 1; }
    /// The mapping nodes.
    const NodeChildContainer<DeviceModulationMappingNode>& mappings() const noexcept { return mMappings; }
    /// The mono output.
    const engine::AudioOutport& monoOutput() const noexcept { return mMonoOutput; }
    /// Blocks the mono output was left silent because they were longer than kMonoFrames.
    base::core::uint64 oversizedBlocks() const noexcept { return mOversizedBlocks; }

private:
    engine::AudioOutport mMonoOutput;
    base::core::int64 mBlockStamp = -1;
    base::core::uint64 mOversizedBlocks = 0;
    NodeChildContainer<DeviceModulationMappingNode> mMappings;
};

/// "modulation_source_atom" (see the top of this header).
class ModulationSourceAtom : public ModulationSourceAtomBase {
public:
    ModulationSourceAtom() = default;

    /// The ModulationSourceAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// A ModulationSourceAtomNode holding the nodes of the mappings already listed.
    EngineObjectNode* createNode() override;
    /// The generated insertion, then the mapping's node joins list 0 of this atom's node.
    void insertMapping(DeviceModulationMapping* item, int32 index) override;
    /// The mapping's node leaves list 0, then the generated removal.
    void removeMapping(DeviceModulationMapping* item, int32 index, bool deleted) override;
    /// List 0 of the node is emptied, then the generated clearing.
    void clearMappings() override;

protected:
    ~ModulationSourceAtom() override = default;
};

} // namespace vnl::core
