/*
 * Hands out preallocated event buffers to the nodes that receive user input in a block.
 * registerNode fills entries from the front of a list, applyUserInput visits them, and endBlock
 * releases them for the next block. Chunks stay allocated throughout, so only the used count goes
 * back to zero.
 */
#include "engine/slave/model/parameter/ValueAtomUserInputBuffer.h"

#include "engine/core/port/PortFactory.h"
#include "engine/slave/model/parameter/ParameterEvents.h"
#include "engine/slave/model/parameter/ValueAtomNode.h"

#include <algorithm>

namespace vnl::core {

ValueAtomUserInputBuffer::ValueAtomUserInputBuffer() {
    // The codes must be set before the first addChunk, which creates its event buffers from them.
    mLists[kFloatList].mCode = kFloatAutomationEventCode;
    mLists[kIntList].mCode = kIntAutomationEventCode;
    mLists[kBoolList].mCode = kBoolAutomationEventCode;
    for (EntryList& list : mLists) {
        addChunk(list);
    }
}

ValueAtomUserInputBuffer::~ValueAtomUserInputBuffer() = default;

void ValueAtomUserInputBuffer::addChunk(EntryList& list) {
    const int32 count = list.mChunkCount.load(std::memory_order_relaxed);
    if (count >= kMaxChunks) {
        return;
    }
    // The chunk is completed before it is stored and counted; if an allocation throws, the list is
    // unchanged.
    auto chunk = std::make_unique<Chunk>();
    for (Entry& entry : chunk->mEntries) {
        entry.mEvents = engine::createEventBuffer(list.mCode, kEventsPerEntry);
    }
    list.mChunks[static_cast<size_t>(count)] = std::move(chunk);
    list.mChunkCount.store(count + 1, std::memory_order_release);
}

void ValueAtomUserInputBuffer::reserve(List list, int32 entries) {
    EntryList& target = mLists[static_cast<size_t>(list)];
    // Rounds up to whole chunks: 33 entries need 2, zero or fewer need none, and 3000 would need
    // 94 but are cut to 64, which is 2048 entries.
    const int32 wanted = std::min((std::max(entries, 0) + kChunkEntries - 1) / kChunkEntries, kMaxChunks);
    while (target.mChunkCount.load(std::memory_order_relaxed) < wanted) {
        addChunk(target);
    }
}

int32 ValueAtomUserInputBuffer::capacity(List list) const noexcept {
    return mLists[static_cast<size_t>(list)].mChunkCount.load(std::memory_order_acquire) * kChunkEntries;
}

engine::EventBufferBase* ValueAtomUserInputBuffer::registerNode(List list, ValueAtomNode* node) noexcept {
    EntryList& target = mLists[static_cast<size_t>(list)];
    if (target.mUsed >= capacity(list)) {
        mDroppedEntries.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    Entry& entry = target.at(target.mUsed++);
    entry.mNode = node;
    entry.mEvents->clear();
    return entry.mEvents.get();
}

void ValueAtomUserInputBuffer::applyUserInput() noexcept {
    for (EntryList& list : mLists) {
        for (int32 i = 0; i < list.mUsed; ++i) {
            list.at(i).mNode->applyUserInput();
        }
    }
}

void ValueAtomUserInputBuffer::endBlock() noexcept {
    for (EntryList& list : mLists) {
        for (int32 i = 0; i < list.mUsed; ++i) {
            Entry& entry = list.at(i);
            // The node lets go of its buffer pointer before the entry is cleared for reuse.
            entry.mNode->endUserInputBlock();
            entry.mNode = nullptr;
            entry.mEvents->clear();
        }
        list.mUsed = 0;
    }
}

} // namespace vnl::core
