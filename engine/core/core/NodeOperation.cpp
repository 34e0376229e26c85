/*
 * Carries out one recorded graph change by switching on its kind, and keeps what the change owns
 * until the operation is deleted. Applying and deleting are separate steps, so apply() itself
 * frees neither the arguments record nor the storage a buffer gives up.
 */
#include "engine/core/core/NodeOperation.h"

#include "base/core/BlockPool.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/NodeManager.h"
#include "engine/core/include/engine/event/EventBuffer.h"

namespace engine {

void* NodeOperation::operator new(std::size_t size) {
    return base::core::BlockPool::allocate(size);
}

void NodeOperation::operator delete(void* memory, std::size_t size) noexcept {
    base::core::BlockPool::free(size, memory);
}

NodeOperation::~NodeOperation() {
    delete mPayload;
    // An operation deleted unapplied frees the new storage here; an applied one frees what the
    // buffer returned.
    EventBufferBase::freeStorage(mStorage);
}

EngineObjectNode* NodeOperation::engineObjectNode() const noexcept {
    // Every kind but kSetArguments is recorded from an EngineObjectNode pointer, so the downcast restores it.
    return static_cast<EngineObjectNode*>(mNode);
}

void NodeOperation::apply() {
    switch (mKind) {
    case kAddChild:
        engineObjectNode()->addChild(mValue, mChild, mPosition);
        break;
    case kRemoveChild:
        engineObjectNode()->removeChild(mValue, mChild, mPosition);
        break;
    case kChildrenChanged:
        engineObjectNode()->childrenChanged(mValue);
        break;
    case kSetArguments:
        mNode->setArguments(mValue, mPayload);
        break;
    case kDeleteNode:
        engineObjectNode()->detach();
        break;
    case kGrowEventBuffer:
        // Overwriting mStorage passes ownership both ways, so apply() must run once: a second call
        // would offer the buffer its old storage.
        mStorage = mBuffer->adoptStorage(mStorage, static_cast<uint32>(mValue));
        break;
    }
}

} // namespace engine
