#pragma once

// BoundedQueue: a fixed-capacity lock-free queue for any number of producer and consumer threads.
//
// Aims: real-time threads hand items to other threads without locks and without ever touching the heap. All
// storage is made by the constructor; a thread needs no registration, token or per-thread state before its first
// push, so a thread that is new to the queue (a fresh audio thread after every device restart, a pool worker)
// enqueues exactly like any other.
//
// Notes: each cell carries a sequence number that says whose turn it is (the bounded queue of D. Vyukov): a
// producer claims a position with one compare-and-swap on the tail and publishes the cell by storing its
// sequence; a consumer does the same on the head. Items leave in the order their positions were claimed. A full
// queue refuses the push; the caller decides whether to drop, count or retry.

#include "base/core/Types.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <stdexcept>

namespace base::core {

/// A multi-producer, multi-consumer queue of at most `capacity` items of a trivially copyable T.
template <typename T> class BoundedQueue {
public:
    /// A queue for `capacity` items (rounded up to a power of two, at least 2); throws std::bad_alloc.
    explicit BoundedQueue(std::size_t capacity) : mMask(roundUp(capacity) - 1), mCells(new Cell[mMask + 1]) {
        for (std::size_t i = 0; i <= mMask; ++i) {
            mCells[i].mSequence.store(i, std::memory_order_relaxed);
        }
    }
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    /// The number of items the queue holds when full.
    std::size_t capacity() const noexcept { return mMask + 1; }

    /// The number of items queued, as last seen; exact only while no thread pushes or pops.
    std::size_t sizeApprox() const noexcept {
        const std::size_t head = mHead.load(std::memory_order_acquire);
        const std::size_t tail = mTail.load(std::memory_order_acquire);
        return tail > head ? tail - head : 0;
    }

    /// Appends `item`; false, changing nothing, when the queue is full. Lock-free, no allocation.
    bool tryPush(const T& item) noexcept {
        std::size_t position = mTail.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = mCells[position & mMask];
            const std::size_t sequence = cell.mSequence.load(std::memory_order_acquire);
            const auto difference = static_cast<std::ptrdiff_t>(sequence - position);
            if (difference == 0) {
                if (mTail.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                    cell.mItem = item;
                    cell.mSequence.store(position + 1, std::memory_order_release);
                    return true;
                }
            } else if (difference < 0) {
                return false;
            } else {
                position = mTail.load(std::memory_order_relaxed);
            }
        }
    }

    /// Takes the oldest item into `item`; false when the queue is empty. Lock-free, no allocation.
    bool tryPop(T& item) noexcept {
        std::size_t position = mHead.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = mCells[position & mMask];
            const std::size_t sequence = cell.mSequence.load(std::memory_order_acquire);
            const auto difference = static_cast<std::ptrdiff_t>(sequence - (position + 1));
            if (difference == 0) {
                if (mHead.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                    item = cell.mItem;
                    cell.mSequence.store(position + mMask + 1, std::memory_order_release);
                    return true;
                }
            } else if (difference < 0) {
                return false;
            } else {
                position = mHead.load(std::memory_order_relaxed);
            }
        }
    }

private:
    struct Cell {
        std::atomic<std::size_t> mSequence{0};
        T mItem{};
    };

    static std::size_t roundUp(std::size_t capacity) {
        std::size_t size = 2;
        while (size < capacity) {
            if (size > (~std::size_t{0} >> 2)) {
                throw std::length_error("BoundedQueue: capacity too large");
            }
            size <<= 1;
        }
        return size;
    }

    const std::size_t mMask;
    const std::unique_ptr<Cell[]> mCells;
    alignas(64) std::atomic<std::size_t> mTail{0};
    alignas(64) std::atomic<std::size_t> mHead{0};
};

} // namespace base::core
