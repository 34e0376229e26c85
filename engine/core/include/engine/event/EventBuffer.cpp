/*
 * Keeps events contiguous while moving a lone small event between the header and the storage, and
 * lets a full buffer ask for room without allocating on the writer's thread. Appends pass through
 * takeSlot(), which settles where the event lies and reports the fill level to noteFill(); that
 * posts the buffer to the growth queue, and adoptStorage() later swaps in the larger block. Since
 * mCount decides where slot(0) points, the order of changing the count and taking slot addresses
 * matters throughout.
 */
#include "engine/core/include/engine/event/EventBuffer.h"

#include "base/core/AlignedBuffer.h"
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
    // For example, 50 bytes take a slot of 56, and 56 stays 56.
    return (size + 7u) & ~7u;
}

} // namespace

static_assert(sizeof(EventBufferBase) == 64, "the header, with its lone event, is one line");

EventBufferBase::EventBufferBase(uint32 eventSize, uint32 capacity) {
    // One byte above the limit would round up to 65,536, which becomes 0 in the 16-bit slot size.
    if (eventSize == 0 || eventSize > kMaxEventSize) {
        throw std::bad_alloc();
    }
    mEventSize = static_cast<uint16>(slotSizeFor(eventSize));
    if (capacity > 0) {
        uint32 events = std::min(capacity, kMaxCapacity);
        mStorage = allocateStorage(events, mEventSize);
        mCapacity = static_cast<uint16>(events);
    }
}

EventBufferBase::~EventBufferBase() {
    for (EventBufferWatch* watch = mWatches; watch != nullptr;) {
        // The successor is read first because the links are cleared below. Clearing mBuffer keeps
        // a watch that outlives the buffer from unlinking itself through freed memory.
        EventBufferWatch* next = watch->mNext;
        watch->raise();
        watch->mBuffer = nullptr;
        watch->mPrevious = nullptr;
        watch->mNext = nullptr;
        watch = next;
    }
    freeStorage(mStorage);
}

void EventBufferWatch::watch(const EventBufferBase* buffer, std::atomic<base::core::uint8>* flag) noexcept {
    // Unlinking comes before mFlag changes, so the old flag is raised too and its reader does not
    // trust stale data.
    stop();
    mFlag = flag;
    raise();
    if (buffer == nullptr) {
        return;
    }
    mBuffer = buffer;
    mNext = buffer->mWatches;
    if (mNext != nullptr) {
        mNext->mPrevious = this;
    }
    buffer->mWatches = this;
}

void EventBufferWatch::stop() noexcept {
    raise();
    if (mBuffer == nullptr) {
        return;
    }
    // A watch without a predecessor is the head of the list, so the buffer's own pointer must move
    // on.
    if (mPrevious != nullptr) {
        mPrevious->mNext = mNext;
    } else {
        mBuffer->mWatches = mNext;
    }
    if (mNext != nullptr) {
        mNext->mPrevious = mPrevious;
    }
    mBuffer = nullptr;
    mPrevious = nullptr;
    mNext = nullptr;
}

void* EventBufferBase::allocateStorage(uint32 capacity, uint32 slotSize) {
    void* storage = nullptr;
    base::core::allocateAlignedBuffer(storage, std::size_t{capacity} * slotSize);
    return storage;
}

void EventBufferBase::freeStorage(void* storage) noexcept {
    if (storage != nullptr) {
        base::core::freeAlignedBuffer(storage);
    }
}

void EventBufferBase::reserve(uint32 capacity) {
    uint32 events = std::min(capacity, kMaxCapacity);
    if (events <= mCapacity) {
        return;
    }
    std::size_t bytes = std::size_t{events} * mEventSize;
    if (mStorage == nullptr) {
        base::core::allocateAlignedBuffer(mStorage, bytes);
    } else {
        base::core::reallocateAlignedBuffer(mStorage, bytes);
    }
    mCapacity = static_cast<uint16>(events);
    // A pending request for more than this capacity stays open.
    if (wantedCapacity() <= mCapacity) {
        mWantedCapacity.store(0, std::memory_order_relaxed);
    }
}

void* EventBufferBase::adoptStorage(void* storage, uint32 capacity) noexcept {
    const uint32 events = std::min(capacity, kMaxCapacity);
    if (events <= mCapacity) {
        return storage;
    }
    // A lone event in the header does not depend on the storage and needs no copy.
    if (mCount > 0 && !eventsInline()) {
        std::memcpy(storage, mStorage, std::size_t{mCount} * mEventSize);
    }
    void* previous = mStorage;
    mStorage = storage;
    mCapacity = static_cast<uint16>(events);
    mWantedCapacity.store(0, std::memory_order_relaxed);
    return previous;
}

