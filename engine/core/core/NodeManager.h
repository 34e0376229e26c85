#pragma once

// The bridge that carries graph changes from the model thread to the audio thread and deleted nodes back.
//
// Aims
// - The model thread ("Object Manager") owns the model, the audio thread owns the graph, and neither ever waits for
//   the other on the audio path. Every change the model makes to the graph is recorded as a NodeOperation in the
//   open OperationBatch; at the end of the model's change set the batch is committed to a lock-free ring, and at the
//   start of every internal block the audio thread applies all committed batches, oldest first and each one whole:
//   the graph never sees half a change set.
// - Nothing is freed on the audio thread at all. An applied batch travels back to the model thread through a second
//   ring, and the model thread destroys it there, after it has deleted the nodes the batch detached and their engine
//   objects. An engine object whose node is still in the graph stays alive (pending deletion) until then.
// - The block that follows an apply still lets go of what the batch took out (a sequencer ends a removed clip, a
//   player stops on the clip's sample), while the model thread's tick runs beside it. So a batch applied for a block
//   (applyBatchesForBlock) may be released only once that block has run: the next block's apply says so.
// - Nodes tell their engine objects things through node messages, posted lock-free from any thread and delivered on
//   the model thread by processReturns(), which the model's 15 ms tick calls. A message for an object that is
//   pending deletion, or inside the model tree of one, is dropped.
//
// Notes
// - Both rings only ever hold batches that are in flight (committed and not yet destroyed by the model thread), and
//   commitBatch() waits, draining returns, while 65,535 are in flight; so neither ring can fill, a full ring can never
//   look empty, and no change set is lost. In practice this bound is met only when the audio thread has stopped
//   applying batches without the manager being switched to synchronous mode.
// - processReturns() notes how many batches have come back before it drains the messages, and releases only those.
//   A node posts its last messages before the block in which it is detached, so every message of a released node
//   has been seen (and dropped) before its object goes: no message can reach a deleted object later.
// - Event buffers never grow on the audio thread (EventBuffer.h). A buffer made while this manager is current posts
//   itself to eventBufferGrowthQueue() when it passes its high-water mark; processReturns() makes the larger storage
//   and sends it in a batch of its own, which the applying thread hands to the buffer at the start of a block. While
//   such a batch is in flight, returned batches that delete nodes wait: a buffer it names stays alive until it has
//   been applied and has come back.
// - In synchronous mode (audio device closed) commitBatch() applies the batch and processes the returns at once on
//   the model thread. The mode is entered once and never left.
// - The queueing operations, beginBatch(), commitBatch() and processReturns() run on the model thread only;
//   applyBatches() on the one thread that applies graph changes (the audio thread, the offline renderer, or the model
//   thread in synchronous mode); postMessage() on any thread.
// - A node its owning list gave up while its engine object lives on (a plain remove: the object may be inserted
//   again) is kept here until it is listed again or its object is deleted; the manager deletes what it still keeps
//   at its end. Such an object may lose its last reference while processReturns() deletes another object (a
//   deleted track a send still targeted): its node is no part of the node deleted, so its deletion is queued as
//   at any release, never done at once beside a node the manager still keeps.
// - The manager ends after the applying thread has stopped for good. It applies nothing then: it carries out the
//   deletions of the batches that came back, deletes the engine objects whose node deletion never reached the graph
//   (those nodes stay with the lists that hold them) and the nodes no list holds: the removed ones, and those
//   whose insertion into an owning list was never applied.

#include "base/core/BoundedQueue.h"
#include "base/core/Object.h"
#include "base/core/PointerRing.h"
#include "base/core/Types.h"
#include "engine/core/core/AlignedClass.h"
#include "engine/core/core/EngineNode.h"
#include "engine/core/core/NodeMessage.h"
#include "engine/core/include/engine/event/EventBuffer.h"

#include <atomic>
#include <vector>

namespace solvane::core {
class ObjectManager;
}

