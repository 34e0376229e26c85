/*
 * Keeps the module's node in step with edits of the model's three lists. An insertion changes the
 * model first and then publishes the item's node; a removal or clear unpublishes first and changes
 * the model last. The three lists follow the same pattern and differ in the list number they pass.
 * Waking goes the other way, up to the node of the owning root module.
 */
#include "engine/slave/model/device/GenericModule.h"

#include "engine/core/core/NodeManager.h"
#include "engine/slave/model/device/GenericModuleNode.h"
#include "engine/slave/model/device/RootGenericModule.h"
#include "engine/slave/model/device/RootGenericModuleNode.h"
#include "engine/slave/model/device/ProxyPortComponents.h"

namespace vnl::core {

namespace {

/// Publishes `item`'s node at `list`, `index` of `module`'s node; a node made just now gets its settings first.
void publishComponent(EngineObjectNode* moduleNode, int32 list, Component* item, int32 index) {
    // Without a module node there is nothing to publish to; GenericModuleNode::initialize reads
    // the model's lists itself, so items inserted earlier are picked up there.
    if (moduleNode == nullptr || item == nullptr || engine::currentNodeManager() == nullptr) {
        return;
    }
    // Tested before getOrCreateNode, because afterwards a new node could not be told from an
    // existing one, whose settings are not attached again here.
    if (item->getNode() == nullptr) {
        if (EngineObjectNode* node = item->getOrCreateNode()) {
            node->attachSettingsNode();
        }
    }
    EngineObject::publishChild(moduleNode, list, item, index);
}

} // namespace

EngineObjectNode* GenericModule::createNode() {
    return new GenericModuleNode(this);
}

template <typename Count, typename At> void GenericModule::unpublishAll(int32 list, Count count, At at) {
    // The count is read once, which holds because the model list stays unchanged until the
    // caller's base clear. Three items go as 2, 1, 0, so each index still fits a list that has
    // lost only its tail.
    for (int32 i = count() - 1; i >= 0; --i) {
        EngineObject::unpublishChild(getNode(), list, at(i), i);
    }
}

void GenericModule::insertChildComponent(Component* item, int32 index) {
    GenericModuleBase::insertChildComponent(item, index);
    publishComponent(getNode(), GenericModuleNode::kChildComponents, item, index);
}

void GenericModule::removeChildComponent(Component* item, int32 index, bool deleted) {
    EngineObject::unpublishChild(getNode(), GenericModuleNode::kChildComponents, item, index);
    GenericModuleBase::removeChildComponent(item, index, deleted);
}

void GenericModule::clearChildComponents() {
    // Has to run before the base clear: both lambdas read the model list, and an emptied one would
    // leave the nodes published.
    unpublishAll(
        GenericModuleNode::kChildComponents, [this] { return getChildComponentsCount(); },
        [this](int32 i) { return getChildComponent(i); });
    GenericModuleBase::clearChildComponents();
}

void GenericModule::insertProxyInPort(ProxyInPortComponent* item, int32 index) {
    GenericModuleBase::insertProxyInPort(item, index);
    publishComponent(getNode(), GenericModuleNode::kProxyInPorts, item, index);
}

void GenericModule::removeProxyInPort(ProxyInPortComponent* item, int32 index, bool deleted) {
    EngineObject::unpublishChild(getNode(), GenericModuleNode::kProxyInPorts, item, index);
    GenericModuleBase::removeProxyInPort(item, index, deleted);
}

void GenericModule::clearProxyInPorts() {
    unpublishAll(
        GenericModuleNode::kProxyInPorts, [this] { return getProxyInPortsCount(); },
        [this](int32 i) { return getProxyInPort(i); });
    GenericModuleBase::clearProxyInPorts();
}

void GenericModule::insertProxyOutPort(ProxyOutPortComponent* item, int32 index) {
    GenericModuleBase::insertProxyOutPort(item, index);
    publishComponent(getNode(), GenericModuleNode::kProxyOutPorts, item, index);
}

void GenericModule::removeProxyOutPort(ProxyOutPortComponent* item, int32 index, bool deleted) {
    EngineObject::unpublishChild(getNode(), GenericModuleNode::kProxyOutPorts, item, index);
    GenericModuleBase::removeProxyOutPort(item, index, deleted);
}

void GenericModule::clearProxyOutPorts() {
    unpublishAll(
        GenericModuleNode::kProxyOutPorts, [this] { return getProxyOutPortsCount(); },
        [this](int32 i) { return getProxyOutPort(i); });
    GenericModuleBase::clearProxyOutPorts();
}

void GenericModule::doWakeUp() {
    RootGenericModule* root = RootGenericModule::findOwningRootModule(this);
    engine::NodeManager* manager = engine::currentNodeManager();
    // The message is addressed to the root's node through the current manager, so the wake-up is
    // silently dropped when the root, its node or the manager is missing.
    if (root != nullptr && root->getNode() != nullptr && manager != nullptr) {
        manager->setArguments(root->getNode(), RootGenericModuleNode::kWakeKey, new engine::Arguments());
    }
}

} // namespace vnl::core
