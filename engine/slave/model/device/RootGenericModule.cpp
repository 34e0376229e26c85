/*
 * Keeps the model side of a device graph's root module and carries its changes to the node that
 * runs on the audio side. Each setter first updates the base class and then sends the value to the
 * node as arguments, while list changes go through the node manager, which exists only inside a
 * change set. In the other direction, receiveNodeMessage() answers the node's requests for
 * converters and constants. The static lookup at the end finds which root module a model object
 * runs in.
 */
#include "engine/slave/model/device/RootGenericModule.h"

#include "base/core/Exception.h"
#include "base/core/StringBuilder.h"
#include "engine/core/core/NodeManager.h"
#include "engine/slave/model/Atom.h"
#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/device/RootGenericModuleNode.h"
#include "schema/vantel_core/NativeDeviceBase.h"
#include "schema/vantel_core/PluginDeviceBase.h"
#include "schema/vantel_core/PluginDeviceContentsBase.h"
#include "engine/slave/model/plugin/PluginRootGenericModule.h"

namespace vnl::core {

int32 RootGenericModule::voiceCount() const {
    return 1;
}

int32 RootGenericModule::voiceCountForChildren() const {
    return voiceCount();
}

void RootGenericModule::insertComponentToExecute(Component* item, int32 index) {
    if (item != nullptr && (item == this || isDescendantOf(item))) {
        // The module or one of its ancestors (its device, the chain above) would run inside itself, recursing on
        // the audio thread without end; the change is refused before anything changed.
        throw base::core::Exception(base::core::String(base::core::StringBuilder("Component ")
                                                       << item->getObjectId() << " contains root module "
                                                       << getObjectId() << ", which cannot run it"));
    }
    // The model list takes the item first, whether or not nodes exist; the steps after it only
    // mirror the change into a live node.
    RootGenericModuleBase::insertComponentToExecute(item, index);
    engine::NodeManager* manager = engine::currentNodeManager();
    if (item == nullptr || getNode() == nullptr || manager == nullptr || item->getNode() == nullptr) {
        return; // an item without a node is listed when its node is made with the module's
    }
    if (auto* atom = dynamic_cast<Atom*>(item)) {
        // The atom takes its voice count from the module before its node joins the list.
        atom->updateVoiceCount();
    }
    // Must come before addChild(): it may send larger flat-list storage, which has to reach the
    // node ahead of the entry that needs it.
    getNode()->prepareChildInsert(*manager, RootGenericModuleNode::kExecutionList, item->getNode());
    manager->addChild(getNode(), RootGenericModuleNode::kExecutionList, item->getNode(), index);
}

void RootGenericModule::removeComponentToExecute(Component* item, int32 index) {
    // The reverse order of insertion: the node side lets go first, while the model still lists the
    // item, and the model list changes last.
    engine::NodeManager* manager = engine::currentNodeManager();
    if (item != nullptr && getNode() != nullptr && manager != nullptr && item->getNode() != nullptr) {
        getNode()->prepareChildErase(*manager, RootGenericModuleNode::kExecutionList, item->getNode());
        manager->removeChild(getNode(), RootGenericModuleNode::kExecutionList, item->getNode(), index);
    }
    RootGenericModuleBase::removeComponentToExecute(item, index);
}

void RootGenericModule::clearComponentsToExecute() {
    // The model list is emptied before the node is told that its children changed.
    RootGenericModuleBase::clearComponentsToExecute();
    if (engine::NodeManager* manager = engine::currentNodeManager(); manager != nullptr && getNode() != nullptr) {
        manager->notifyChildrenChanged(getNode(), RootGenericModuleNode::kExecutionList);
    }
}

void RootGenericModule::setSleepLevelThreshold(double value) {
    RootGenericModuleBase::setSleepLevelThreshold(value);
    // Sent in decibels as set; the node turns it into a linear level.
    sendArgumentsToNode(RootGenericModuleNode::kThresholdKey, engine::Arguments::ofDouble(value));
}

void RootGenericModule::setSleepLevelTimeout(double value) {
    RootGenericModuleBase::setSleepLevelTimeout(value);
    sendArgumentsToNode(RootGenericModuleNode::kTimeoutKey, engine::Arguments::ofDouble(value));
}

void RootGenericModule::setProcessingStrategy(RootGenericModuleProcessingStrategy* value) {
    RootGenericModuleBase::setProcessingStrategy(value);
    // Null has no ordinal to send, so the node keeps the strategy it had.
    if (value != nullptr) {
        sendArgumentsToNode(RootGenericModuleNode::kStrategyKey, engine::Arguments::ofInt(value->getOrdinal()));
    }
}

void RootGenericModule::receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) {
    auto* node = dynamic_cast<RootGenericModuleNode*>(getNode());
    if (id != RootGenericModuleNode::kResourceRequestMessage || node == nullptr) {
        RootGenericModuleBase::receiveNodeMessage(id, payload);
        return;
    }
    // Inside a change set the answer travels with it; between change sets it goes in a batch of its own.
    engine::NodeManager* manager = engine::currentNodeManager();
    const bool ownBatch = manager == nullptr;
    if (ownBatch) {
        manager = EngineObjectNode::messageManager();
    }
    if (manager == nullptr) {
        return;
    }
    // The node's request list is read here on the model thread. The node leaves that list alone
    // until these arguments arrive, so the answer has to be built from the node that asked.
    manager->setArguments(node, RootGenericModuleNode::kResourcesKey, node->makeRequestedResources());
    // Only a batch opened here is committed here; inside a change set the commit belongs to
    // whoever opened it.
    if (ownBatch) {
        manager->commitBatch();
    }
}

RootGenericModule* RootGenericModule::findOwningRootModule(solvane::core::ModelObject* object) {
    // Walks from the object itself up through its parents. An atom inside the contents meets its
    // root module before the device, while an object in a modulator reaches the device first and
    // is sent across to the device's contents. Contents of another class give null, and the walk
    // does not go on to outer devices.
    for (solvane::core::ModelObject* current = object; current != nullptr; current = current->getParent()) {
        if (auto* root = dynamic_cast<RootGenericModule*>(current)) {
            return root;
        }
        // A component beside the contents (in a modulator or module of the device) runs in the device's graph.
        if (auto* device = dynamic_cast<NativeDeviceBase*>(current)) {
            return dynamic_cast<RootGenericModule*>(device->getDeviceContents());
        }
        if (auto* device = dynamic_cast<PluginDeviceBase*>(current)) {
            auto* contents = dynamic_cast<PluginDeviceContentsBase*>(device->getDeviceContents());
            return contents == nullptr ? nullptr : contents->getPluginRootGenericModule();
        }
    }
    return nullptr;
}

} // namespace vnl::core
