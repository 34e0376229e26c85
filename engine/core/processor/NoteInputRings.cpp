/*
 * Holds a ring of timed MIDI messages per input, passed from one writing thread to one reading
 * thread without a lock. The writer alone moves the write index and the reader alone moves the
 * read index, so writes to one ring must not overlap each other, nor may pops. A reader calls
 * peek() and then pop() to move on.
 */
#include "engine/core/processor/NoteInputRings.h"

namespace engine {

NoteInputRings::NoteInputRings() : mRings(std::make_unique<Ring[]>(kRingCount)) {}

bool NoteInputRings::write(int32 id, int64 time, int32 message) noexcept {
    if (!hasRing(id)) {
        return false;
    }
    Ring& ring = mRings[id];
    const int32 index = ring.mWriteIndex.load(std::memory_order_relaxed);
    const int32 next = (index + 1) % kRingSize;
    // Equal indices mean empty, so one slot stays free and a ring holds at most kRingSize - 1
    // messages. When full, the new message is refused and the queued ones stay.
    if (next == ring.mReadIndex.load(std::memory_order_acquire)) {
        ring.mDropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    ring.mEntries[index] = NoteInputRingEntry{time, message};
    // The release store comes after the entry is filled; a reader that sees the new index
    // therefore sees the complete entry.
    ring.mWriteIndex.store(next, std::memory_order_release);
    return true;
}

bool NoteInputRings::peek(int32 id, NoteInputRingEntry& entry) const noexcept {
    if (!hasRing(id)) {
        return false;
    }
    const Ring& ring = mRings[id];
    const int32 read = ring.mReadIndex.load(std::memory_order_relaxed);
    if (read == ring.mWriteIndex.load(std::memory_order_acquire)) {
        return false;
    }
    entry = ring.mEntries[read];
    return true;
}

void NoteInputRings::pop(int32 id) noexcept {
    if (!hasRing(id)) {
        return;
    }
    Ring& ring = mRings[id];
    const int32 read = ring.mReadIndex.load(std::memory_order_relaxed);
    if (read != ring.mWriteIndex.load(std::memory_order_acquire)) {
        // Hands the slot back to the writer, so the entry must be copied out first, as peek()
        // does.
        ring.mReadIndex.store((read + 1) % kRingSize, std::memory_order_release);
    }
}

base::core::uint64 NoteInputRings::droppedCount(int32 id) const noexcept {
    return hasRing(id) ? mRings[id].mDropped.load(std::memory_order_relaxed) : 0;
}

int32 NoteInputRings::writeIndex(int32 id) const noexcept {
    return hasRing(id) ? mRings[id].mWriteIndex.load(std::memory_order_acquire) : 0;
}

NoteInputRingEntry NoteInputRings::entry(int32 id, int32 index) const noexcept {
    if (!hasRing(id)) {
        return {};
    }
    // The double modulo wraps negative indices too: -1 gives kRingSize - 1, so writeIndex() - 1
    // reaches the newest entry even after a wrap.
    return mRings[id].mEntries[((index % kRingSize) + kRingSize) % kRingSize];
}

} // namespace engine
