#pragma once

// A ring of pointers for exactly one producer thread and one consumer thread, without locks or allocation after
// construction. The producer writes a slot before it publishes the new write index; the consumer reads and
// clears a slot before it publishes the new read index. The ring does not check for fullness: the caller never
// keeps more than capacity() - 1 pointers in it.

#include "base/core/Types.h"

#include <atomic>

namespace base::core {

/// A power-of-two ring of 65,536 pointer slots for one pushing and one popping thread.
class PointerRing {
public:
    /// Allocates the zero-filled, 32-byte aligned slots; throws std::bad_alloc when they cannot be had.
    PointerRing();
    /// Frees the slots.
    ~PointerRing();
    PointerRing(const PointerRing&) = delete;
    PointerRing& operator=(const PointerRing&) = delete;

    /// Stores `pointer` in the next slot; producer thread only; the ring must not be full.
    void push(void* pointer) noexcept;
    /// Takes the oldest pointer into `pointer` and clears its slot; false when the ring is empty. Consumer only.
    bool pop(void*& pointer) noexcept;

    /// The number of slots, a power of two.
    int32 capacity() const noexcept { return mCapacity; }

private:
    // Slots are atomic (relaxed) because the producer reuses a slot the consumer cleared without reading its index.
    std::atomic<void*>* mSlots;
    std::atomic<int32> mReadIndex{0};
    std::atomic<int32> mWriteIndex{0};
    int32 mCapacity;
};

} // namespace base::core
