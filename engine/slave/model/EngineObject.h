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
// - A node that keeps a pointer to another object's node (a prerequisite track, an observed port) has its object
//   borrow that node (lendNode). Before the lender's node, or an ancestor's, is queued for deletion, every borrower
//   queues what makes its node drop the pointer, in the same batch; so no node is ever read after its deletion.

#include "base/core/Types.h"
#include "engine/core/core/NodeManager.h"
#include "engine/core/core/NodeMessage.h"
#include "schema/vantel_core/EngineObjectBase.h"
#include "solvane/lib/core/OneToManyRelationshipDefinition.h"

#include <vector>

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

    /// The node, created first when there is none: createNode, the node's initialize, nodeCreated. A node made
    /// here owns the removed nodes (NodeManager::keepRemovedNode) of the objects below this one, which it was built
    /// with; an existing node stays with its owner. Model thread.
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
    /// Queues that `parentNode`'s list `list` empties at once (its childrenChanged), each of the `count` children
    /// `at(i)` answers leaving as unpublishChild lets it leave; nothing without a node or without a current node
    /// manager. Run before the model releases the children. Model thread.
    template <typename At>
    static void unpublishAllChildren(EngineObjectNode* parentNode, int32 list, int32 count, At at);

    /// `borrower`'s node keeps a pointer to this object's node: it hears lentNodeLeaving before that node (or an
    /// ancestor's) is queued for deletion, then nodeLenderGone; nodeLenderGone alone when this object goes first.
    /// One registration per call. Model thread.
    void lendNode(EngineObject* borrower);
    /// Ends one registration of `borrower` (its node no longer keeps the pointer, or it goes).
    void endNodeLoan(const EngineObject* borrower) noexcept;

protected:
    /// Tells the borrowers that this object goes.
    ~EngineObject() override;

    /// `lender`'s node is about to be queued for deletion in `manager`'s open batch: queues what makes this object's
    /// node drop its pointer to it (one registration). Nothing by default.
    virtual void lentNodeLeaving(EngineObject& lender, engine::NodeManager& manager);
    /// One registration with `lender` ended on its side: never touch it again. Nothing by default.
    virtual void nodeLenderGone(EngineObject& lender);
    /// `lender`'s node, which a borrower may have waited for, is built and attached now. Nothing by default.
    virtual void lentNodeReady(EngineObject& lender);
    /// This object's node is built and attached: every borrower hears lentNodeReady. Model thread.
    void tellBorrowersNodeReady();
    /// Nulls every entry of weak list `items` that is `gone`, in place and unannounced: the application still lists
    /// the entry and takes it out by its index later, which must never reach the freed object.
    static void forgetListedInPlace(const solvane::core::OneToManyField& items, const solvane::core::ModelObject* gone);

private:
    /// `node` leaves `parentNode`'s list `list` in `manager`'s open batch: the list's storage plan and the model
    /// weights follow, and an owning list hands the node to the manager until it is listed again or goes.
    static void leaveList(engine::NodeManager& manager, EngineObjectNode* parentNode, int32 list,
                          EngineObjectNode* node);
    /// Queues `parentNode`'s childrenChanged for list `list` in `manager`'s open batch.
    static void listEmptied(engine::NodeManager& manager, EngineObjectNode* parentNode, int32 list);
    /// The removed nodes `manager` keeps whose objects lie below this one are owned by this object's new node.
    void forgetRemovedNodesBelow(engine::NodeManager& manager) const;
    /// Tells the borrowers of this object and of every engine object below it that their nodes go.
    void releaseNodeLoans(engine::NodeManager& manager);

    EngineObjectNode* mNode = nullptr;
    std::vector<EngineObject*> mNodeBorrowers;
};

template <typename At>
void EngineObject::unpublishAllChildren(EngineObjectNode* parentNode, int32 list, int32 count, At at) {
    engine::NodeManager* manager = engine::currentNodeManager();
    if (parentNode == nullptr || manager == nullptr || count <= 0) {
        return;
    }
    for (int32 i = 0; i < count; ++i) {
        if (EngineObject* child = at(i); child != nullptr && child->getNode() != nullptr) {
            leaveList(*manager, parentNode, list, child->getNode());
        }
    }
    listEmptied(*manager, parentNode, list);
}

} // namespace vnl::core
