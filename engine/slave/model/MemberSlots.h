#pragma once

// Member slots: a node's slot that holds the node of one member object (an atom, a helper) and owns it. Replacing
// the member takes the old node out of the slot in the same batch, before the model lets go of the old object, so
// a deletion of that node follows its removal; an old member that lives on leaves its node to the node manager,
// which deletes it at its end unless it is listed again or goes with its object first.

#include "engine/core/core/NodeManager.h"
#include "engine/slave/model/EngineObject.h"
#include "engine/slave/model/EngineObjectNode.h"

namespace vnl::core {

/// Queues that `old`'s node leaves `ownerNode`'s slot `slot`; the node manager keeps it. Nothing without a node or a
/// current node manager. Run before the model lets go of `old`. Model thread.
inline void unpublishMember(EngineObjectNode* ownerNode, int32 slot, EngineObject* old) {
    engine::NodeManager* manager = engine::currentNodeManager();
    if (manager == nullptr || ownerNode == nullptr || old == nullptr || old->getNode() == nullptr)
        return;
    manager->removeChild(ownerNode, slot, old->getNode(), 0);
    manager->keepRemovedNode(old->getNode());
}

/// Queues `node` into `ownerNode`'s slot `slot`, which owns it from then on. Nothing without either or without a
/// current node manager. Model thread.
inline void publishMember(EngineObjectNode* ownerNode, int32 slot, EngineObjectNode* node) {
    engine::NodeManager* manager = engine::currentNodeManager();
    if (manager == nullptr || ownerNode == nullptr || node == nullptr)
        return;
    manager->addChild(ownerNode, slot, node, 0, true);
}

} // namespace vnl::core
