#pragma once

// The engine class of "multisample_resource" and its node: the zones of a multisample, as the nodes of its zones in
// the model's order (child list 0), and the data object whose zone choice the sample players trigger.
//
// Notes
// - The data reads the zones straight from the node's list, on the audio thread, where the list also changes
//   (zone insertions and removals are node-manager operations), so a trigger never sees a half-changed list.
// - When the node leaves the graph its data forgets the list: a player that still holds the data then starts
//   nothing, and the zone nodes go with the resource's node on the model thread.

#include "engine/slave/model/NodeChildContainer.h"
#include "engine/slave/model/sampling/MultisampleZone.h"
#include "engine/slave/model/sampling/SamplerResourceNode.h"
#include "schema/vantel_core/MultisampleResourceBase.h"

namespace vnl::core {

/// The node of a MultisampleResource.
class alignas(64) MultiSampleResourceNode : public SamplerResourceNode, public common_atoms::MultisampleZoneList {
public:
    /// A node of `object` with no zones yet.
    explicit MultiSampleResourceNode(EngineObject* object);
    /// Deletes the zone nodes; the data lives on while a player holds it.
    ~MultiSampleResourceNode() override;

    /// Makes the nodes of the current zones (model thread, before the node is published) and the data object.
    void initialize() override;
    /// Inserts a zone node into list 0; any other list is a fatal error.
    void addChild(int32 list, engine::EngineObjectNode* child, int64 index) override;
    /// The zone list owns its nodes.
    bool ownsChildrenOf(int32 list) const override { return list == 0; }
    /// Takes entry `index` out of list 0 without deleting it; any other list is a fatal error.
    void removeChild(int32 list, engine::EngineObjectNode* child, int64 index) override;
    /// Takes storage for list 0 sent ahead of an insertion.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    bool forgetChild(EngineObjectNode* child) override;
    void prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;
    void prepareChildErase(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;
    int64 computeModelWeight() override;
    /// The data forgets the zone list (audio thread).
    void removedFromGraph() override;

    common_atoms::SamplerResourceData* getData() noexcept override { return mData.get(); }
    int64 zoneCount() const noexcept override { return mZones.size(); }
    common_atoms::MultisampleZoneData& zoneAt(int64 index) noexcept override { return mZones.at(index)->zone(); }

private:
    NodeChildContainer<MultisampleZoneNode> mZones;
    base::core::SmartPtr<common_atoms::MultisampleResourceData> mData;
};

/// The engine class of "multisample_resource"; see the top of this header.
class MultisampleResource : public MultisampleResourceBase {
public:
    MultisampleResource() = default;

    EngineObjectNode* createNode() override;
    /// The generated insertion, then the zone's node queued at `index`.
    void insertZone(MultisampleZone* item, base::core::int32 index) override;
    /// The zone's node queued out first, then the generated removal.
    void removeZone(MultisampleZone* item, base::core::int32 index, bool deleted) override;
};

} // namespace vnl::core
