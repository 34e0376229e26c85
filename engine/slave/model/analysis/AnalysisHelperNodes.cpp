/*
 * Carries helper state from the model to the audio graph: postArguments queues a change with the
 * node manager, and setArguments applies it to the node. The enabled flag goes on to the parent
 * analysis node, while the record stays in the helper node.
 */
#include "engine/slave/model/analysis/AnalysisHelperNodes.h"

#include "base/core/SharedMemory.h"
#include "engine/slave/model/analysis/EngineSharedMemoryHelper.h"

#include <memory>

namespace vnl::core {

void postArguments(EngineObjectNode* node, int32 key, engine::Arguments* arguments) {
    // Taking ownership first means the early return deletes the arguments; release hands them to
    // the manager.
    std::unique_ptr<engine::Arguments> owned(arguments);
    engine::NodeManager* manager = engine::currentNodeManager();
    if (node == nullptr || manager == nullptr) {
        return;
    }
    manager->setArguments(node, key, owned.release());
}

EngineAnalysisHelperNode::EngineAnalysisHelperNode(EngineAnalysisHelper* helper)
    : EngineObjectNode(helper), mEnabled(helper->getShouldBeUpdatedByEngine()) {}

void EngineAnalysisHelperNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key != kEnabledKey || arguments == nullptr || arguments->count() < 1) {
        return;
    }
    mEnabled = arguments->boolAt(0);
    // The parent gets the same arguments in the same call, so both nodes change together. Until
    // forwardTo sets a key, nothing is forwarded.
    if (mForwardKey != -1) {
        if (EngineObjectNode* parent = getParent()) {
            parent->setArguments(mForwardKey, arguments);
        }
    }
}

void EngineAnalysisHelperNode::forwardTo(EngineObjectNode* parent, int32 key) {
    setParent(parent);
    mForwardKey = key;
}

// Resolving here gives a new node its record without a key 1 message.
EngineSharedMemoryHelperNode::EngineSharedMemoryHelperNode(EngineSharedMemoryHelper* helper)
    : EngineAnalysisHelperNode(helper), mRecord(helper->resolve()) {}

void EngineSharedMemoryHelperNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key != kRecordKey) {
        EngineAnalysisHelperNode::setArguments(key, arguments);
        return;
    }
    if (arguments == nullptr || arguments->count() < 2) {
        return;
    }
    SharedMemoryRecord next{static_cast<base::core::uint8*>(arguments->pointerAt(0)),
                            static_cast<base::core::uint32>(arguments->intAt(1))};
    // A null record comes after the model already let go of the slot (id -1, or leaving the project, when the
    // mapping may be about to go): only a new record makes the node clear the old header.
    if (mRecord.data != nullptr && next.data != nullptr && mRecord.data != next.data) {
        // An unchanged address is skipped, because that slot is still in use.
        base::core::SharedMemoryClient::clearRecordHeaderFlags(mRecord.data);
    }
    mRecord = next.data == nullptr ? SharedMemoryRecord{} : next;
}

engine::Arguments* EngineSharedMemoryHelperNode::recordArguments(const SharedMemoryRecord& record) {
    auto* arguments = new engine::Arguments();
    arguments->pushPointer(record.data);
    // The size travels as a signed int; setArguments casts it back to the same unsigned value.
    arguments->pushInt(static_cast<int32>(record.bytes));
    return arguments;
}

EngineSharedMemoryHelperNode* adoptHelperNode(EngineSharedMemoryHelper* helper, EngineObjectNode* owner) {
    if (helper == nullptr) {
        return nullptr;
    }
    auto* node = dynamic_cast<EngineSharedMemoryHelperNode*>(helper->getOrCreateNode());
    // A node of another kind gives null here and is not attached to the owner.
    if (node != nullptr) {
        node->forwardTo(owner, EngineAnalysisHelperNode::kEnabledKey);
    }
    return node;
}

} // namespace vnl::core
