#pragma once

// A single-producer, single-consumer ring of plain records that never overwrites unread entries: a push into a
// full ring drops the new record and counts it. Used for the keyboard note rings and the inputs' clock rings.
//
// The writer stores the record before it publishes the write index (release); the reader loads the index
// (acquire) before it reads the record and publishes the read index after copying it.

#include "base/core/Types.h"

#include <atomic>

namespace engine::MidiSystem {

/// `Size` slots (a power of two) of `T`; at most Size - 1 unread.
template <class T, int Size> class DroppingRing {
    static_assert((Size & (Size - 1)) == 0, "the ring size is a power of two");

public:
    /// Appends `record`; false (counted) when Size - 1 records are unread.
    bool push(const T& record) noexcept {
        const int write = mWrite.load(std::memory_order_relaxed);
        const int next = (write + 1) & (Size - 1);
        if (next == mRead.load(std::memory_order_acquire)) {
            mDropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        mSlots[write] = record;
        mWrite.store(next, std::memory_order_release);
        return true;
    }

    /// The oldest unread record into `record`; false when empty.
    bool peek(T& record) const noexcept {
        const int read = mRead.load(std::memory_order_relaxed);
        if (read == mWrite.load(std::memory_order_acquire))
            return false;
        record = mSlots[read];
        return true;
    }

    /// Drops the oldest unread record (nothing when empty).
    void pop() noexcept {
        const int read = mRead.load(std::memory_order_relaxed);
        if (read != mWrite.load(std::memory_order_acquire))
            mRead.store((read + 1) & (Size - 1), std::memory_order_release);
    }

    /// Takes the oldest unread record; false when empty.
    bool take(T& record) noexcept {
        if (!peek(record))
            return false;
        pop();
        return true;
    }

    /// True when nothing is unread.
    bool isEmpty() const noexcept {
        return mRead.load(std::memory_order_acquire) == mWrite.load(std::memory_order_acquire);
    }
    /// Records dropped for want of room.
    base::core::uint64 droppedCount() const noexcept { return mDropped.load(std::memory_order_relaxed); }

private:
    T mSlots[Size] = {};
    std::atomic<int> mWrite{0};
    std::atomic<int> mRead{0};
    std::atomic<base::core::uint64> mDropped{0};
};

} // namespace engine::MidiSystem
