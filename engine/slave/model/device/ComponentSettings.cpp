/*
 * Carries edits of a component's inport connections and polyphony from the model to its settings
 * node as queued argument records. Each connection edit changes the base class first, then queues
 * a record for the node through sendToNode(), and finally calls postToRootModule() so that the
 * owning root module is invalidated. Insertions, removals and clears also update the node's
 * planned record count, which decides when larger storage has to be sent.
 */
#include "engine/slave/model/device/ComponentSettings.h"

#include "engine/core/core/NodeManager.h"
#include "engine/slave/model/Atom.h"
#include "engine/slave/model/device/ComponentSettingsNode.h"
#include "engine/slave/model/device/InportConnectionSupport.h"
#include "engine/slave/model/device/RootGenericModule.h"
#include "engine/slave/model/device/RootGenericModuleNode.h"
#include "schema/vantel_core/InportConnectionBase.h"

#include <memory>

namespace vnl::core {

InportConnectionValues inportConnectionValues(const InportConnection* connection) {
    InportConnectionValues values;
    if (connection == nullptr) {
        return values;
    }
    // A source that is no EngineObject, or has no node yet, gives a null source; the other values
    // are still filled in.
    const auto* source = dynamic_cast<const EngineObject*>(connection->getProcessableSourceComponent());
    values.mSource = source == nullptr ? nullptr : source->getNode();
    values.mOutportIndex = connection->getEngineOutportIndex();
    values.mHighQuality = connection->getHighQuality();
    values.mUnconnectedValue = connection->getUnconnectedValue();
    return values;
}

EngineObjectNode* ComponentSettings::createNode() {
    return new ComponentSettingsNode(this);
}

engine::Arguments* ComponentSettings::recordOf(const InportConnection& connection, int32 index) {
    const InportConnectionValues values = inportConnectionValues(&connection);
    return ComponentSettingsNode::makeRecord(index, values.mSource, values.mOutportIndex, values.mHighQuality,
                                             values.mUnconnectedValue);
}

void ComponentSettings::sendToNode(int32 key, engine::Arguments* arguments) {
    // Ownership is taken on entry and released only into the manager's call, so callers can pass a
    // new record without checking for a node or manager first.
    std::unique_ptr<engine::Arguments> owned(arguments);
    engine::NodeManager* manager = engine::currentNodeManager();
    if (getNode() != nullptr && manager != nullptr) {
        manager->setArguments(getNode(), key, owned.release());
    }
}

// Does nothing when the parent is not a Component. A component that is not an Atom, or an atom
// without a node, skips the resend but still has its root module invalidated.
void ComponentSettings::postToRootModule(bool reconfigure) {
    auto* component = dynamic_cast<Component*>(getParent());
    if (reconfigure) {
        if (auto* atom = dynamic_cast<Atom*>(component); atom != nullptr && atom->getNode() != nullptr) {
            atom->sendConfigurationToNode();
        }
    }
    RootGenericModule* root = component == nullptr ? nullptr : RootGenericModule::findOwningRootModule(component);
    engine::NodeManager* manager = engine::currentNodeManager();
    if (root != nullptr && root->getNode() != nullptr && manager != nullptr) {
        manager->setArguments(root->getNode(), RootGenericModuleNode::kInvalidateKey, new engine::Arguments());
    }
}

void ComponentSettings::insertInportConnection(InportConnection* item, int32 index) {
    ComponentSettingsBase::insertInportConnection(item, index);
    if (item != nullptr) {
        // This is the same condition that sendToNode() tests, so the plan counts just the
        // insertions that are really queued. Counting one that is then dropped would make the
        // planned size drift from the node's records.
        if (auto* node = static_cast<ComponentSettingsNode*>(getNode()); node != nullptr && engine::currentNodeManager()) {
            if (engine::Arguments* room = node->planInsert()) {
                // The storage must be queued before the insertion, since the node drops an
                // insertion it has no room for.
                sendToNode(ComponentSettingsNode::kStorageKey, room);
            }
        }
        sendToNode(ComponentSettingsNode::kInsertKey, recordOf(*item, index));
    }
    postToRootModule(true);
}

void ComponentSettings::removeInportConnection(InportConnection* item, int32 index, bool deleted) {
    ComponentSettingsBase::removeInportConnection(item, index, deleted);
    if (auto* node = static_cast<ComponentSettingsNode*>(getNode()); node != nullptr && engine::currentNodeManager()) {
        // Counted under the condition that lets the removal be queued, which keeps later
        // planInsert() decisions right.
        node->planErase();
    }
    sendToNode(ComponentSettingsNode::kRemoveKey, engine::Arguments::ofInt(index));
    postToRootModule(true);
}

void ComponentSettings::clearInportConnections() {
    ComponentSettingsBase::clearInportConnections();
    if (auto* node = static_cast<ComponentSettingsNode*>(getNode()); node != nullptr && engine::currentNodeManager()) {
        node->planClear();
    }
    sendToNode(ComponentSettingsNode::kClearKey, new engine::Arguments());
    postToRootModule(true);
}

void ComponentSettings::inportConnectionChanged(InportConnection* inportConnection) {
    const int32 index = inportConnection == nullptr ? -1 : indexOfInportConnection(inportConnection);
    if (index < 0) {
        return; // not one of ours: nothing to mirror
    }
    // An overwrite leaves the number of records unchanged, so no planning call is needed.
    sendToNode(ComponentSettingsNode::kOverwriteKey, recordOf(*inportConnection, index));
    postToRootModule(false);
}

void ComponentSettings::setIsEffectivelyPolyphonic(bool value) {
    ComponentSettingsBase::setIsEffectivelyPolyphonic(value);
    // The component hears of the change before the settings node's record is queued; a parent of
    // another type is skipped and the node still gets the value.
    if (auto* component = dynamic_cast<Component*>(getParent())) {
        component->polyphonyChanged(value);
        component->updateVoiceCount();
    }
    sendToNode(ComponentSettingsNode::kPolyphonicKey, engine::Arguments::ofBool(value));
}

} // namespace vnl::core
