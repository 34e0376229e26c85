#pragma once

// Event buffers: the storage of event outports.
//
// A buffer holds up to 65,535 events of one size in slots rounded up to a multiple of 8 bytes, in the order they
// were written (writers write in time order). Its writer clears or reduces it at the start of each block.
//
// Growth: a full buffer doubles its capacity before an append (an empty one grows to kInitialGrowthCapacity), up to
// the 16-bit limit, where appends fail. Growth needs the heap, so it never happens on a thread marked real-time
// (base::core::RealtimeScope): there an append to a full buffer fails and the event is dropped. Buffers on the audio
// path are therefore sized off the audio thread (64 events for ports built from layouts).

#include "base/core/Types.h"
#include "engine/core/core/AlignedClass.h"
#include "engine/core/core/MusicalTime.h"

#include <cstring>

namespace engine {

using base::core::int32;
using base::core::uint16;
using base::core::uint32;

class NoteEvent;

/// Storage for events of one size; allocated on 64-byte boundaries.
class EventBufferBase : public AlignedClass<64> {
public:
    /// The most events a buffer holds.
    static constexpr uint32 kMaxCapacity = 65535;
    /// The capacity an empty buffer grows to.
    static constexpr uint32 kInitialGrowthCapacity = 16;

    /// A buffer for `capacity` events (at most kMaxCapacity) of `eventSize` bytes (1 to 65,528; stored in slots
    /// rounded up to a multiple of 8); throws std::bad_alloc.
    EventBufferBase(uint32 eventSize, uint32 capacity);
    /// Frees the storage.
    virtual ~EventBufferBase();
    EventBufferBase(const EventBufferBase&) = delete;
    EventBufferBase& operator=(const EventBufferBase&) = delete;

    /// The number of events.
    uint32 count() const noexcept { return mCount; }
    /// The number of events the storage holds.
    uint32 capacity() const noexcept { return mCapacity; }
    /// The slot size in bytes (a multiple of 8).
    uint32 eventSize() const noexcept { return mEventSize; }
    /// True when there are no events.
    bool isEmpty() const noexcept { return mCount == 0; }

    /// The slot of event `index` (< count()).
    void* slot(uint32 index) noexcept { return static_cast<char*>(mStorage) + std::size_t{index} * mEventSize; }
    /// The slot of event `index` (< count()).
    const void* slot(uint32 index) const noexcept {
        return static_cast<const char*>(mStorage) + std::size_t{index} * mEventSize;
    }
    /// The time of event `index` (< count()).
    EventTime timeAt(uint32 index) const noexcept {
        EventTime time;
        std::memcpy(&time, slot(index), sizeof(time));
        return time;
    }
    /// Sets the time of event `index` (< count()).
    void setTimeAt(uint32 index, EventTime time) noexcept { std::memcpy(slot(index), &time, sizeof(time)); }
    /// The last event's slot: the current value; null when empty.
    const void* lastSlot() const noexcept { return mCount == 0 ? nullptr : slot(mCount - 1u); }

    /// True when there is more than one event, or one whose time is not kCarriedOverTime.
    bool hasChangeInBlock() const noexcept { return mCount > 1 || (mCount == 1 && timeAt(0) != kCarriedOverTime); }

    /// Removes every event.
    void clear() noexcept { mCount = 0; }
    /// Keeps the first `count` events (at most the current count).
    void truncate(uint32 count) noexcept {
        if (count < mCount) {
            mCount = static_cast<uint16>(count);
        }
    }
    /// Reduces the buffer to its last event stamped kCarriedOverTime, so a published value persists into the next
    /// block without counting as a change; nothing when empty.
    void keepLastEvent() noexcept;

    /// A new slot at the end (its bytes are left as they were), growing a full buffer first; null when the buffer
    /// is full and cannot grow (at kMaxCapacity, or on a real-time thread).
    void* appendSlot();
    /// Appends the first min(size, slot size) bytes of `event`; false when no slot could be had.
    bool pushBytes(const void* event, uint32 size);
    /// Appends a BoolEvent; false when no slot could be had.
    bool pushBoolEvent(EventTime time, bool value);
    /// Appends a NoteEvent (needs slots of at least 50 bytes); false when no slot could be had.
    bool pushNoteEvent(const NoteEvent& event);
    /// Replaces the contents by the first `count` events of `events` (slots of `eventSize` bytes, which must be
    /// this buffer's), as many as the capacity holds; false when not all were copied or the slot sizes differ.
    bool assign(const void* events, uint32 count, uint32 eventSize);

    /// Reallocates the storage for min(`capacity`, kMaxCapacity) events, keeping the events; a smaller capacity
    /// changes nothing. Returns false, changing nothing, on a thread marked real-time. Throws std::bad_alloc.
    bool grow(uint32 capacity);

protected:
    /// The storage, 16-byte aligned; null while the capacity is 0.
    void* mStorage = nullptr;
    /// The number of events.
    uint16 mCount = 0;
    /// The number of events the storage holds.
    uint16 mCapacity = 0;
    /// The slot size in bytes.
    uint16 mEventSize = 0;
};

/// An event buffer of `T` records; adds only typed access.
template <typename T> class EventBuffer : public EventBufferBase {
public:
    /// A buffer for `capacity` events of T; throws std::bad_alloc.
    explicit EventBuffer(uint32 capacity) : EventBufferBase(sizeof(T), capacity) {}

    /// A new zeroed event at the end, growing a full buffer first; null when full and unable to grow.
    T* append() {
        void* memory = appendSlot();
        if (memory == nullptr) {
            return nullptr;
        }
        std::memset(memory, 0, sizeof(T));
        return static_cast<T*>(memory);
    }
    /// Appends a copy of `event`; false when no slot could be had.
    bool push(const T& event) { return pushBytes(&event, sizeof(T)); }
    /// Event `index` (< count()).
    T& operator[](uint32 index) noexcept { return *static_cast<T*>(slot(index)); }
    /// Event `index` (< count()).
    const T& operator[](uint32 index) const noexcept { return *static_cast<const T*>(slot(index)); }
};

} // namespace engine
