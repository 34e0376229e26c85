#pragma once

// The MIDI system's per-input event rings: one ring of timed short messages per note input id, written by the
// note inputs on the MIDI callback thread and read by the keyboard and note sources of the audio graph.
//
// Notes
// - A ring holds at most kRingSize - 1 unread entries: a write into a full ring drops the new message and counts it,
//   so unread entries are never overwritten. Each index is published after its entry (release) and loaded before it
//   (acquire).
// - One writer at a time per ring (the MIDI system's spin lock) and one reader (the note source of its id). Ids
//   outside 0 to kRingCount - 1 are never written.

#include "base/core/Types.h"

#include <atomic>
#include <memory>

namespace engine {

using base::core::int32;
using base::core::int64;

/// One timed short message of a ring.
struct NoteInputRingEntry {
    int64 mTime = 0;    ///< the message's time
    int32 mMessage = 0; ///< the (translated) short message
};

/// The 512 rings of 1,024 entries, one per note input id.
class NoteInputRings {
public:
    /// Rings, one per note input id.
    static constexpr int32 kRingCount = 512;
    /// Entries per ring.
    static constexpr int32 kRingSize = 1024;

    /// Every ring empty (entries zero, write index 0); throws std::bad_alloc.
    NoteInputRings();

    /// Writes (time, message) at ring `id`'s write index and advances it; false (and counted) when the ring is full,
    /// and for ids out of range.
    bool write(int32 id, int64 time, int32 message) noexcept;
    /// The oldest unread entry of ring `id` into `entry`; false when the ring is empty or the id out of range.
    bool peek(int32 id, NoteInputRingEntry& entry) const noexcept;
    /// Drops the oldest unread entry of ring `id` (nothing when empty).
    void pop(int32 id) noexcept;
    /// Messages ring `id` dropped because it was full.
    base::core::uint64 droppedCount(int32 id) const noexcept;
    /// The write index of ring `id` (0 for ids out of range).
    int32 writeIndex(int32 id) const noexcept;
    /// Entry `index` (taken modulo kRingSize) of ring `id`; a zero entry for ids out of range.
    NoteInputRingEntry entry(int32 id, int32 index) const noexcept;

    /// True for an id that has a ring.
    static constexpr bool hasRing(int32 id) noexcept { return id >= 0 && id < kRingCount; }

private:
    /// One ring and its write index.
    struct Ring {
        std::atomic<int32> mWriteIndex{0};
        std::atomic<int32> mReadIndex{0};
        std::atomic<base::core::uint64> mDropped{0};
        NoteInputRingEntry mEntries[kRingSize];
    };

    std::unique_ptr<Ring[]> mRings;
};

} // namespace engine
