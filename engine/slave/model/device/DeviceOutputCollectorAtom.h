#pragma once

// Aims: an atom that only collects a device's output for the destination named by "destination_ID"; the summing
// is done by the sum atom it owns, so it has no processor of its own and its node works through the sum atom's.
//
// Notes
// - The collector's node holds the sum atom's node (creating it when the sum atom has none) and deletes it with
//   itself, unless the graph took that node away first (forgetChild).

#include "engine/slave/model/AbstractAtomNode.h"
#include "schema/vantel_core/DeviceOutputCollectorAtomBase.h"

namespace vnl::core {

/// The engine class of "device_output_collector_atom".
class DeviceOutputCollectorAtom : public DeviceOutputCollectorAtomBase {
public:
    DeviceOutputCollectorAtom() = default;

    /// A DeviceOutputCollectorNode.
    EngineObjectNode* createNode() override;
    /// None: the sum atom does the work.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
};

/// The node of a DeviceOutputCollectorAtom: the holder of the sum atom's node.
class DeviceOutputCollectorNode : public AbstractAtomNode {
public:
    /// Takes the sum atom's node, created first when the sum atom has none (model thread).
    explicit DeviceOutputCollectorNode(DeviceOutputCollectorAtom* atom);
    ~DeviceOutputCollectorNode() override;

    /// The collector's settings, then the sum atom node's.
    void attachSettingsNode() override;
    bool forgetChild(EngineObjectNode* child) override;

    /// The sum atom's node, or null.
    EngineObjectNode* sumNode() const noexcept { return mSumNode; }

private:
    EngineObjectNode* mSumNode = nullptr;
};

} // namespace vnl::core
