#pragma once

// Auxiliary devices (modulators and modules inside another device) and the grids that hold them. These nodes only
// keep the graph structure alive: the owning device's root module lists the atoms of the auxiliary devices among
// its components to execute and runs them; nothing here processes anything.
//
// Notes
// - An auxiliary device node takes its contents node once, when it is made; a later change of the contents does not
//   reach it. It owns that node unless the node manager took it back first (forgetChild).
// - The grid mirrors only the playback list into its node; the other list is the model's alone.

#include "engine/slave/model/ComponentNodeWithChildren.h"
#include "engine/slave/model/NodeChildContainer.h"
#include "schema/vantel_core/AuxiliaryDeviceBase.h"
#include "schema/vantel_core/AuxiliaryDeviceGridBase.h"

namespace vnl::core {

/// The node of an AuxiliaryDevice: holds the contents node, runs nothing.
class AuxiliaryDeviceNode : public ComponentNodeWithChildren {
public:
    explicit AuxiliaryDeviceNode(Component* device) noexcept;
    /// Deletes the contents node it still holds.
    ~AuxiliaryDeviceNode() override;

    engine::Outport* getOutport(uint32) override { return nullptr; }
    bool connectInput(uint32, engine::Outport*) override { return false; }
    /// The contents' node (made when missing) becomes the contents node.
    void initialize() override;
    /// None: the owning root module runs the atoms.
    engine::ProcessCallback getProcessCallback() override { return {}; }
    /// The contents node's only.
    void attachSettingsNode() override;
    bool forgetChild(EngineObjectNode* child) override;

    ComponentNode* contentsNode() const noexcept { return mContentsNode; }

protected:
    void insertChild(int32, EngineObjectNode*, int64) override {}
    void eraseChild(int32, EngineObjectNode*, int64) override {}
    void rebuildChildList(int32) override {}

private:
    ComponentNode* mContentsNode = nullptr;
};

/// The engine class of "auxiliary_device".
class AuxiliaryDevice : public AuxiliaryDeviceBase {
public:
    AuxiliaryDevice() = default;

    /// An AuxiliaryDeviceNode.
    EngineObjectNode* createNode() override;

protected:
    ~AuxiliaryDevice() override = default;
};

/// The node of an AuxiliaryDeviceGrid: list 0 holds the nodes of the playing auxiliary devices, in order.
class AuxiliaryDeviceGridNode : public ComponentNodeWithChildren {
public:
    static constexpr int32 kDevicesList = 0;

    explicit AuxiliaryDeviceGridNode(Component* grid) noexcept;

    engine::Outport* getOutport(uint32) override { return nullptr; }
    bool connectInput(uint32, engine::Outport*) override { return false; }
    /// The base part, then the nodes of the playback list into list 0.
    void initialize() override;
    /// Only the voice count; other keys are ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// None: the owning root module runs the atoms.
    engine::ProcessCallback getProcessCallback() override { return {}; }
    /// The grid's own, then each auxiliary device's contents node's (another child's own).
    void attachSettingsNode() override;
    NodeChildContainerBase* getChildList(int32 index) override;

    const NodeChildContainer<EngineObjectNode>& devices() const noexcept { return mAuxiliaryDevices; }

protected:
    /// List 0 only; other lists are ignored.
    void insertChild(int32 list, EngineObjectNode* child, int64 index) override;
    void eraseChild(int32 list, EngineObjectNode* child, int64 index) override;
    void rebuildChildList(int32 list) override;

private:
    NodeChildContainer<EngineObjectNode> mAuxiliaryDevices;
};

/// The engine class of "auxiliary_device_grid".
class AuxiliaryDeviceGrid : public AuxiliaryDeviceGridBase {
public:
    AuxiliaryDeviceGrid() = default;

    /// An AuxiliaryDeviceGridNode.
    EngineObjectNode* createNode() override;
    /// The device's node (made, with its settings, when missing) joins the grid's node at `index`.
    void insertPlaybackAuxiliaryDevice(AuxiliaryDevice* item, int32 index) override;
    void removePlaybackAuxiliaryDevice(AuxiliaryDevice* item, int32 index) override;
    void clearPlaybackAuxiliaryDevices() override;

protected:
    ~AuxiliaryDeviceGrid() override = default;
};

} // namespace vnl::core
