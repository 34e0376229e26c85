#pragma once

// A node that belongs to another node outside that node's child lists (a component's "source_to_pull" note
// source, a button's action lists): adopted when the owner is made, deleted with it, forgotten when the graph
// takes it out on its own.

#include "engine/slave/model/EngineObjectNode.h"

namespace vnl::core {

/// Owns one node of type `Node` for the node that holds it.
template <typename Node> class OwnedNode {
public:
    OwnedNode() = default;
    ~OwnedNode() { delete mNode; }
    OwnedNode(const OwnedNode&) = delete;
    OwnedNode& operator=(const OwnedNode&) = delete;

    /// Takes `node` (owned; may be null) below `owner`.
    void adopt(Node* node, EngineObjectNode* owner) {
        if (node != nullptr)
            node->setParent(owner);
        mNode = node;
    }
    /// Lets go of `child` when it is the owned node; true then.
    bool forget(EngineObjectNode* child) noexcept {
        if (child == nullptr || child != mNode)
            return false;
        mNode = nullptr;
        return true;
    }
    Node* get() const noexcept { return mNode; }

private:
    Node* mNode = nullptr;
};

} // namespace vnl::core
