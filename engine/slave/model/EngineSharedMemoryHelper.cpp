/*
 * Keeps a helper's node pointed at the shared memory record its id names. The model side resolves
 * the address, passes it to the constructor for a new node, and queues it as an argument for an
 * existing one.
 */
#include "engine/slave/model/EngineSharedMemoryHelper.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/NodeManager.h"

namespace vnl::core {

void EngineSharedMemoryHelperNode::setArguments(int32 key, engine::Arguments* arguments) {
    // A null pointer with the right tag is accepted and clears the record; other keys or tags
    // leave it unchanged.
    if (key == kRecordKey && arguments != nullptr && arguments->count() > 0 &&
        arguments->tagAt(0) == engine::Arguments::kPointer)
        mRecord = static_cast<base::core::uint8*>(arguments->pointerAt(0));
}

EngineSharedMemoryHelper::~EngineSharedMemoryHelper() {
    letGo();
}

EngineObjectNode* EngineSharedMemoryHelper::createNode() {
    mLocation = SharedMemoryLocation(getSharedMemoryId());
    return new EngineSharedMemoryHelperNode(this, mLocation.resolve(kRecordBytes));
}

void EngineSharedMemoryHelper::setSharedMemoryId(base::core::int32 value) {
    EngineSharedMemoryHelperBase::setSharedMemoryId(value);
    // Without a node the id is just stored, and createNode resolves it later.
    if (getNode() == nullptr)
        return;
    // Must run before mLocation is replaced, since the old record is reached through it.
    letGo();
    mLocation = SharedMemoryLocation(value);
    base::core::uint8* record = mLocation.resolve(kRecordBytes);
    if (engine::NodeManager* manager = engine::currentNodeManager())
        manager->setArguments(getNode(), EngineSharedMemoryHelperNode::kRecordKey,
                              engine::Arguments::ofPointer(record));
}

void EngineSharedMemoryHelper::letGo() {
    if (base::core::uint8* record = mLocation.cached())
        base::core::SharedMemoryClient::clearRecordHeaderFlags(record);
    mLocation = SharedMemoryLocation();
}

} // namespace vnl::core
