#pragma once

// Engine objects: the model objects of a project that own a graph node.
//
// Aims
// - The object lives on the model thread ("Object Manager"), its node on the audio thread. The object creates and
//   initialises the node before anything on the audio thread can see it; from then on it changes the node only
//   through operations queued in the open node-manager batch.
// - The graph owns the node (its parent's child container, a component node's settings slot, or the engine for the
//   document root). The object never deletes its node: when its last reference goes inside an open batch it queues
//   the node's deletion and stays alive, with a count of zero, until the audio thread has handed the node back; the
//   node manager then deletes the object, then the node.
//
// Notes
// - `createNode` answers null in this base so that the generated plain classes of concrete engine objects without
//   a node class of their own still compile; such objects simply have no node.
// - publishChild and unpublishChild are the two halves every engine class with child objects runs from its
//   relationship overrides: node created and initialised on the model thread, then one queued insertion (or removal)
//   at the parent's node. Before an insertion that would grow a child container or an ordered-children array, the
//   larger storage is prepared here and sent ahead in the same batch, so the audio thread never allocates.

#include "base/core/Types.h"
#include "engine/core/core/NodeManager.h"
#include "engine/core/core/NodeMessage.h"
#include "schema/vantel_core/EngineObjectBase.h"

namespace vnl::core {

using base::core::int32;
using base::core::int64;

class EngineObjectNode;

/// The base of every engine model object: owns at most one graph node (see the top of this header).
class EngineObject : public EngineObjectBase, public engine::NodeOwner {
public:
    EngineObject() = default;

    /// A new node of the class's own node type bound to this object, or null for an object without a node.
    virtual EngineObjectNode* createNode();
    /// A message the node posted, on the model thread; `payload` is borrowed. Nothing by default.
    void receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) override;
    /// Called once right after the node was created and initialised; nothing by default.
    virtual void nodeCreated(EngineObjectNode* node);
    /// The parent's answer when the parent is an engine object, else true.
    virtual bool isOutsideArrangement();

    /// The node, created first when there is none: createNode, the node's initialize, nodeCreated. Model thread.
    EngineObjectNode* getOrCreateNode();
    /// Runs `node`'s initialize, keeps it as the node and calls nodeCreated. Model thread.
    void setNode(EngineObjectNode* node);
    /// The node, or null.
    EngineObjectNode* getNode() const noexcept { return mNode; }

    /// Queues the deletion of the node when a batch is open and keeps the object until the node came back; else
    /// lets it go at once (its node, if any, stays with whoever owns it).
    bool canDestroyNow() override;

    /// The parent model object as an engine object, or null.
    engine::NodeOwner* parentNodeOwner() const override;
    /// Deletes the object for good (after its node came back).
    void finalDelete() override;

    /// Publishes `child`'s node (created and initialised first) at `parentNode`'s list `list`, position `index`, in
    /// the open batch; nothing without a node or without a current node manager. Model thread.
    static void publishChild(EngineObjectNode* parentNode, int32 list, EngineObject* child, int64 index);
    /// Queues the removal of `child`'s node from `parentNode`'s list `list` at `index`; nothing when either has no
    /// node. Run before the model releases the child, so the removal precedes the deletion in the batch.
    static void unpublishChild(EngineObjectNode* parentNode, int32 list, EngineObject* child, int64 index);

protected:
    ~EngineObject() override = default;

private:
    EngineObjectNode* mNode = nullptr;
};

} // namespace vnl::core