void EventBufferBase::noteFill(bool refused) noexcept {
    // With room for 64, the 48th event is still quiet (192 <= 192) and the 49th asks for 128.
    if (!refused && 4u * mCount <= 3u * mCapacity) {
        return;
    }
    if (mCapacity >= kMaxCapacity || mGrowthQueue == nullptr || wantedCapacity() != 0) {
        return;
    }
    const uint32 wanted = mCapacity == 0 ? kInitialGrowthCapacity : std::min(2u * mCapacity, kMaxCapacity);
    // A nonzero value marks a request as pending and blocks further posts, so it must be withdrawn
    // if the push fails.
    mWantedCapacity.store(wanted, std::memory_order_relaxed);
    if (!mGrowthQueue->tryPush(this)) {
        // The queue is full: ask again at the next crossing.
        mWantedCapacity.store(0, std::memory_order_relaxed);
    }
}

void* EventBufferBase::appendSlot() noexcept {
    return takeSlot(true);
}

void* EventBufferBase::takeSlot(bool keepBytes) noexcept {
    if (mCount == mCapacity) {
        noteFill(true);
        return nullptr;
    }
    if (mEventSize <= kInlineBytes && mCount <= 1) {
        // This must happen while mCount is still 1: once it is 2, events() looks in the storage,
        // where slot 0 would hold old bytes.
        if (mCount == 1) {
            // A second event: the first moves back to the storage, where both now lie.
            std::memcpy(mStorage, mInline, mEventSize);
        } else if (keepBytes) {
            // The first event will lie in the header, so bytes a writer prepared in the storage
            // are brought along.
            std::memcpy(mInline, mStorage, mEventSize);
        }
    }
    // The count goes up before the address is taken, because slot() picks header or storage by
    // mCount.
    ++mCount;
    void* memory = slot(mCount - 1u);
    noteFill(false);
    return memory;
}

bool EventBufferBase::pushBytes(const void* event, uint32 size) noexcept {
    // A shorter event, such as a 5-byte BoolEvent in an 8-byte slot, leaves the slot's remaining
    // bytes as they were.
    void* memory = takeSlot(size < mEventSize);
    if (memory == nullptr) {
        return false;
    }
    std::memcpy(memory, event, std::min(size, uint32{mEventSize}));
    return true;
}

bool EventBufferBase::pushBoolEvent(EventTime time, bool value) noexcept {
    BoolEvent event{time, value};
    return pushBytes(&event, sizeof(event));
}

bool EventBufferBase::pushNoteEvent(const NoteEvent& event) noexcept {
    // Without this check pushBytes() would cut the note to the slot size and still report success.
    if (mEventSize < sizeof(NoteEvent)) {
        return false;
    }
    return pushBytes(&event, sizeof(event));
}

bool EventBufferBase::assign(const void* events, uint32 count, uint32 eventSize) noexcept {
    if (eventSize != mEventSize) {
        return false;
    }
    uint32 copied = std::min(count, uint32{mCapacity});
    // Needed when the buffer is emptied, as slot(0), which also raises the flags, is then not
    // called.
    if (copied != mCount) {
        changed();
    }
    // Set before slot(0) so that a single small event is copied to the header and several to the
    // storage.
    mCount = static_cast<uint16>(copied);
    if (copied > 0) {
        std::memmove(slot(0), events, std::size_t{copied} * mEventSize);
        mCarried = 0;
    }
    noteFill(copied < count);
    return copied == count;
}

void EventBufferBase::carryLastEvent() noexcept {
    if (mCount > 1) {
        // The address is taken while the count still points into the storage; with mCount at 1,
        // slot(0) may be the header instead. The caller guarantees at least one event.
        const void* last = slot(mCount - 1u);
        mCount = 1;
        std::memmove(slot(0), last, mEventSize);
    }
    // A value already carried over is left unwritten, as clear() leaves an empty buffer.
    if (timeAt(0) != kCarriedOverTime) {
        setTimeAt(0, kCarriedOverTime);
    }
    // Set last, because setTimeAt() goes through the writable slot(0), which clears the mark.
    mCarried = 1;
}

} // namespace engine