namespace engine {

using base::core::int32;
using base::core::int64;
using base::core::uint64;

class Arguments;
class Engine;
struct NodeOperation;
class OperationBatch;

/// What the node manager needs of an engine object, the model object that owns a graph node.
class NodeOwner {
public:
    /// The engine object of this object's model parent, or null at the top of the model tree.
    virtual NodeOwner* parentNodeOwner() const = 0;
    /// Receives message `id` from the object's node on the model thread; `payload` (possibly null) is borrowed for
    /// the call and deleted afterwards.
    virtual void receiveNodeMessage(int32 id, NodeMessagePayload* payload) = 0;
    /// Destroys the object for good after its node came back (for a model object: its Object::deleteObject()).
    virtual void finalDelete() = 0;

protected:
    NodeOwner() = default;
    ~NodeOwner() = default;
};

class NodeManager;

/// Told on the model thread when a node manager destroys an engine object for good.
class DeleteEngineObjectListener {
public:
    /// `object` is destroyed right after this call.
    virtual void engineObjectDeleted(NodeOwner* object) = 0;
    /// `manager` goes away: the listener is no longer registered with it.
    virtual void nodeManagerDeleted(NodeManager* manager) = 0;

protected:
    DeleteEngineObjectListener() = default;
    ~DeleteEngineObjectListener() = default;
};

/// A graph node owned by an engine object: the target of the node manager's structural operations.
class EngineObjectNode : public EngineNode {
public:
    /// Adds `child` to child list `listNumber` at the model's `position`.
    virtual void addChild(int32 listNumber, EngineObjectNode* child, int64 position) = 0;
    /// Removes `child` from child list `listNumber`; `position` is where the model had it.
    virtual void removeChild(int32 listNumber, EngineObjectNode* child, int64 position) = 0;
    /// Child list `listNumber` changed in the model (order or contents).
    virtual void childrenChanged(int32 listNumber) = 0;
    /// Takes the node out of the graph before it goes back to the model thread to be deleted.
    virtual void detach() = 0;

    /// The engine object that owns this node (borrowed); null for a node without one.
    NodeOwner* engineObject() const noexcept { return mEngineObject; }

protected:
    /// A node owned by `engineObject`.
    explicit EngineObjectNode(NodeOwner* engineObject) noexcept : mEngineObject(engineObject) {}

    /// The owning engine object (borrowed).
    NodeOwner* mEngineObject;
};

/// The node manager of one project engine (see the top of this header).
class NodeManager : public AlignedClass<64>, public base::core::NonCopyable, public base::core::NonMovable {
public:
    /// Slots of each ring.
    static constexpr int32 kRingSlots = 65536;
    /// Most batches committed and not yet destroyed; commitBatch() waits at this bound.
    static constexpr int64 kMaxBatchesInFlight = kRingSlots - 1;
    /// Messages the queue holds before postMessage() drops one.
    static constexpr int32 kMessageCapacity = 65536;
    /// Growth requests the queue holds; a buffer that finds it full asks again at its next crossing.
    static constexpr int32 kGrowthRequestCapacity = 4096;

    /// The manager of `owner`'s graph, bracketed by `objectManager`'s actions, with its first batch open.
    NodeManager(Engine* owner, solvane::core::ObjectManager* objectManager);
    /// Drops the queued messages undelivered and every batch unapplied; carries out the deletions of the batches
    /// that came back, deletes the engine objects still pending and the removed nodes no list holds (see the top).
    ~NodeManager();

    // Model thread.

