#pragma once

// Note-offs that found their output full, kept until the next block has room for them.
//
// An event buffer never grows while it is written (EventBuffer.h), so a burst can fill it. A lost note-on is a
// missed note, but a lost note-off is a note that never ends: writers of note streams that keep no tracker of their
// own write through this class, which remembers the channel and key of every note-off that did not fit and writes
// them first in the next block (flush(), at time 0, velocity 1). A note-on for a key whose note-off still waits
// ends that key first, so a receiver never sees the new note before the old one's end.
//
// Only keys 0 to 127 can be kept; a note-off with another key (a record written byte by byte) is dropped.
// Runs on the thread that writes the buffer: constant work per event, no heap.

#include "base/core/Types.h"
#include "engine/core/include/engine/event/EventBuffer.h"
#include "engine/core/include/engine/event/NoteEvent.h"

namespace engine {

using base::core::uint64;

/// The note-offs of one note stream still owed to its output.
class PendingNoteOffs {
public:
    /// Appends `event` to `output` (see the notes above). True when it was written, or when it is a note-off kept
    /// for the next block; false when it was dropped.
    bool push(const NoteEvent& event, EventBufferBase& output) noexcept;
    /// Writes the kept note-offs at time 0 while they fit; call it first in a block. True when none is left.
    bool flush(EventBufferBase& output) noexcept;
    /// True while a note-off waits for room.
    bool hasPending() const noexcept;
    /// True while the note-off of `key` (any value) on `channel` (masked to 4 bits) waits for room.
    bool isPending(int32 channel, int32 key) const noexcept;
    /// Forgets every kept note-off.
    void clear() noexcept;

private:
    /// Writes the note-off of `key` on `channel` at `time`; forgets it when written, keeps it otherwise.
    bool writeOff(int32 channel, int32 key, EventTime time, float velocity, EventBufferBase& output) noexcept;

    /// Key k of channel c is bit k % 64 of word [c][k / 64].
    uint64 mKeys[16][2] = {};
};

} // namespace engine
