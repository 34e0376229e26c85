#pragma once

// The per-block user input of a document's parameters: hardware controls queue values for parameter nodes during
// the block's input dispatch; the document node then has every registered node apply its input before the graph
// runs, and ends the block after it.
//
// Aims
// - Nothing grows on the audio thread. Every list holds chunks of 32 entries, each entry with an event buffer of
//   64 events, made on the model thread (reserve). A node that finds its list full is refused and the refusal
//   counted; an event that finds its entry full is dropped and counted.
//
// Notes
// - Chunks are only ever added (before publication or while the audio thread may read the list): the model thread
//   fills a chunk, then publishes the larger count with release order, and the audio thread reads it with acquire
//   order. Chunks are freed with the buffer.

#include "base/core/Types.h"
#include "engine/core/include/engine/event/EventBuffer.h"

#include <array>
#include <atomic>
#include <memory>

namespace vnl::core {

using base::core::int32;
using base::core::uint64;

class ValueAtomNode;

/// The user-input lists of one document (see the top of this header).
class ValueAtomUserInputBuffer {
public:
    /// The three lists: decimal and plug-in parameters, integer and indexed parameters, boolean parameters.
    enum List : int32 { kFloatList = 0, kIntList = 1, kBoolList = 2, kListCount = 3 };
    /// Entries per chunk.
    static constexpr int32 kChunkEntries = 32;
    /// The most chunks a list holds.
    static constexpr int32 kMaxChunks = 64;
    /// Events one entry takes per block.
    static constexpr base::core::uint32 kEventsPerEntry = 64;

    /// One chunk per list. Throws std::bad_alloc.
    ValueAtomUserInputBuffer();
    ~ValueAtomUserInputBuffer();
    ValueAtomUserInputBuffer(const ValueAtomUserInputBuffer&) = delete;
    ValueAtomUserInputBuffer& operator=(const ValueAtomUserInputBuffer&) = delete;

    /// Model thread: room for at least `entries` nodes in `list` per block (at most kMaxChunks chunks). Throws
    /// std::bad_alloc.
    void reserve(List list, int32 entries);
    /// The entries `list` has room for.
    int32 capacity(List list) const noexcept;

    /// Audio thread: appends an entry {node, empty event buffer} to `list` and returns its buffer; null (and
    /// counted) when the list is full.
    engine::EventBufferBase* registerNode(List list, ValueAtomNode* node) noexcept;
    /// Audio thread: every registered node applies its input, float list first, then int, then bool.
    void applyUserInput() noexcept;
    /// Audio thread: every registered node ends its block; the lists are emptied.
    void endBlock() noexcept;
    /// Audio thread: an event did not fit its entry.
    void noteDroppedEvent() noexcept { mDroppedEvents.fetch_add(1, std::memory_order_relaxed); }

    /// The nodes registered in `list` this block.
    int32 registeredCount(List list) const noexcept { return mLists[static_cast<size_t>(list)].mUsed; }
    /// Registrations refused because a list was full.
    uint64 droppedEntries() const noexcept { return mDroppedEntries.load(std::memory_order_relaxed); }
    /// Events dropped because an entry was full.
    uint64 droppedEvents() const noexcept { return mDroppedEvents.load(std::memory_order_relaxed); }

private:
    struct Entry {
        ValueAtomNode* mNode = nullptr;
        std::unique_ptr<engine::EventBufferBase> mEvents;
    };
    struct Chunk {
        std::array<Entry, kChunkEntries> mEntries;
    };
    struct EntryList {
        std::array<std::unique_ptr<Chunk>, kMaxChunks> mChunks;
        std::atomic<int32> mChunkCount{0};
        int32 mUsed = 0;
        int32 mCode = 0;

        Entry& at(int32 index) noexcept { return mChunks[static_cast<size_t>(index / kChunkEntries)]->mEntries[
                static_cast<size_t>(index % kChunkEntries)]; }
    };

    /// Adds one chunk to `list` (model thread).
    void addChunk(EntryList& list);

    std::array<EntryList, kListCount> mLists;
    std::atomic<uint64> mDroppedEntries{0};
    std::atomic<uint64> mDroppedEvents{0};
};

/// A node that holds a document's user-input buffer (the document node); value nodes find it among their
/// ancestors.
class ValueAtomUserInputHost {
public:
    virtual ~ValueAtomUserInputHost() = default;
    /// The buffer (borrowed).
    virtual ValueAtomUserInputBuffer& valueAtomUserInputBuffer() noexcept = 0;
};

} // namespace vnl::core
