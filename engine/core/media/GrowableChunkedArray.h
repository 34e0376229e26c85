#pragma once

// A table that grows by fixed chunks and never moves an entry, so readers on other threads may keep pointers into
// it and look entries up while it grows.
//
// Entry i lives in chunk i / kChunkEntries at place i mod kChunkEntries; the first chunk is embedded. Only one
// thread grows the table at a time (the owner serialises that); any number of threads may look entries up below
// the size they were told about, because a chunk is fully built before it is linked (release) and readers follow
// the links with acquire.

#include "base/core/Types.h"

#include <atomic>
#include <stdexcept>

namespace engine {

/// Chunks of kChunkEntries entries of T, linked, the first one embedded; T must be default-constructible.
template <class T, int kChunkEntries = 64> class GrowableChunkedArray {
public:
    /// One chunk: its entries, the index of its first entry and the next chunk.
    struct Chunk {
        T mEntries[kChunkEntries];
        base::core::int32 mFirstIndex = 0;
        std::atomic<Chunk*> mNext{nullptr};
    };

    GrowableChunkedArray() = default;
    GrowableChunkedArray(const GrowableChunkedArray&) = delete;
    GrowableChunkedArray& operator=(const GrowableChunkedArray&) = delete;
    ~GrowableChunkedArray() {
        Chunk* chunk = mFirst.mNext.load(std::memory_order_relaxed);
        while (chunk != nullptr) {
            Chunk* next = chunk->mNext.load(std::memory_order_relaxed);
            delete chunk;
            chunk = next;
        }
    }

    /// Entries the chunks hold (a multiple of kChunkEntries, at least one chunk).
    base::core::int32 capacity() const noexcept { return mCapacity.load(std::memory_order_acquire); }

    /// Appends chunks until at least `entries` entries exist (std::bad_alloc when memory runs out); never shrinks.
    void grow(base::core::int32 entries) {
        Chunk* last = &mFirst;
        while (Chunk* next = last->mNext.load(std::memory_order_relaxed))
            last = next;
        while (capacity() < entries) {
            Chunk* chunk = new Chunk();
            chunk->mFirstIndex = last->mFirstIndex + kChunkEntries;
            last->mNext.store(chunk, std::memory_order_release);
            last = chunk;
            mCapacity.store(chunk->mFirstIndex + kChunkEntries, std::memory_order_release);
        }
    }

    /// The chunk that holds entry `index`; std::out_of_range "GrowableChunkedArray get out of range" when the table
    /// does not reach it.
    Chunk& chunkAt(base::core::int32 index) {
        Chunk* chunk = index < 0 ? nullptr : &mFirst;
        for (base::core::int32 step = index / kChunkEntries; chunk != nullptr && step > 0; --step)
            chunk = chunk->mNext.load(std::memory_order_acquire);
        if (chunk == nullptr)
            throw std::out_of_range("GrowableChunkedArray get out of range");
        return *chunk;
    }

    /// Entry `index`; std::out_of_range as chunkAt.
    T& at(base::core::int32 index) { return chunkAt(index).mEntries[index % kChunkEntries]; }

    /// Entry `index` below capacity(), without a check (for callers that checked the index against a size they own;
    /// real-time readers use this, as it cannot throw).
    T& operator[](base::core::int32 index) noexcept {
        Chunk* chunk = &mFirst;
        for (base::core::int32 step = index / kChunkEntries; step > 0; --step)
            chunk = chunk->mNext.load(std::memory_order_acquire);
        return chunk->mEntries[index % kChunkEntries];
    }

private:
    Chunk mFirst;
    std::atomic<base::core::int32> mCapacity{kChunkEntries};
};

} // namespace engine
