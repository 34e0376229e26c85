#pragma once

// One recorded change of the graph, applied by the audio thread at the start of an internal block.

#include "base/core/Types.h"

#include <cstddef>

namespace engine {

using base::core::int32;
using base::core::int64;

class Arguments;
class EngineObjectNode;
class EventBufferBase;
class Processable;

/// A graph change in a pool block; deleting it deletes its arguments record.
struct NodeOperation {
    /// What the operation does.
    enum Kind : int32 {
        kAddChild = 0,        ///< the node's addChild(value, child, position)
        kRemoveChild = 1,     ///< the node's removeChild(value, child, position)
        kChildrenChanged = 2, ///< the node's childrenChanged(value)
        kSetArguments = 3,    ///< the node's setArguments(value, payload)
        kDeleteNode = 4,      ///< the node's detach(), then the node goes back to the model thread
        kGrowEventBuffer = 5, ///< the buffer adopts the larger storage; the storage given up goes back
    };

    /// Takes a block from the pools.
    static void* operator new(std::size_t size);
    /// Gives the block back; lock-free on any thread.
    static void operator delete(void* memory, std::size_t size) noexcept;

    /// An operation of `kind` on `node`; `payload` becomes owned.
    NodeOperation(Kind kind, Processable* node, EngineObjectNode* child, int32 value, int64 position,
                  Arguments* payload) noexcept
        : mNode(node), mChild(child), mValue(value), mPosition(position), mKind(kind), mPayload(payload) {}
    /// A kGrowEventBuffer operation: `buffer` adopts `storage` (owned) with room for `capacity` events.
    NodeOperation(EventBufferBase* buffer, void* storage, int32 capacity) noexcept
        : mNode(nullptr), mChild(nullptr), mValue(capacity), mPosition(0), mKind(kGrowEventBuffer), mPayload(nullptr),
          mBuffer(buffer), mStorage(storage) {}
    /// Deletes the arguments record and frees the storage held.
    ~NodeOperation();
    NodeOperation(const NodeOperation&) = delete;
    NodeOperation& operator=(const NodeOperation&) = delete;

    /// Applies the operation to its node; kDeleteNode only detaches. No lock, no allocation.
    void apply();
    /// The target as an engine-object node; valid for every kind but kSetArguments, whose target may be any node.
    EngineObjectNode* engineObjectNode() const noexcept;

    /// The target node (an EngineObjectNode for every kind but kSetArguments; borrowed).
    Processable* mNode;
    /// The child for kAddChild and kRemoveChild, else null (borrowed).
    EngineObjectNode* mChild;
    /// The child-list number, or the argument key for kSetArguments.
    int32 mValue;
    /// The child's position in the model's list (kAddChild, kRemoveChild).
    int64 mPosition;
    /// What the operation does.
    Kind mKind;
    /// kAddChild: the list owns the child, so a child whose listing is never applied belongs to no one else.
    bool mOwningList = false;
    /// The arguments record of kSetArguments, else null (owned).
    Arguments* mPayload;
    /// The buffer of kGrowEventBuffer (borrowed), else null.
    EventBufferBase* mBuffer = nullptr;
    /// kGrowEventBuffer: the new storage before the operation is applied, the storage given up after (owned).
    void* mStorage = nullptr;
};

} // namespace engine