    /// Opens a batch for the change set that begins; a batch already open (with operations queued between change
    /// sets) stays open, so its operations travel with this change set.
    void beginBatch();
    /// Queues: `parent` adds `child` to list `listNumber` at `position`; `owningList`: that list owns its nodes, and
    /// a removed node the manager kept (keepRemovedNode) is its list's again.
    void addChild(EngineObjectNode* parent, int32 listNumber, EngineObjectNode* child, int64 position,
                  bool owningList = false);
    /// Queues: `parent` removes `child` from list `listNumber` (model position `position`).
    void removeChild(EngineObjectNode* parent, int32 listNumber, EngineObjectNode* child, int64 position);
    /// Queues: `parent`'s list `listNumber` changed.
    void notifyChildrenChanged(EngineObjectNode* parent, int32 listNumber);
    /// Queues: `node` receives `arguments` under `key`; takes ownership of `arguments` (deleted with the operation).
    void setArguments(Processable* node, int32 key, Arguments* arguments);
    /// Queues the deletion of `node` and keeps `engineObject` pending until the node has come back; an object already
    /// pending is queued only once.
    void deleteEngineObject(NodeOwner* engineObject, EngineObjectNode* node);
    /// Keeps `node`, whose owning list gives it up in the open batch while its object lives on, until
    /// forgetRemovedNode, the node's deletion coming back, or the manager's end, which deletes it.
    void keepRemovedNode(EngineObjectNode* node);
    /// Keeps `node`, made for an object that no list builds into its parent's node (it is only borrowed), until
    /// forgetRemovedNode, its deletion coming back, or the manager's end, which deletes it. Unlike a removed node,
    /// a new node built above it does not take it over.
    void keepUnlistedNode(EngineObjectNode* node);
    /// `node` is listed again (or built into a new parent): whoever lists it owns it.
    void forgetRemovedNode(const EngineObjectNode* node) noexcept;
    /// True when `node` is a removed or unlisted node the manager keeps (model thread).
    bool keeps(const EngineObjectNode* node) const noexcept;
    /// The removed nodes kept (model thread).
    const std::vector<EngineObjectNode*>& removedNodes() const noexcept { return mRemovedNodes; }
    /// The unlisted nodes kept (model thread).
    const std::vector<EngineObjectNode*>& unlistedNodes() const noexcept { return mUnlistedNodes; }
    /// `listener` (borrowed) hears of every engine object destroyed from now on; a listener may unregister itself
    /// while it is told.
    void addDeleteListener(DeleteEngineObjectListener* listener);
    void removeDeleteListener(DeleteEngineObjectListener* listener);
    /// Commits the open batch (waiting while kMaxBatchesInFlight are in flight); in synchronous mode applies it and
    /// processes the returns before returning. An empty batch stays open and is not sent.
    void commitBatch();
    /// Delivers the queued messages, then deletes the nodes that came back, their engine objects and their batches.
    void processReturns();
    /// From now on committing applies at once on the model thread; callable from any thread once no audio thread
    /// applies batches any more.
    void setSynchronous() noexcept { mSynchronous.store(true, std::memory_order_release); }

    // The thread that applies graph changes.

    /// Applies every committed batch in commit order and hands each back to the model thread, to be released at
    /// once: for a thread that runs no graph on its own while the model thread releases (a render between its
    /// blocks, synchronous mode). No lock, no allocation, nothing freed.
    void applyBatches() noexcept;
    /// As applyBatches, at the start of a block that runs while the model thread releases: what this call applies
    /// is released only after the block (once the next call begins, or applyBatches); what the last call applied is
    /// released from now on.
    void applyBatchesForBlock() noexcept;

    // Any thread.

    /// Posts message `id` with `payload` (owned) to `object`; lock-free. A message that finds the queue full is
    /// dropped and counted.
    void postMessage(NodeOwner* object, int32 id, NodeMessagePayload* payload);

