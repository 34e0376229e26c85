/*
 * Turns a shared memory id into a record address and sees that the slot's header flags are cleared
 * when the record is given up. resolve looks the id up and caches the result, and
 * setSharedMemoryId drops that cache and posts the new record to the node. Who clears the old
 * header depends on the case: the node when it swaps one record for another, this class when there
 * is no node or no new record. A global list of holders lets releaseAllSlots reach each helper
 * that has a record.
 */
#include "engine/slave/model/analysis/EngineSharedMemoryHelper.h"

#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/SharedMemory.h"
#include "base/core/StringBuilder.h"
#include "engine/slave/model/EngineDocumentClient.h"
#include "engine/slave/model/analysis/AnalysisHelperNodes.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace vnl::core {

namespace {

/// The helpers holding a record.
std::mutex gHoldersLock;
// Borrowed pointers: a helper enters when resolve finds its record and leaves through letGo, at
// the latest in its destructor, so no entry outlives its helper.
std::vector<EngineSharedMemoryHelper*> gHolders;

void hold(EngineSharedMemoryHelper* helper) {
    std::lock_guard<std::mutex> guard(gHoldersLock);
    gHolders.push_back(helper);
}

void letGo(EngineSharedMemoryHelper* helper) {
    std::lock_guard<std::mutex> guard(gHoldersLock);
    gHolders.erase(std::remove(gHolders.begin(), gHolders.end(), helper), gHolders.end());
}

/// Record `id` of `client`: the slot header, then the record size it declares, checked against the chunk.
SharedMemoryRecord resolveChecked(base::core::SharedMemoryClient& client, int32 id) {
    const auto slot = static_cast<base::core::uint32>(id);
    try {
        // The size is unknown until the header has been read, so the slot is resolved with 0 bytes
        // first and then again with the declared size.
        base::core::uint8* data = client.resolve(slot, 0);
        const base::core::uint32 bytes = base::core::SharedMemoryClient::getRecordHeaderValue(data);
        return {client.resolve(slot, bytes), bytes};
    } catch (const base::core::Exception& failure) {
        base::core::standardErrorStream().writeLine(base::core::StringBuilder()
                                                        .append("Shared memory slot ")
                                                        .append(id)
                                                        .append(" refused: ")
                                                        .append(failure.getMessage()));
        // An empty record is not cached as a result, so the next resolve tries the id again.
        return {};
    }
}

} // namespace

EngineSharedMemoryHelper::~EngineSharedMemoryHelper() {
    releaseSlot();
}

EngineObjectNode* EngineSharedMemoryHelper::createNode() {
    return new EngineSharedMemoryHelperNode(this);
}

void EngineSharedMemoryHelper::setSharedMemoryId(int32 value) {
    EngineSharedMemoryHelperBase::setSharedMemoryId(value);
    const SharedMemoryRecord previous = mRecord;
    if (previous.data != nullptr) {
        letGo(this);
    }
    // Must be emptied before resolve below, which would otherwise return the old record for the
    // new id.
    mRecord = {};
    if (getNode() == nullptr) {
        if (previous.data != nullptr && currentSharedMemoryClient() != nullptr) {
            base::core::SharedMemoryClient::clearRecordHeaderFlags(previous.data);
        }
        return; // the node made later resolves the id itself
    }
    const SharedMemoryRecord next = resolve();
    // The node lets go of the old slot when it takes a new one; without one, nobody would.
    if (next.data == nullptr && previous.data != nullptr && currentSharedMemoryClient() != nullptr) {
        base::core::SharedMemoryClient::clearRecordHeaderFlags(previous.data);
    }
    postArguments(getNode(), EngineSharedMemoryHelperNode::kRecordKey,
                  EngineSharedMemoryHelperNode::recordArguments(next));
}

SharedMemoryRecord EngineSharedMemoryHelper::resolve() {
    // An id of -1 means no slot. A cached record returns here too, which keeps the helper from
    // entering the holder list twice.
    if (mRecord.data != nullptr || getSharedMemoryId() == -1) {
        return mRecord;
    }
    base::core::SharedMemoryClient* client = currentSharedMemoryClient();
    if (client == nullptr) {
        return mRecord;
    }
    mRecord = resolveChecked(*client, getSharedMemoryId());
    if (mRecord.data != nullptr) {
        hold(this);
    }
    return mRecord;
}

void EngineSharedMemoryHelper::releaseSlot() {
    // Makes a second release harmless, such as the destructor's after releaseAllSlots.
    if (mRecord.data == nullptr) {
        return;
    }
    if (currentSharedMemoryClient() != nullptr) {
        base::core::SharedMemoryClient::clearRecordHeaderFlags(mRecord.data);
    }
    letGo(this);
    mRecord = {};
}

void EngineSharedMemoryHelper::releaseAllSlots() {
    std::vector<EngineSharedMemoryHelper*> holders;
    {
        std::lock_guard<std::mutex> guard(gHoldersLock);
        // Copied because releaseSlot calls letGo, which takes the same lock and erases from
        // gHolders: looping under the lock would deadlock, and looping over the list itself would
        // break the iteration.
        holders = gHolders;
    }
    for (EngineSharedMemoryHelper* helper : holders) {
        // The header is cleared here, since the null record posted next makes the node forget its
        // address without touching the slot.
        helper->releaseSlot();
        // Nodes stop writing once the batch is applied; a stopped engine never runs them again.
        postArguments(helper->getNode(), EngineSharedMemoryHelperNode::kRecordKey,
                      EngineSharedMemoryHelperNode::recordArguments({}));
    }
}

} // namespace vnl::core
