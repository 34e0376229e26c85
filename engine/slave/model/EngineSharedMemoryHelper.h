#pragma once

// The engine class of "engine_shared_memory_helper" and its node: the record in the application's shared memory
// that an engine object writes its display values into. The model side resolves the peer's "shared_memory_id"
// (checked, see SharedMemoryLocation) and hands the record's address to the node, which the audio thread reads.
//
// Notes:
// - A record let go of (another id, or the helper's end) keeps only the low 24 bits of its header word, which
//   tells the application that the engine no longer writes it.
// - Records are resolved for kRecordBytes: every writer of a helper record here writes at most that much.

#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/SharedMemoryLocation.h"
#include "schema/vantel_core/EngineSharedMemoryHelperBase.h"

namespace vnl::core {

/// The node of an EngineSharedMemoryHelper: the record's data address, or null.
class EngineSharedMemoryHelperNode : public EngineObjectNode {
public:
    /// Argument key: the record address (a pointer, null for none).
    static constexpr int32 kRecordKey = 1;

    EngineSharedMemoryHelperNode(EngineObject* object, base::core::uint8* record) noexcept
        : EngineObjectNode(object), mRecord(record) {}

    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The record's data (audio thread), or null.
    base::core::uint8* record() const noexcept { return mRecord; }

private:
    base::core::uint8* mRecord;
};

/// The engine class of "engine_shared_memory_helper"; see the notes at the top of this header.
class EngineSharedMemoryHelper : public EngineSharedMemoryHelperBase {
public:
    /// Bytes every record is checked to hold.
    static constexpr base::core::uint64 kRecordBytes = 64;

    EngineSharedMemoryHelper() = default;

    /// The record's data as resolved for the node (model thread), or null.
    base::core::uint8* record() const noexcept { return mLocation.cached(); }

    EngineObjectNode* createNode() override;
    void setSharedMemoryId(base::core::int32 value) override;

protected:
    ~EngineSharedMemoryHelper() override;

private:
    void letGo();

    SharedMemoryLocation mLocation;
};

} // namespace vnl::core