    /// True while the manager ends: nothing queued from now on would ever be applied.
    bool isClosing() const noexcept { return mClosing; }
    /// True once setSynchronous() was called.
    bool isSynchronous() const noexcept { return mSynchronous.load(std::memory_order_acquire); }
    /// The project engine that owns the manager.
    Engine* owner() const noexcept { return mOwner; }
    /// The object manager whose actions bracket the change sets.
    solvane::core::ObjectManager* objectManager() const noexcept { return mObjectManager; }
    /// Batches committed and not yet destroyed (model thread).
    int64 batchesInFlight() const noexcept { return mBatchesInFlight; }
    /// Batches applied so far: a change shows as a new count (any thread; exact on the applying thread).
    uint64 batchesApplied() const noexcept { return mReturnsPublished.load(std::memory_order_relaxed); }
    /// Engine objects whose node has been queued for deletion and has not come back (model thread).
    const std::vector<NodeOwner*>& pendingDeletions() const noexcept { return mPendingDeletions; }
    /// The queue event buffers of this graph post themselves to when they want more room (any thread).
    EventBufferGrowthQueue& eventBufferGrowthQueue() noexcept { return mGrowthRequests; }
    /// Messages dropped because the queue was full.
    uint64 droppedMessageCount() const noexcept { return mDroppedMessages.load(std::memory_order_relaxed); }

private:
    /// The open batch, opened when there is none.
    OperationBatch& openBatch();
    /// Appends an operation to the open batch.
    void queue(NodeOperation* operation);
    /// Delivers or drops every queued message.
    void deliverMessages();
    /// True when `object` or one of its model ancestors is pending deletion.
    bool isInsidePendingDeletion(const NodeOwner* object) const;
    /// Deletes the nodes `batch` detached with their engine objects, then the batch.
    void releaseReturnedBatch(OperationBatch* batch);
    /// Makes larger storage for every buffer that asked and sends it in one batch.
    void growEventBuffers();
    /// Applies every committed batch in commit order and pushes each onto the return ring.
    void applyCommitted() noexcept;
    /// Releases the batches whose release waited, in the order they came back.
    void releaseDeferredBatches();
    /// Tells the delete listeners of `object`, then destroys it.
    void finalDelete(NodeOwner* object);
    /// At the end: true when the first operation in the unapplied batches that concerns `node` is a removal from a
    /// list or the emptying of its parent's list, so that the list still holds it; an insertion into an owning
    /// list answers false, one into a list that does not own it counts for nothing. Without any, it is held where
    /// the applied batches left it.
    bool isStillListed(const EngineObjectNode* node, const std::vector<OperationBatch*>& unapplied) const;

    Engine* mOwner;
    OperationBatch* mOpenBatch = nullptr;
    base::core::PointerRing mBatchRing;
    /// Made whole with the manager, so no thread needs a producer of its own or the heap to post.
    base::core::BoundedQueue<NodeMessage*> mMessages;
    base::core::PointerRing mReturnRing;
    std::vector<NodeOwner*> mPendingDeletions;
    std::vector<DeleteEngineObjectListener*> mDeleteListeners;
    solvane::core::ObjectManager* mObjectManager;
    std::atomic<bool> mSynchronous{false};
    /// Set as the destructor begins; model thread only.
    bool mClosing = false;
    /// Committed and not yet destroyed; model thread only.
    int64 mBatchesInFlight = 0;
    /// Batches the applying thread has handed back, counted after each push.
    std::atomic<uint64> mReturnsPublished{0};
    /// Of those, the batches whose nodes the graph no longer uses: the model thread releases only these.
    std::atomic<uint64> mReturnsReleasable{0};
    /// Batches the model thread has taken back; model thread only.
    uint64 mReturnsTaken = 0;
    std::atomic<uint64> mDroppedMessages{0};
    /// Buffers that asked for room, posted by whichever thread writes them.
    EventBufferGrowthQueue mGrowthRequests;
    /// Growth batches committed and not yet back; model thread only.
    int64 mGrowthBatchesInFlight = 0;
    /// Returned batches whose release waits for the growth batches in flight; model thread only.
    std::vector<OperationBatch*> mDeferredReleases;
    /// Nodes given up by their owning lists while their objects live on; model thread only.
    std::vector<EngineObjectNode*> mRemovedNodes;
    /// Nodes that no list builds in (keepUnlistedNode); model thread only.
    std::vector<EngineObjectNode*> mUnlistedNodes;
};

/// The manager whose batch the document's object manager has opened, or null; model code queues operations on it.
NodeManager* currentNodeManager() noexcept;
/// Makes `manager` (or null) the current manager and returns the previous one, in one atomic exchange.
NodeManager* exchangeCurrentNodeManager(NodeManager* manager) noexcept;
/// True while NodeManager::processReturns() deletes returned engine objects: an engine object released now (a child
/// released with its parent) is deleted at once instead of being queued, unless its node is one the manager keeps.
bool isReleasingEngineObjects() noexcept;
/// The manager whose processReturns() (or end) deletes returned engine objects now, or null.
NodeManager* releasingNodeManager() noexcept;

} // namespace engine
