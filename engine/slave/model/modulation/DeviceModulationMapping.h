#pragma once

// A modulation mapping: routes a modulation source's signal, delayed by a relative delay, to the parameter it
// modulates, with an amount and a polyphony flag (the parameter's node applies them).
//
// Aims
// - Without a delay the mapping hands on the source's buffer itself: no copy, no callback.
// - Everything the delay line needs is made on the model thread: the line for a new delay travels in its record.
//
// Notes
// - Argument keys: 0 amount (double, kept as float), 1 relative delay (a line record), 2 polyphony.
// - The node's parent is the parameter's value-atom node that lists it; its source node is the modulation source's
//   node that owns it. A negative relative delay counts as none: a signal cannot be read ahead.

#include "engine/core/processor/FixedDelayProcessor.h"
#include "engine/slave/model/parameter/ParameterModulation.h"
#include "schema/vantel_core/DeviceModulationMappingBase.h"

namespace vnl::core {

class ModulationSourceAtomNode;

/// The node of a DeviceModulationMapping (see the top of this header).
class DeviceModulationMappingNode final : public ParameterModulationNode {
public:
    static constexpr int32 kAmountKey = 0;
    static constexpr int32 kDelayKey = 1;
    static constexpr int32 kPolyphonicKey = 2;

    /// A node of `mapping`, its delay line sized for the mapping's relative delay (model thread).
    explicit DeviceModulationMappingNode(DeviceModulationMapping* mapping);

    /// The keys of the top of this header; others ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// Leaves the source node's list too (audio thread, as the node leaves the graph).
    void removedFromGraph() override;

    float modulationAmount() const noexcept override { return mAmount; }
    bool isPolyphonicModulation() const noexcept override { return mPolyphonic; }
    /// The source's output 0 (its voices' mean for a polyphonic source), delayed when there is a delay; null
    /// without a source.
    const engine::AudioBuffer* modulationSignal(engine::ProcessContext& context) noexcept override;
    /// Output 0 of the source's processor for `voice` (the first one with one voice); null without a source.
    const engine::AudioBuffer* voiceModulationSignal(int32 voice) noexcept override;

    /// Set by the source node that holds this node (null: none).
    void setSourceNode(ModulationSourceAtomNode* source) noexcept { mSourceNode = source; }
    ModulationSourceAtomNode* sourceNode() const noexcept { return mSourceNode; }
    /// The delay in samples.
    int32 delay() const noexcept { return mDelay.delay(); }

    /// The record of key 1 for `frames` (model thread).
    static engine::Arguments* delayArguments(int32 frames);

private:
    float mAmount;
    bool mPolyphonic;
    ModulationSourceAtomNode* mSourceNode = nullptr;
    const engine::AudioBuffer* mCachedSource = nullptr;
    engine::FixedDelayProcessor mDelay;
};

/// The engine class of "device_modulation_mapping": its setters post to the node.
class DeviceModulationMapping : public DeviceModulationMappingBase {
public:
    DeviceModulationMapping() = default;

    /// A DeviceModulationMappingNode.
    EngineObjectNode* createNode() override;
    /// Each stores the value, then posts it to the node (freed without one).
    void setAmount(double value) override;
    void setRelativeDelay(int32 value) override;
    void setIsPolyphonic(bool value) override;

protected:
    ~DeviceModulationMapping() override = default;

private:
    void sendArgumentsToNode(int32 key, engine::Arguments* arguments);
};

} // namespace vnl::core
