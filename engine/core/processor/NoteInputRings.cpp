#include "engine/core/processor/NoteInputRings.h"

namespace engine {

NoteInputRings::NoteInputRings() : mRings(std::make_unique<Ring[]>(kRingCount)) {}

void NoteInputRings::write(int32 id, int64 time, int32 message) noexcept {
    if (!hasRing(id)) {
        return;
    }
    Ring& ring = mRings[id];
    const int32 index = ring.mWriteIndex.load(std::memory_order_relaxed);
    ring.mEntries[index] = NoteInputRingEntry{time, message};
    ring.mWriteIndex.store((index + 1) % kRingSize, std::memory_order_release);
}

int32 NoteInputRings::writeIndex(int32 id) const noexcept {
    return hasRing(id) ? mRings[id].mWriteIndex.load(std::memory_order_acquire) : 0;
}

NoteInputRingEntry NoteInputRings::entry(int32 id, int32 index) const noexcept {
    if (!hasRing(id)) {
        return {};
    }
    return mRings[id].mEntries[((index % kRingSize) + kRingSize) % kRingSize];
}

} // namespace engine
