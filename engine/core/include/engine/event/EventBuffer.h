#pragma once

// Event buffers: the storage of event outports.
//
// A buffer holds up to 65,535 events of one size in slots rounded up to a multiple of 8 bytes, in the order they
// were written (writers write in time order). Its writer clears or reduces it at the start of each block.
//
// Where the events lie: a lone event of at most kInlineBytes is kept in the header's own line, so reading a held
// value (most parameter and switch inputs, every block) touches that line alone; none, or two or more, lie in the
// storage. Either way the events are contiguous from slot(0), slot pointers hold until the next append or
// reduction, and an append leaves the slot's bytes as the storage held them (a writer may fill the storage from an
// empty buffer's slot(0) and then append the slots it filled).
//
// Capacity: a buffer gets its room on the model thread and never grows while it is written, on whatever thread its
// writer runs. It is sized when its port is made (64 events for ports built from layouts) or by reserve(). An append
// that finds it full fails (the writer keeps what did not fit, or counts it as dropped), and an append that crosses
// the high-water mark (three quarters full) or fails asks for twice the room: the buffer posts itself once to its
// growth queue (the node manager's, see NodeManager.h), whose owner makes the larger storage on the model thread and
// hands it over through a graph-change batch; adoptStorage() then moves the events at the start of a block.
//
// Watches: a reader may keep an EventBufferWatch on a buffer it reads. Every change of the events (an append, a
// reduction, a slot handed out for writing) raises the watch's flag, so a reader that lowered its flag before it
// last read the buffer knows, while the flag stays down, that the buffer is as it was, and need not read it.

#include "base/core/BoundedQueue.h"
#include "base/core/Types.h"
#include "engine/core/core/AlignedClass.h"
#include "engine/core/core/MusicalTime.h"

#include <atomic>
#include <cstring>

namespace engine {

using base::core::int32;
using base::core::uint16;
using base::core::uint32;

class NoteEvent;
class EventBufferBase;

/// One reader's watch on one event buffer (see the top of this header). A buffer keeps any number of watches, and
/// either may be destroyed first. watch() and stop() run while the buffer's writer is not writing, as connections
/// are made; the flag is raised on the writer's thread and lowered by the reader.
class EventBufferWatch {
public:
    EventBufferWatch() = default;
    /// Stops watching.
    ~EventBufferWatch() { stop(); }
    EventBufferWatch(const EventBufferWatch&) = delete;
    EventBufferWatch& operator=(const EventBufferWatch&) = delete;

    /// Stops watching, then watches `buffer` (null: none) for `flag` (borrowed, outlives the watch), which is
    /// raised at once.
    void watch(const EventBufferBase* buffer, std::atomic<base::core::uint8>* flag) noexcept;
    /// Stops watching; raises the flag.
    void stop() noexcept;
    /// True while a buffer is watched.
    bool watching() const noexcept { return mBuffer != nullptr; }

private:
    friend class EventBufferBase;
    /// Tells the reader that the buffer changed.
    void raise() noexcept {
        if (mFlag != nullptr) {
            mFlag->store(1, std::memory_order_relaxed);
        }
    }

    const EventBufferBase* mBuffer = nullptr;
    EventBufferWatch* mPrevious = nullptr;
    EventBufferWatch* mNext = nullptr;
    std::atomic<base::core::uint8>* mFlag = nullptr;
};

/// Where buffers post themselves when they want more room; drained on the model thread.
using EventBufferGrowthQueue = base::core::BoundedQueue<EventBufferBase*>;

/// Storage for events of one size; allocated on 64-byte boundaries.
class EventBufferBase : public AlignedClass<64> {
public:
    /// The most events a buffer holds.
    static constexpr uint32 kMaxCapacity = 65535;
    /// The capacity an empty buffer asks for.
    static constexpr uint32 kInitialGrowthCapacity = 16;
    /// The largest slot a lone event is kept in the header for.
    static constexpr uint32 kInlineBytes = 16;

    /// A buffer for `capacity` events (at most kMaxCapacity) of `eventSize` bytes (1 to 65,528; stored in slots
    /// rounded up to a multiple of 8); throws std::bad_alloc.
    EventBufferBase(uint32 eventSize, uint32 capacity);
    /// Frees the storage; its watches raise their flags and watch nothing.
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

    /// The slot of event `index` (< count()). Writable: event 0 may change, so it no longer counts as carried over
    /// by keepLastEvent().
    void* slot(uint32 index) noexcept {
        if (index == 0 && mCarried != 0) {
            mCarried = 0;
        }
        changed();
        return const_cast<char*>(events()) + std::size_t{index} * mEventSize;
    }
    /// The slot of event `index` (< count()).
    const void* slot(uint32 index) const noexcept { return events() + std::size_t{index} * mEventSize; }
    /// True when the events lie in the header: a lone event of a small slot.
    bool eventsInline() const noexcept { return mCount == 1 && mEventSize <= kInlineBytes; }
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
    bool hasChangeInBlock() const noexcept {
        return mCount > 1 || (mCount == 1 && mCarried == 0 && timeAt(0) != kCarriedOverTime);
    }

