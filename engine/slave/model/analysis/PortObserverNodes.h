#pragma once

// The nodes of the port observers. The document's root node runs them once per block after its whole graph, so
// they see the block's final port contents; each reads output `port_index` of the observed object's node and
// writes its record.
//
// Notes
// - AudioPortObserverRecord (1,043 bytes): mean and peak per side, a waveform ring of one byte per 100 frames
//   (index advanced and stored, then the byte written), the constant flag.
// - DiscreteParameterPortObserverRecord (int32): the first event of the block (integer or boolean), else 0.
// - EventPortObserverRecord (int32): 10 in a block with events, then one less per block down to 0.
// - The observed node is the one the observed object had when the observer's node was made. A negative port
//   index, a missing node or outport, or no record: nothing is written.
// - A helper node handed over later (key 1) replaces the one held; the replaced one is deleted on the model thread.

#include "engine/core/port/Outport.h"
#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/analysis/AnalysisHelperNodes.h"

namespace vnl::core {

class PortObserverBase;

/// The base of the port observer nodes.
class PortObserverNode : public EngineObjectNode {
public:
    /// Takes (making it when missing) the helper's node and the observed object's node.
    explicit PortObserverNode(PortObserverBase* observer);
    /// The key of a new helper node (pointer, owned by the receiver).
    static constexpr int32 kHelperKey = 1;
    /// The key of the observed node (pointer, borrowed; null: the observed node goes).
    static constexpr int32 kObservedKey = 2;

    /// Deletes the helper node.
    ~PortObserverNode() override;

    /// Key 1: the new helper node; key 2: the observed node; the enabled flag (key 0) means nothing here.
    void setArguments(int32 key, engine::Arguments* arguments) override;

    /// Gives up the helper node when `child` is it.
    bool forgetChild(EngineObjectNode* child) override;

    /// The observed node's output of the port index, or null.
    engine::Outport* observedOutport() const;
    /// The observed node, or null.
    EngineObjectNode* observedNode() const noexcept { return mObserved; }
    int32 portIndex() const noexcept { return mPortIndex; }

protected:
    /// The record when it holds `bytes`, else null.
    base::core::uint8* record(base::core::uint32 bytes) const noexcept {
        return mHelper == nullptr ? nullptr : mHelper->record(bytes);
    }

private:
    EngineSharedMemoryHelperNode* mHelper = nullptr;
    EngineObjectNode* mObserved = nullptr;
    int32 mPortIndex;
};

/// The node of an AudioPortObserver.
class AudioPortObserverNode : public PortObserverNode {
public:
    static constexpr base::core::uint32 kRecordBytes = 1043;
    static constexpr int32 kWaveformEntries = 1024;
    static constexpr int32 kWaveformInterval = 100;

    using PortObserverNode::PortObserverNode;

    /// observe.
    engine::ProcessCallback getProcessCallback() override;
    /// The block's step.
    void observe(engine::ProcessContext& context);

private:
    int64 mWaveformCountdown = 0;
    int32 mWaveformIndex = kWaveformEntries - 1;
};

/// The node of a DiscreteParameterPortObserver.
class DiscreteParameterPortObserverNode : public PortObserverNode {
public:
    static constexpr base::core::uint32 kRecordBytes = 4;

    using PortObserverNode::PortObserverNode;

    /// observe.
    engine::ProcessCallback getProcessCallback() override;
    /// The block's step.
    void observe(engine::ProcessContext& context);
};

/// The node of an EventPortObserver.
class EventPortObserverNode : public PortObserverNode {
public:
    static constexpr base::core::uint32 kRecordBytes = 4;
    static constexpr int32 kActivityBlocks = 10;

    using PortObserverNode::PortObserverNode;

    /// observe.
    engine::ProcessCallback getProcessCallback() override;
    /// The block's step.
    void observe(engine::ProcessContext& context);
};

} // namespace vnl::core
