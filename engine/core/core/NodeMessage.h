#pragma once

// A message from a graph node to its engine object, posted on any thread and delivered on the model thread.
//
// The message and its payload come from the lock-free block pools, so a node on the audio thread or on a pool
// worker posts one without taking a lock or touching the heap.

#include "base/core/BlockPool.h"
#include "base/core/Types.h"

#include <cstddef>

namespace engine {

class NodeOwner;

/// The base of every node message payload; pool-allocated, deleted through the virtual destructor after delivery.
class NodeMessagePayload {
public:
    /// Takes a block from the pools (the heap only above 256 bytes or when a pool is full).
    static void* operator new(std::size_t size) { return base::core::BlockPool::allocate(size); }
    /// Gives the block back; lock-free on any thread. The sized form frees the dynamic type's size.
    static void operator delete(void* memory, std::size_t size) noexcept { base::core::BlockPool::free(size, memory); }

    /// Nothing to free here; derived payloads free what they own.
    virtual ~NodeMessagePayload() = default;

protected:
    NodeMessagePayload() = default;
};

/// One posted message: its engine object, its id and its owned payload.
struct NodeMessage {
    /// Takes a block from the pools.
    static void* operator new(std::size_t size) { return base::core::BlockPool::allocate(size); }
    /// Gives the block back; lock-free on any thread.
    static void operator delete(void* memory, std::size_t size) noexcept { base::core::BlockPool::free(size, memory); }

    /// A message for `object` with `id`, owning `payload`.
    NodeMessage(NodeOwner* object, base::core::int32 id, NodeMessagePayload* payload) noexcept
        : mObject(object), mId(id), mPayload(payload) {}
    /// Deletes the payload.
    ~NodeMessage() { delete mPayload; }
    NodeMessage(const NodeMessage&) = delete;
    NodeMessage& operator=(const NodeMessage&) = delete;

    /// The engine object the message is for (borrowed).
    NodeOwner* mObject;
    /// The message id, chosen by the node class.
    base::core::int32 mId;
    /// The payload, or null (owned).
    NodeMessagePayload* mPayload;
};

} // namespace engine
