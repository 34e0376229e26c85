/*
 * Builds the node side of auxiliary devices and their grids, and keeps a grid's node list in step
 * with its playback list. A device node fetches its contents node in initialize() and holds it
 * until forgetChild() or its own destruction. A grid node fills list 0 from the model when it is
 * initialized; later insertions, removals and clears reach that list through publishChild() and
 * unpublishChild(), called from the AuxiliaryDeviceGrid overrides.
 */
#include "engine/slave/model/device/AuxiliaryDevice.h"

#include "engine/core/core/Arguments.h"

namespace vnl::core {

AuxiliaryDeviceNode::AuxiliaryDeviceNode(Component* device) noexcept : ComponentNodeWithChildren(device) {}

AuxiliaryDeviceNode::~AuxiliaryDeviceNode() {
    delete mContentsNode;
}

void AuxiliaryDeviceNode::initialize() {
    ComponentNodeWithChildren::initialize();
    auto* device = static_cast<AuxiliaryDevice*>(getComponent());
    Component* contents = device == nullptr ? nullptr : device->getDeviceContents();
    // A contents node that is already held stays in place, so a repeated call neither replaces it
    // nor sets its parent again.
    if (contents == nullptr || mContentsNode != nullptr) {
        return;
    }
    EngineObjectNode* node = contents->getOrCreateNode();
    mContentsNode = node == nullptr ? nullptr : node->asComponentNode();
    if (mContentsNode != nullptr) {
        mContentsNode->setParent(this);
    }
}

void AuxiliaryDeviceNode::attachSettingsNode() {
    if (mContentsNode != nullptr) {
        mContentsNode->attachSettingsNode();
    }
}

// Clearing the field hands the contents node over to the caller: the destructor would otherwise
// delete a node that no longer belongs here.
bool AuxiliaryDeviceNode::forgetChild(EngineObjectNode* child) {
    if (child != nullptr && child == mContentsNode) {
        mContentsNode = nullptr;
        child->setParent(nullptr);
        return true;
    }
    return ComponentNodeWithChildren::forgetChild(child);
}

EngineObjectNode* AuxiliaryDevice::createNode() {
    return new AuxiliaryDeviceNode(this);
}

AuxiliaryDeviceGridNode::AuxiliaryDeviceGridNode(Component* grid) noexcept : ComponentNodeWithChildren(grid) {}

void AuxiliaryDeviceGridNode::initialize() {
    ComponentNodeWithChildren::initialize();
    auto* grid = static_cast<AuxiliaryDeviceGrid*>(getComponent());
    if (grid == nullptr) {
        return;
    }
    for (int32 i = 0; i < grid->getPlaybackAuxiliaryDevicesCount(); ++i) {
        AuxiliaryDevice* device = grid->getPlaybackAuxiliaryDevice(i);
        if (EngineObjectNode* node = device == nullptr ? nullptr : device->getOrCreateNode()) {
            // The current size as index appends, which keeps playback order even when a device
            // without a node is skipped.
            addChild(kDevicesList, node, mAuxiliaryDevices.size());
        }
    }
}

// A key missing from this test never reaches the base class, so a newly supported key must be
// added here too.
void AuxiliaryDeviceGridNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == engine::Arguments::kChannelCountKey || key == ChildStorageArguments::kKey) {
        ComponentNodeWithChildren::setArguments(key, arguments);
    }
}

void AuxiliaryDeviceGridNode::attachSettingsNode() {
    ComponentNode::attachSettingsNode();
    for (EngineObjectNode* child : mAuxiliaryDevices) {
        if (auto* device = dynamic_cast<AuxiliaryDeviceNode*>(child)) {
            device->attachSettingsNode();
        } else if (child != nullptr) {
            child->attachSettingsNode();
        }
    }
}

NodeChildContainerBase* AuxiliaryDeviceGridNode::getChildList(int32 index) {
    return index == kDevicesList ? &mAuxiliaryDevices : nullptr;
}

void AuxiliaryDeviceGridNode::insertChild(int32 list, EngineObjectNode* child, int64 index) {
    if (list == kDevicesList && child != nullptr) {
        mAuxiliaryDevices.insert(child, index);
    }
}

void AuxiliaryDeviceGridNode::eraseChild(int32 list, EngineObjectNode* child, int64) {
    if (list == kDevicesList) {
        // The node itself is looked up, so the unused index need not match its position.
        mAuxiliaryDevices.eraseNode(child);
    }
}

void AuxiliaryDeviceGridNode::rebuildChildList(int32 list) {
    if (list == kDevicesList) {
        mAuxiliaryDevices.clear();
    }
}

EngineObjectNode* AuxiliaryDeviceGrid::createNode() {
    return new AuxiliaryDeviceGridNode(this);
}

void AuxiliaryDeviceGrid::insertPlaybackAuxiliaryDevice(AuxiliaryDevice* item, int32 index) {
    AuxiliaryDeviceGridBase::insertPlaybackAuxiliaryDevice(item, index);
    // Without a grid node there is nothing to publish; initialize() picks the device up from the
    // playback list later.
    if (item == nullptr || getNode() == nullptr || engine::currentNodeManager() == nullptr) {
        return;
    }
    // Read before getOrCreateNode(), after which a new node could not be told from an old one; an
    // existing node does not get its settings attached again.
    const bool fresh = item->getNode() == nullptr;
    EngineObjectNode* node = item->getOrCreateNode();
    if (fresh && node != nullptr) {
        node->attachSettingsNode();
    }
    EngineObject::publishChild(getNode(), AuxiliaryDeviceGridNode::kDevicesList, item, index);
}

void AuxiliaryDeviceGrid::removePlaybackAuxiliaryDevice(AuxiliaryDevice* item, int32 index) {
    EngineObject::unpublishChild(getNode(), AuxiliaryDeviceGridNode::kDevicesList, item, index);
    AuxiliaryDeviceGridBase::removePlaybackAuxiliaryDevice(item, index);
}

void AuxiliaryDeviceGrid::clearPlaybackAuxiliaryDevices() {
    // Going from the back keeps the indexes of the remaining entries valid: three devices are
    // unpublished as 2, 1, 0. The base list is cleared last because the loop still reads its
    // items.
    for (int32 i = getPlaybackAuxiliaryDevicesCount() - 1; i >= 0; --i) {
        EngineObject::unpublishChild(getNode(), AuxiliaryDeviceGridNode::kDevicesList, getPlaybackAuxiliaryDevice(i),
                                     i);
    }
    AuxiliaryDeviceGridBase::clearPlaybackAuxiliaryDevices();
}

} // namespace vnl::core
