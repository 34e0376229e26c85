#include "engine/core/core/NodeManager.h"

#include "base/core/Assert.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/NodeOperation.h"
#include "engine/core/core/OperationBatch.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

namespace engine {

namespace {

std::atomic<NodeManager*> gCurrentNodeManager{nullptr};
std::atomic<NodeManager*> gReleasingManager{nullptr};

/// How long the model thread sleeps while the rings are at their bound and the audio thread catches up.
constexpr std::chrono::milliseconds kRoomPollInterval{1};

} // namespace

NodeManager* currentNodeManager() noexcept {
    return gCurrentNodeManager.load(std::memory_order_acquire);
}

NodeManager* exchangeCurrentNodeManager(NodeManager* manager) noexcept {
    return gCurrentNodeManager.exchange(manager, std::memory_order_acq_rel);
}

bool isReleasingEngineObjects() noexcept {
    return releasingNodeManager() != nullptr;
}

NodeManager* releasingNodeManager() noexcept {
    return gReleasingManager.load(std::memory_order_acquire);
}

NodeManager::NodeManager(Engine* owner, solvane::core::ObjectManager* objectManager)
    : mOwner(owner), mMessages(kMessageCapacity), mObjectManager(objectManager),
      mGrowthRequests(kGrowthRequestCapacity) {
    mPendingDeletions.reserve(256);
    mDeferredReleases.reserve(256);
    mOpenBatch = new OperationBatch();
}

NodeManager::~NodeManager() {
    // Nothing applies batches any more. Messages go undelivered; batches not yet applied are never applied here
    // (their nodes, and the objects their owners hold, may be gone by now), only their deletions' objects go.
    NodeMessage* message = nullptr;
    while (mMessages.tryPop(message)) {
        delete message;
    }
    std::vector<OperationBatch*> unapplied;
    if (mOpenBatch != nullptr) {
        unapplied.push_back(std::exchange(mOpenBatch, nullptr));
    }
    void* pointer = nullptr;
    while (mBatchRing.pop(pointer)) {
        unapplied.push_back(static_cast<OperationBatch*>(pointer));
    }
    // From here on nothing is applied: whatever goes is deleted at once.
    mClosing = true;
    NodeManager* const wasReleasing = gReleasingManager.exchange(this, std::memory_order_acq_rel);
    // Applied and handed back: their nodes left the graph, so they go as at a tick.
    while (mReturnRing.pop(pointer)) {
        mDeferredReleases.push_back(static_cast<OperationBatch*>(pointer));
    }
    releaseDeferredBatches();
    // What is still pending was queued in a batch never applied: the object goes, its node was never detached
    // and stays with whoever holds it (the graph, which may be gone already, or the removed nodes below).
    const std::vector<NodeOwner*> pending = std::move(mPendingDeletions);
    mPendingDeletions.clear();
    for (NodeOwner* object : pending) {
        finalDelete(object);
    }
    // No list holds a removed node, nor one whose insertion into an owning list never reached the graph.
    std::vector<EngineObjectNode*> unlisted = std::move(mRemovedNodes);
    mRemovedNodes.clear();
    unlisted.insert(unlisted.end(), mUnlistedNodes.begin(), mUnlistedNodes.end());
    mUnlistedNodes.clear();
    for (const OperationBatch* batch : unapplied) {
        for (const NodeOperation* operation : batch->operations()) {
            if (operation->mKind == NodeOperation::kAddChild && operation->mOwningList &&
                std::find(unlisted.begin(), unlisted.end(), operation->mChild) == unlisted.end()) {
                unlisted.push_back(operation->mChild);
            }
        }
    }
    for (EngineObjectNode* node : unlisted) {
        if (!isStillListed(node, unapplied)) {
            delete node;
        }
    }
    gReleasingManager.store(wasReleasing, std::memory_order_release);
    for (OperationBatch* batch : unapplied) {
        delete batch;
    }

    const std::vector<DeleteEngineObjectListener*> listeners(mDeleteListeners);
    for (DeleteEngineObjectListener* listener : listeners) {
        listener->nodeManagerDeleted(this);
    }
}

bool NodeManager::isStillListed(const EngineObjectNode* node, const std::vector<OperationBatch*>& unapplied) const {
    for (const OperationBatch* batch : unapplied) {
        for (const NodeOperation* operation : batch->operations()) {
            // A list emptied in a set never applied still holds what it held.
            if (operation->mKind == NodeOperation::kChildrenChanged) {
                if (operation->mNode != nullptr && operation->mNode == node->parent()) {
                    return true;
                }
                continue;
            }
            // A listing in a list that does not own its nodes says nothing of the owning list that may hold it.
            if (operation->mChild != node ||
                (operation->mKind == NodeOperation::kAddChild && !operation->mOwningList)) {
                continue;
            }
            if (operation->mKind == NodeOperation::kRemoveChild) {
                return true;
            }
            if (operation->mKind == NodeOperation::kAddChild) {
                return false;
            }
        }
    }
    return false;
}

void NodeManager::beginBatch() {
    openBatch();
}

OperationBatch& NodeManager::openBatch() {
    if (mOpenBatch == nullptr) {
        mOpenBatch = new OperationBatch();
    }
    return *mOpenBatch;
}

void NodeManager::queue(NodeOperation* operation) {
    openBatch().append(operation);
}

void NodeManager::addChild(EngineObjectNode* parent, int32 listNumber, EngineObjectNode* child, int64 position,
                           bool owningList) {
    BASE_ASSERT(parent != nullptr, "parent cannot be null");
    BASE_ASSERT(child != nullptr, "child cannot be null");
    BASE_ASSERT(parent != child, "Cannot add node as child to itself");
    if (parent == nullptr || child == nullptr || parent == child) {
        return;
    }
    auto* operation = new NodeOperation(NodeOperation::kAddChild, parent, child, listNumber, position, nullptr);
    operation->mOwningList = owningList;
    queue(operation);
    if (owningList) {
        // Listed again: the list owns it, not the manager (which deletes it only if this listing is never applied).
        forgetRemovedNode(child);
    }
}

void NodeManager::removeChild(EngineObjectNode* parent, int32 listNumber, EngineObjectNode* child, int64 position) {
    BASE_ASSERT(parent != nullptr, "parent cannot be null");
    BASE_ASSERT(child != nullptr, "child cannot be null");
    BASE_ASSERT(parent != child, "Cannot remove node as child from itself");
    if (parent == nullptr || child == nullptr || parent == child) {
        return;
    }
    queue(new NodeOperation(NodeOperation::kRemoveChild, parent, child, listNumber, position, nullptr));
}

void NodeManager::notifyChildrenChanged(EngineObjectNode* parent, int32 listNumber) {
    BASE_ASSERT(parent != nullptr, "parent cannot be null");
    if (parent == nullptr) {
        return;
    }
    queue(new NodeOperation(NodeOperation::kChildrenChanged, parent, nullptr, listNumber, 0, nullptr));
}

void NodeManager::setArguments(Processable* node, int32 key, Arguments* arguments) {
    std::unique_ptr<Arguments> owned(arguments);
    BASE_ASSERT(node != nullptr, "node cannot be null");
    if (node == nullptr) {
        return;
    }
    auto* operation = new NodeOperation(NodeOperation::kSetArguments, node, nullptr, key, 0, owned.get());
    owned.release();
    queue(operation);
}

void NodeManager::deleteEngineObject(NodeOwner* engineObject, EngineObjectNode* node) {
    BASE_ASSERT(engineObject != nullptr, "engineObject cannot be null");
    BASE_ASSERT(node != nullptr, "node cannot be null");
    if (engineObject == nullptr || node == nullptr) {
        return;
    }
    // An object pending deletion that was referenced and released again asks a second time: its node goes once.
    if (std::find(mPendingDeletions.begin(), mPendingDeletions.end(), engineObject) != mPendingDeletions.end()) {
        return;
    }
    mPendingDeletions.push_back(engineObject);
    try {
        queue(new NodeOperation(NodeOperation::kDeleteNode, node, nullptr, 0, 0, nullptr));
    } catch (...) {
        mPendingDeletions.pop_back();
        throw;
    }
}

void NodeManager::keepRemovedNode(EngineObjectNode* node) {
    if (node != nullptr && std::find(mRemovedNodes.begin(), mRemovedNodes.end(), node) == mRemovedNodes.end()) {
        mRemovedNodes.push_back(node);
    }
}

void NodeManager::keepUnlistedNode(EngineObjectNode* node) {
    if (node != nullptr && std::find(mUnlistedNodes.begin(), mUnlistedNodes.end(), node) == mUnlistedNodes.end()) {
        mUnlistedNodes.push_back(node);
    }
}

bool NodeManager::keeps(const EngineObjectNode* node) const noexcept {
    return std::find(mRemovedNodes.begin(), mRemovedNodes.end(), node) != mRemovedNodes.end() ||
           std::find(mUnlistedNodes.begin(), mUnlistedNodes.end(), node) != mUnlistedNodes.end();
}

void NodeManager::forgetRemovedNode(const EngineObjectNode* node) noexcept {
    if (!mRemovedNodes.empty()) {
        std::erase(mRemovedNodes, node);
    }
    if (!mUnlistedNodes.empty()) {
        std::erase(mUnlistedNodes, node);
    }
}

void NodeManager::commitBatch() {
    if (mOpenBatch != nullptr && !mOpenBatch->isEmpty()) {
        // Both rings hold only batches in flight; at the bound, wait for the applying thread to hand some back.
        while (mBatchesInFlight >= kMaxBatchesInFlight) {
            processReturns();
            if (mBatchesInFlight < kMaxBatchesInFlight) {
                break;
            }
            if (isSynchronous()) {
                applyBatches();
            } else {
                std::this_thread::sleep_for(kRoomPollInterval);
            }
        }
        OperationBatch* batch = mOpenBatch;
        mOpenBatch = nullptr;
        ++mBatchesInFlight;
        mBatchRing.push(batch);
    }
    if (isSynchronous()) {
        applyBatches();
        processReturns();
    }
}

void NodeManager::growEventBuffers() {
    // At the bound the requests wait in their queue for a later tick.
    if (mBatchesInFlight >= kMaxBatchesInFlight) {
        return;
    }
    std::unique_ptr<OperationBatch> batch;
    EventBufferBase* buffer = nullptr;
    while (mGrowthRequests.tryPop(buffer)) {
        const uint32 capacity = buffer->wantedCapacity();
        if (capacity == 0) {
            continue;
        }
        if (batch == nullptr) {
            batch = std::make_unique<OperationBatch>();
        }
        void* storage = EventBufferBase::allocateStorage(capacity, buffer->eventSize());
        try {
            batch->append(new NodeOperation(buffer, storage, static_cast<int32>(capacity)));
        } catch (...) {
            EventBufferBase::freeStorage(storage);
            throw;
        }
    }
    if (batch != nullptr) {
        ++mBatchesInFlight;
        ++mGrowthBatchesInFlight;
        mBatchRing.push(batch.release());
        if (isSynchronous()) {
            applyBatches();
        }
    }
}

void NodeManager::applyBatches() noexcept {
    applyCommitted();
    mReturnsReleasable.store(mReturnsPublished.load(std::memory_order_relaxed), std::memory_order_release);
}

void NodeManager::applyBatchesForBlock() noexcept {
    // The last call's block has run: the nodes its batches took out are no longer in use.
    mReturnsReleasable.store(mReturnsPublished.load(std::memory_order_relaxed), std::memory_order_release);
    applyCommitted();
}

void NodeManager::applyCommitted() noexcept {
    void* pointer = nullptr;
    while (mBatchRing.pop(pointer)) {
        auto* batch = static_cast<OperationBatch*>(pointer);
        for (NodeOperation* operation : batch->operations()) {
            operation->apply();
        }
        mReturnRing.push(batch);
        mReturnsPublished.fetch_add(1, std::memory_order_release);
    }
}

void NodeManager::processReturns() {
    // Only batches back before the messages are drained are released: their nodes' last messages are among them.
    const uint64 releasable = mReturnsReleasable.load(std::memory_order_acquire);
    deliverMessages();
    // Every request of a buffer whose node came back so far was posted before that return was published.
    growEventBuffers();

    NodeManager* const wasReleasing = gReleasingManager.exchange(this, std::memory_order_acq_rel);
    void* pointer = nullptr;
    while (mReturnsTaken < releasable && mReturnRing.pop(pointer)) {
        ++mReturnsTaken;
        auto* batch = static_cast<OperationBatch*>(pointer);
        if (batch->isBufferGrowth()) {
            --mGrowthBatchesInFlight;
            --mBatchesInFlight;
            delete batch; // frees the storage the buffers gave up
        } else if (mGrowthBatchesInFlight > 0) {
            // A growth batch committed after this one may name a buffer of the nodes it deleted.
            mDeferredReleases.push_back(batch);
        } else {
            releaseDeferredBatches();
            releaseReturnedBatch(batch);
        }
    }
    if (mGrowthBatchesInFlight == 0) {
        releaseDeferredBatches();
    }
    gReleasingManager.store(wasReleasing, std::memory_order_release);
}

void NodeManager::deliverMessages() {
    NodeMessage* next = nullptr;
    while (mMessages.tryPop(next)) {
        const std::unique_ptr<NodeMessage> message(next);
        if (!isInsidePendingDeletion(message->mObject)) {
            message->mObject->receiveNodeMessage(message->mId, message->mPayload);
        }
    }
}

bool NodeManager::isInsidePendingDeletion(const NodeOwner* object) const {
    if (mPendingDeletions.empty()) {
        return false;
    }
    for (const NodeOwner* current = object; current != nullptr; current = current->parentNodeOwner()) {
        if (std::find(mPendingDeletions.begin(), mPendingDeletions.end(), current) != mPendingDeletions.end()) {
            return true;
        }
    }
    return false;
}

void NodeManager::releaseDeferredBatches() {
    for (OperationBatch* batch : mDeferredReleases) {
        releaseReturnedBatch(batch);
    }
    mDeferredReleases.clear();
}

void NodeManager::releaseReturnedBatch(OperationBatch* batch) {
    const std::unique_ptr<OperationBatch> owned(batch);
    --mBatchesInFlight;
    for (NodeOperation* operation : batch->operations()) {
        if (operation->mKind != NodeOperation::kDeleteNode) {
            continue;
        }
        EngineObjectNode* node = operation->engineObjectNode();
        if (NodeOwner* object = node->engineObject()) {
            const auto found = std::find(mPendingDeletions.begin(), mPendingDeletions.end(), object);
            if (found != mPendingDeletions.end()) {
                mPendingDeletions.erase(found);
            }
            finalDelete(object);
        }
        forgetRemovedNode(node);
        delete node;
    }
}

void NodeManager::finalDelete(NodeOwner* object) {
    if (!mDeleteListeners.empty()) {
        // A copy: a listener may unregister while it is told.
        const std::vector<DeleteEngineObjectListener*> listeners(mDeleteListeners);
        for (DeleteEngineObjectListener* listener : listeners) {
            listener->engineObjectDeleted(object);
        }
    }
    object->finalDelete();
}

void NodeManager::addDeleteListener(DeleteEngineObjectListener* listener) {
    if (listener != nullptr &&
        std::find(mDeleteListeners.begin(), mDeleteListeners.end(), listener) == mDeleteListeners.end()) {
        mDeleteListeners.push_back(listener);
    }
}

void NodeManager::removeDeleteListener(DeleteEngineObjectListener* listener) {
    std::erase(mDeleteListeners, listener);
}

void NodeManager::postMessage(NodeOwner* object, int32 id, NodeMessagePayload* payload) {
    std::unique_ptr<NodeMessagePayload> owned(payload);
    BASE_ASSERT(object != nullptr, "object cannot be null");
    if (object == nullptr) {
        return;
    }
    auto* message = new NodeMessage(object, id, owned.release());
    if (!mMessages.tryPush(message)) {
        delete message;
        mDroppedMessages.fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace engine
