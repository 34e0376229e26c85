#pragma once

// The graph nodes of the analysis helpers: the enabled flag (key 0) and, for the shared-memory kind, the record
// address (key 1) as the audio thread sees them.
//
// Notes
// - A helper node lives inside an analysis node (its parent), which owns it; every change of the enabled flag is
//   handed on to that parent under the forward key, so the analysis node sees it as its own key 0.
// - The record address changes only through key 1, in order with every other graph change. Taking a new address
//   lets go of the old slot (header bits 24-63 cleared); the destructor touches no shared memory, since the
//   mapping may already be gone when a node is deleted.

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/analysis/SharedMemoryRecord.h"

namespace vnl::core {

class EngineAnalysisHelper;
class EngineSharedMemoryHelper;

/// Queues `arguments` (owned) for `node` under `key` in the open batch; deletes them without node or manager.
void postArguments(EngineObjectNode* node, int32 key, engine::Arguments* arguments);

/// The node of an EngineAnalysisHelper.
class EngineAnalysisHelperNode : public EngineObjectNode {
public:
    /// The key of the enabled flag (bool).
    static constexpr int32 kEnabledKey = 0;

    /// Enabled from the helper's "should_be_updated_by_engine"; no forward key.
    explicit EngineAnalysisHelperNode(EngineAnalysisHelper* helper);

    /// Key 0: enabled = value, then handed to the parent under the forward key when there is one.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// Makes `parent` the node's parent (and owner) and the receiver of the enabled flag under `key`.
    void forwardTo(EngineObjectNode* parent, int32 key);

    /// The helper's flag as last delivered.
    bool isEnabled() const noexcept { return mEnabled; }

private:
    bool mEnabled;
    int32 mForwardKey = -1;
};

/// The node of an EngineSharedMemoryHelper: adds the record.
class EngineSharedMemoryHelperNode : public EngineAnalysisHelperNode {
public:
    /// The key of a new record (pointer, then its size as an int).
    static constexpr int32 kRecordKey = 1;

    /// The record from the helper's resolve.
    explicit EngineSharedMemoryHelperNode(EngineSharedMemoryHelper* helper);

    /// Key 1: takes the new record and lets go of the old slot; other keys as the base.
    void setArguments(int32 key, engine::Arguments* arguments) override;

    /// The record's address when it holds at least `bytes` bytes, else null.
    base::core::uint8* record(base::core::uint32 bytes) const noexcept { return mRecord.fitting(bytes); }
    /// The record as resolved.
    const SharedMemoryRecord& resolvedRecord() const noexcept { return mRecord; }

    /// The Arguments of key 1 for `record`.
    static engine::Arguments* recordArguments(const SharedMemoryRecord& record);

private:
    SharedMemoryRecord mRecord;
};

/// Makes the node of `helper` (when it has none), takes it from the helper and hands it to `owner` as its child
/// with forward key 0. Model thread, while `owner` is being made.
EngineSharedMemoryHelperNode* adoptHelperNode(EngineSharedMemoryHelper* helper, EngineObjectNode* owner);

} // namespace vnl::core
