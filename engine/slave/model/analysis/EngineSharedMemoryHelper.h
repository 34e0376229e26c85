#pragma once

// The engine class of "engine_shared_memory_helper": resolves its slot id into a record of the application's
// shared memory and hands the address to its node.
//
// Aims
// - Mapping and address arithmetic happen here, on the model thread; the node only sees a checked address.
// - A slot id from the application is validated when resolved: the chunk must open, and the slot header and the
//   record size it declares must lie inside the chunk. A bad id leaves the helper without a record (a log line),
//   so writers skip their writes.
//
// Notes
// - Every helper holding a record is listed, so that leaving a project lets go of all slots (releaseAllSlots)
//   before the mapping is dropped.

#include "engine/slave/model/analysis/EngineAnalysisHelper.h"
#include "engine/slave/model/analysis/SharedMemoryRecord.h"
#include "schema/vantel_core/EngineSharedMemoryHelperBase.h"

namespace vnl::core {

/// The engine class of "engine_shared_memory_helper" (see the top of this header).
class EngineSharedMemoryHelper : public EngineSharedMemoryHelperBase {
public:
    EngineSharedMemoryHelper() = default;

    /// An EngineSharedMemoryHelperNode.
    EngineObjectNode* createNode() override;
    /// Stores the id and forgets the record; with a node, resolves the new id and posts it under key 1.
    void setSharedMemoryId(int32 value) override;
    /// The record: resolved first when there is a client, none yet and an id; else what is stored (maybe none).
    SharedMemoryRecord resolve();
    /// Clears header bits 24-63 of the slot in use (while a client exists) and forgets it.
    void releaseSlot();
    /// releaseSlot on every helper holding a record (model thread; before the client is dropped).
    static void releaseAllSlots();

protected:
    /// releaseSlot.
    ~EngineSharedMemoryHelper() override;

private:
    SharedMemoryRecord mRecord;
};

} // namespace vnl::core
