/*
 * Holds the child nodes of a module in three lists and links them to the root module node above.
 * The lists are first filled from the model in initialize and later changed through insertChild,
 * eraseChild and forgetChild. Requests that concern voices or execution climb the parent chain to
 * the nearest root module node; without one they do nothing or answer null.
 */
#include "engine/slave/model/device/GenericModuleNode.h"

#include "engine/slave/model/device/GenericModule.h"
#include "engine/slave/model/device/RootGenericModuleNode.h"
#include "engine/slave/model/device/ProxyPortComponents.h"

namespace vnl::core {

namespace {

/// Fills `list` of `node` from `count` model items that `at` answers (model thread, before publication).
template <typename At> void populate(GenericModuleNode& node, int32 list, int32 count, At at) {
    // Each node is added at the current size of the list, not at i, so an item without a node
    // leaves no gap: if the second of three has none, the others land at 0 and 1.
    for (int32 i = 0; i < count; ++i) {
        auto* item = dynamic_cast<EngineObject*>(at(i));
        if (EngineObjectNode* child = item == nullptr ? nullptr : item->getOrCreateNode()) {
            node.addChild(list, child, node.getChildList(list)->size());
        }
    }
}

} // namespace

GenericModuleNode::GenericModuleNode(Component* module) noexcept : ComponentNodeWithChildren(module) {}

void GenericModuleNode::initialize() {
    ComponentNodeWithChildren::initialize();
    auto* module = dynamic_cast<GenericModuleBase*>(getComponent());
    // The constructor accepts any Component, so the cast can fail; the three lists then stay as
    // they are.
    if (module == nullptr) {
        return;
    }
    populate(*this, kChildComponents, module->getChildComponentsCount(),
             [module](int32 i) { return module->getChildComponent(i); });
    populate(*this, kProxyInPorts, module->getProxyInPortsCount(),
             [module](int32 i) { return module->getProxyInPort(i); });
    populate(*this, kProxyOutPorts, module->getProxyOutPortsCount(),
             [module](int32 i) { return module->getProxyOutPort(i); });
}

engine::ProcessCallback GenericModuleNode::getProcessCallback() {
    return {};
}

engine::Outport* GenericModuleNode::getOutport(uint32) {
    return nullptr;
}

bool GenericModuleNode::connectInput(uint32, engine::Outport*) {
    return false;
}

NodeChildContainerBase* GenericModuleNode::getChildList(int32 index) {
    switch (index) {
    case kChildComponents:
        return &mChildComponents;
    case kProxyInPorts:
        return &mProxyInPorts;
    case kProxyOutPorts:
        return &mProxyOutPorts;
    default:
        return nullptr;
    }
}

bool GenericModuleNode::adoptsChildren(int32 list, EngineObjectNode*, int64) {
    // Relies on the list constants being consecutive. Another list would need this range,
    // getChildList and the loop in attachSettingsNode extended together.
    return list >= kChildComponents && list <= kProxyOutPorts;
}

void GenericModuleNode::insertChild(int32 list, EngineObjectNode* child, int64 index) {
    // The qualified call skips virtual dispatch, so an override in a subclass does not change
    // which lists are handled here; an unknown list number is ignored.
    if (NodeChildContainerBase* children = GenericModuleNode::getChildList(list)) {
        children->insert(child, index);
    }
}

void GenericModuleNode::eraseChild(int32 list, EngineObjectNode* child, int64) {
    if (NodeChildContainerBase* children = GenericModuleNode::getChildList(list)) {
        // The node is found by its pointer, so the index passed in plays no part.
        children->eraseNode(child);
        dropFromRootModule(child);
    }
}

void GenericModuleNode::rebuildChildList(int32) {}

bool GenericModuleNode::forgetChild(EngineObjectNode* child) {
    const bool found = ComponentNodeWithChildren::forgetChild(child);
    // Runs even when the base did not find the child; the result reports the base's answer alone.
    dropFromRootModule(child);
    return found;
}

void GenericModuleNode::dropFromRootModule(EngineObjectNode* child) {
    if (RootGenericModuleNode* root = findRootModule(this)) {
        root->forgetExecutionNode(child);
    }
}

void GenericModuleNode::attachSettingsNode() {
    ComponentNodeWithChildren::attachSettingsNode();
    for (int32 list = kChildComponents; list <= kProxyOutPorts; ++list) {
        // The result is dereferenced untested, so getChildList has to answer a container for each
        // number in this range.
        for (EngineObjectNode* child : *getChildList(list)) {
            if (child != nullptr) {
                child->attachSettingsNode();
            }
        }
    }
}

const base::core::uint8* GenericModuleNode::activeVoices() const {
    const RootGenericModuleNode* root = findRootModule(this);
    return root == nullptr ? nullptr : root->activeVoices();
}

void GenericModuleNode::childProcessorsChanged(ComponentNode* child) {
    if (RootGenericModuleNode* root = findRootModule(this)) {
        root->childProcessorsChanged(child);
    }
}

RootGenericModuleNode* GenericModuleNode::findRootModule(const EngineObjectNode* node) {
    // Starts at the node itself, so a root module node is its own answer, and with nested roots
    // the innermost wins.
    for (auto* current = const_cast<EngineObjectNode*>(node); current != nullptr; current = current->getParent()) {
        if (auto* root = dynamic_cast<RootGenericModuleNode*>(current)) {
            return root;
        }
    }
    return nullptr;
}

} // namespace vnl::core