    /// Removes every event. An empty buffer is left unwritten: a quiet port's line stays shared with the cores
    /// that read it.
    void clear() noexcept {
        if (mCount != 0) {
            mCount = 0;
            changed();
        }
    }
    /// Keeps the first `count` events (at most the current count).
    void truncate(uint32 count) noexcept {
        if (count < mCount) {
            mCount = static_cast<uint16>(count);
            changed();
            if (eventsInline()) {
                std::memcpy(mInline, mStorage, mEventSize);
            }
        }
    }
    /// Reduces the buffer to its last event stamped kCarriedOverTime, so a published value persists into the next
    /// block without counting as a change; nothing when empty. A value it carried over before and nothing wrote
    /// since is not read again: a held value's block touches the header only.
    void keepLastEvent() noexcept {
        if (mCount > 1 || (mCount == 1 && mCarried == 0)) {
            carryLastEvent();
        }
    }

    /// A new slot at the end (its bytes are left as they were); null when the buffer is full. Never allocates.
    void* appendSlot() noexcept;
    /// Appends the first min(size, slot size) bytes of `event`; false when no slot could be had.
    bool pushBytes(const void* event, uint32 size) noexcept;
    /// Appends a BoolEvent; false when no slot could be had.
    bool pushBoolEvent(EventTime time, bool value) noexcept;
    /// Appends a NoteEvent (needs slots of at least 50 bytes); false when no slot could be had.
    bool pushNoteEvent(const NoteEvent& event) noexcept;
    /// Replaces the contents by the first `count` events of `events` (slots of `eventSize` bytes, which must be
    /// this buffer's), as many as the capacity holds, asking for room when not all fit; false when not all were
    /// copied or the slot sizes differ.
    bool assign(const void* events, uint32 count, uint32 eventSize) noexcept;

    /// Model thread, while no one writes the buffer: reallocates the storage for min(`capacity`, kMaxCapacity)
    /// events, keeping the events; a smaller capacity changes nothing. Throws std::bad_alloc.
    void reserve(uint32 capacity);

    /// Makes the buffer post itself to `queue` (borrowed; null: nowhere) when it wants more room.
    void setGrowthQueue(EventBufferGrowthQueue* queue) noexcept { mGrowthQueue = queue; }
    /// The capacity asked for and not yet adopted; 0 when none.
    uint32 wantedCapacity() const noexcept { return mWantedCapacity.load(std::memory_order_relaxed); }
    /// On the thread that writes the buffer, between blocks: moves the events into `storage` (room for `capacity`
    /// events of this slot size, from allocateStorage()) and returns the storage given up, which the caller frees
    /// on the model thread; returns `storage` itself, changing nothing, when it is no larger. Never allocates.
    void* adoptStorage(void* storage, uint32 capacity) noexcept;

    /// Storage for `capacity` events of `slotSize` bytes, as buffers hold it; throws std::bad_alloc.
    static void* allocateStorage(uint32 capacity, uint32 slotSize);
    /// Frees storage from allocateStorage() (null: nothing).
    static void freeStorage(void* storage) noexcept;

protected:
    friend class EventBufferWatch;

    /// Raises the flags of the watches: the events changed.
    void changed() noexcept {
        for (EventBufferWatch* watch = mWatches; watch != nullptr; watch = watch->mNext) {
            watch->raise();
        }
    }
    /// appendSlot(); `keepBytes` false when the caller writes the whole slot.
    void* takeSlot(bool keepBytes) noexcept;
    /// The first slot: the header's for a lone small event, else the storage's.
    const char* events() const noexcept { return eventsInline() ? mInline : static_cast<const char*>(mStorage); }
    /// Asks for twice the room once the buffer is three quarters full or an event did not fit.
    void noteFill(bool refused) noexcept;
    /// keepLastEvent() for a buffer that holds events not known to be carried over.
    void carryLastEvent() noexcept;

    /// The storage, 16-byte aligned; null while the capacity is 0.
    void* mStorage = nullptr;
    /// The number of events.
    uint16 mCount = 0;
    /// The number of events the storage holds.
    uint16 mCapacity = 0;
    /// The slot size in bytes.
    uint16 mEventSize = 0;
    /// 1 while the only event is the one keepLastEvent() stamped, and no writable slot 0 was handed out since.
    base::core::uint8 mCarried = 0;
    /// Where the buffer asks for room (borrowed); null: nowhere.
    EventBufferGrowthQueue* mGrowthQueue = nullptr;
    /// The capacity asked for and not yet adopted (0: none); written by the writer, read by the model thread.
    std::atomic<uint32> mWantedCapacity{0};
    /// The first watch; a reader's watch links itself in (hence mutable: readers hold const buffers).
    mutable EventBufferWatch* mWatches = nullptr;
    /// A lone event's slot while eventsInline(); its storage slot is then unused.
    alignas(16) char mInline[kInlineBytes];
};

/// An event buffer of `T` records; adds only typed access.
template <typename T> class EventBuffer : public EventBufferBase {
public:
    /// A buffer for `capacity` events of T; throws std::bad_alloc.
    explicit EventBuffer(uint32 capacity) : EventBufferBase(sizeof(T), capacity) {}

    /// A new zeroed event at the end; null when full.
    T* append() noexcept {
        void* memory = takeSlot(false);
        if (memory == nullptr) {
            return nullptr;
        }
        std::memset(memory, 0, sizeof(T));
        return static_cast<T*>(memory);
    }
    /// Appends a copy of `event`; false when no slot could be had.
    bool push(const T& event) noexcept { return pushBytes(&event, sizeof(T)); }
    /// Event `index` (< count()).
    T& operator[](uint32 index) noexcept { return *static_cast<T*>(slot(index)); }
    /// Event `index` (< count()).
    const T& operator[](uint32 index) const noexcept { return *static_cast<const T*>(slot(index)); }
};

} // namespace engine
