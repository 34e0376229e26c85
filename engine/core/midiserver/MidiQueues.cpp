/*
 * Carries messages between threads in items taken from a block pool. Producers push onto a
 * lock-free stack; a consumer detaches the whole stack in one step and reverses it into arrival
 * order. The consumer then owns the items and returns them to the pool with the free functions
 * here, while the shared semaphores let threads wait for one another.
 */
#include "engine/core/midiserver/MidiQueues.h"

#include "base/core/BlockPool.h"

#include <cstring>
#include <new>

namespace engine::MidiSystem {

uint8* allocateMidiPayload(int32 length) noexcept {
    try {
        // One extra byte leaves room for a closing zero, so a length of 3 takes 4 bytes.
        return static_cast<uint8*>(base::core::BlockPool::allocate(static_cast<std::size_t>(length) + 1));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// `length` must be the one used for the allocation, because the pool is given the block size
// again.
void freeMidiPayload(uint8* payload, int32 length) noexcept {
    if (payload != nullptr)
        base::core::BlockPool::free(static_cast<std::size_t>(length) + 1, payload);
}

// Copies `data`, so the caller keeps its own buffer. Yields null if either allocation fails, and
// nothing is leaked.
MidiQueueItem* allocateMidiQueueItem(int32 kind, int32 index, int32 value, const uint8* data, int32 length,
                                     int64 time) noexcept {
    void* memory = nullptr;
    try {
        memory = base::core::BlockPool::allocate(sizeof(MidiQueueItem));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // The payload starts out null with length 0, so the item can be freed correctly even if the
    // payload allocation below fails.
    auto* item = new (memory) MidiQueueItem{nullptr, kind, index, value, 0, nullptr, time};
    if (length > 0 && data != nullptr) {
        item->mPayload = allocateMidiPayload(length);
        if (item->mPayload == nullptr) {
            freeMidiQueueItem(item);
            return nullptr;
        }
        std::memcpy(item->mPayload, data, static_cast<std::size_t>(length));
        item->mPayload[length] = 0;
        item->mLength = length;
    }
    return item;
}

void freeMidiQueueItem(MidiQueueItem* item) noexcept {
    if (item == nullptr)
        return;
    freeMidiPayload(item->mPayload, item->mLength);
    item->~MidiQueueItem();
    base::core::BlockPool::free(sizeof(MidiQueueItem), item);
}

MidiItemQueue::~MidiItemQueue() {
    for (MidiQueueItem* item = takeAll(); item != nullptr;) {
        // Read before the item is freed, since the link lives inside it.
        MidiQueueItem* next = item->mNext;
        freeMidiQueueItem(item);
        item = next;
    }
}

// Ignoring null lets callers pass an allocation result straight on.
void MidiItemQueue::push(MidiQueueItem* item) noexcept {
    if (item == nullptr)
        return;
    MidiQueueItem* head = mHead.load(std::memory_order_relaxed);
    do {
        // A failed exchange loads the current head into `head`, so the link is set again on each
        // attempt. The release order makes the item's contents visible to the consumer that takes
        // it.
        item->mNext = head;
    } while (!mHead.compare_exchange_weak(head, item, std::memory_order_release, std::memory_order_relaxed));
}

MidiQueueItem* MidiItemQueue::takeAll() noexcept {
    // Consumers ask after every block and mostly find nothing: an empty queue is only read.
    if (mHead.load(std::memory_order_relaxed) == nullptr)
        return nullptr;
    // Taking the whole chain at once avoids popping single items, where a reused address could be
    // mistaken for the old head.
    MidiQueueItem* item = mHead.exchange(nullptr, std::memory_order_acquire);
    MidiQueueItem* ordered = nullptr;
    // Pushing A, B, C leaves the chain C, B, A; relinking each item in front of the previous ones
    // restores A, B, C.
    while (item != nullptr) {
        MidiQueueItem* next = item->mNext;
        item->mNext = ordered;
        ordered = item;
        item = next;
    }
    return ordered;
}

// The process-wide queues are never destroyed: items still queued at exit belong to block pools that exit-time
// teardown may already have released, so freeing them then would touch memory that is gone.
MidiItemQueue& deviceCommands() {
    static MidiItemQueue& queue = *new MidiItemQueue;
    return queue;
}

MidiItemQueue& clientMessages() {
    static MidiItemQueue& queue = *new MidiItemQueue;
    return queue;
}

// Created on the first call, and C++ runs that initialisation once even if several threads arrive
// together.
base::core::Semaphore& senderWake() {
    static base::core::Semaphore semaphore;
    return semaphore;
}

base::core::Semaphore& writerWake() {
    static base::core::Semaphore semaphore;
    return semaphore;
}

base::core::Semaphore& clientFinished() {
    static base::core::Semaphore semaphore;
    return semaphore;
}

} // namespace engine::MidiSystem
