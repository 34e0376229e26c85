#pragma once

// The graph changes of one change set of the model, applied whole by the audio thread.

#include "base/core/BlockPool.h"
#include "engine/core/core/NodeOperation.h"

#include <cstddef>
#include <vector>

namespace engine {

/// The operations of one change set in order; owns them. Filled, committed and destroyed on the model thread; the
/// audio thread only applies it, so the vector's heap storage is never touched there.
class OperationBatch {
public:
    /// Takes a block from the pools.
    static void* operator new(std::size_t size) { return base::core::BlockPool::allocate(size); }
    /// Gives the block back.
    static void operator delete(void* memory, std::size_t size) noexcept { base::core::BlockPool::free(size, memory); }

    /// An empty batch.
    OperationBatch() = default;
    /// Deletes every operation (each deleting its arguments), then the vector storage.
    ~OperationBatch() { clear(); }
    OperationBatch(const OperationBatch&) = delete;
    OperationBatch& operator=(const OperationBatch&) = delete;

    /// Appends `operation`, taking ownership; deletes it when the vector cannot grow, and rethrows.
    void append(NodeOperation* operation) {
        try {
            mOperations.push_back(operation);
        } catch (...) {
            delete operation;
            throw;
        }
    }
    /// Deletes every operation; the storage is kept for reuse.
    void clear() noexcept {
        for (NodeOperation* operation : mOperations) {
            delete operation;
        }
        mOperations.clear();
    }

    /// The operations in the order they were recorded.
    const std::vector<NodeOperation*>& operations() const noexcept { return mOperations; }
    /// True when nothing was recorded.
    bool isEmpty() const noexcept { return mOperations.empty(); }
    /// True for a batch of event-buffer growth, which the node manager makes itself and which detaches nothing.
    bool isBufferGrowth() const noexcept {
        return !mOperations.empty() && mOperations.front()->mKind == NodeOperation::kGrowEventBuffer;
    }

private:
    std::vector<NodeOperation*> mOperations;
};

} // namespace engine
