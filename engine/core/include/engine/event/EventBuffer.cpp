#include "engine/core/include/engine/event/EventBuffer.h"

#include "base/core/AlignedBuffer.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/include/engine/event/NoteEvent.h"

#include <algorithm>
#include <new>

namespace engine {

namespace {

/// The largest slot size a 16-bit field holds (a multiple of 8).
constexpr uint32 kMaxEventSize = 65528;

/// `size` rounded up to a multiple of 8.
constexpr uint32 slotSizeFor(uint32 size) noexcept {
    return (size + 7u) & ~7u;
}

} // namespace

EventBufferBase::EventBufferBase(uint32 eventSize, uint32 capacity) {
    if (eventSize == 0 || eventSize > kMaxEventSize) {
        throw std::bad_alloc();
    }
    mEventSize = static_cast<uint16>(slotSizeFor(eventSize));
    if (capacity > 0) {
        uint32 events = std::min(capacity, kMaxCapacity);
        base::core::allocateAlignedBuffer(mStorage, std::size_t{events} * mEventSize);
        mCapacity = static_cast<uint16>(events);
    }
}

EventBufferBase::~EventBufferBase() {
    if (mStorage != nullptr) {
        base::core::freeAlignedBuffer(mStorage);
    }
}

bool EventBufferBase::grow(uint32 capacity) {
    // The storage comes from the heap, which a real-time thread never touches.
    if (base::core::isRealtimeThread()) {
        return false;
    }
    uint32 events = std::min(capacity, kMaxCapacity);
    if (events <= mCapacity) {
        return true;
    }
    std::size_t bytes = std::size_t{events} * mEventSize;
    if (mStorage == nullptr) {
        base::core::allocateAlignedBuffer(mStorage, bytes);
    } else {
        base::core::reallocateAlignedBuffer(mStorage, bytes);
    }
    mCapacity = static_cast<uint16>(events);
    return true;
}

void* EventBufferBase::appendSlot() {
    if (mCount == mCapacity) {
        if (mCapacity == kMaxCapacity) {
            return nullptr;
        }
        uint32 capacity = mCapacity == 0 ? kInitialGrowthCapacity : 2u * mCapacity;
        if (!grow(capacity)) {
            return nullptr;
        }
    }
    return slot(mCount++);
}

bool EventBufferBase::pushBytes(const void* event, uint32 size) {
    void* memory = appendSlot();
    if (memory == nullptr) {
        return false;
    }
    std::memcpy(memory, event, std::min(size, uint32{mEventSize}));
    return true;
}

bool EventBufferBase::pushBoolEvent(EventTime time, bool value) {
    BoolEvent event{time, value};
    return pushBytes(&event, sizeof(event));
}

bool EventBufferBase::pushNoteEvent(const NoteEvent& event) {
    if (mEventSize < sizeof(NoteEvent)) {
        return false;
    }
    return pushBytes(&event, sizeof(event));
}

bool EventBufferBase::assign(const void* events, uint32 count, uint32 eventSize) {
    if (eventSize != mEventSize) {
        return false;
    }
    uint32 copied = std::min(count, uint32{mCapacity});
    if (copied > 0) {
        std::memmove(mStorage, events, std::size_t{copied} * mEventSize);
    }
    mCount = static_cast<uint16>(copied);
    return copied == count;
}

void EventBufferBase::keepLastEvent() noexcept {
    if (mCount == 0) {
        return;
    }
    if (mCount > 1) {
        std::memcpy(slot(0), slot(mCount - 1u), mEventSize);
        mCount = 1;
    }
    setTimeAt(0, kCarriedOverTime);
}

} // namespace engine
