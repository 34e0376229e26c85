#pragma once

// Aims: the merge every note-merging routing node runs once per block: the note streams of its inputs appended in
// input order into one buffer, sorted by time when more than one stream met, and a table of the notes held on the
// output so that a source that goes away never leaves a note hanging.
//
// Notes
// - A release waits until at most one input is left: then a note off (time 0, value 0.5) goes out for every held
//   note, channel by channel and key by key, and the table is emptied.
// - Notes and expressions whose stored key lies outside 0..127 (a plug-in's or a byte-wise record) are dropped at
//   the merge, so the table and every reader after it only see keys they can hold.
// - The sort is stable (equal times keep input order) and quadratic: meant for the few events of one block.
// - Audio thread; allocates nothing (a full output refuses further events, counted by the buffer).

#include "base/core/Types.h"
#include "engine/core/include/engine/event/EventBuffer.h"
#include "engine/core/include/engine/event/NoteEvent.h"

#include <array>

namespace engine {
class Outport;
}

namespace vnl::core {

using base::core::int32;
using base::core::uint32;
using base::core::uint64;

/// Which notes a merged stream holds: 16 channels × 128 keys.
class HeldNoteTable {
public:
    /// True while the note on of (channel, key) passed without its note off.
    bool isHeld(int32 channel, int32 key) const noexcept;
    /// True when any note is held.
    bool isEmpty() const noexcept;
    /// Forgets every held note.
    void clear() noexcept { mBits = {}; }
    /// Marks a note on (set) or a note off (clear) of `event`; other types and keys outside 0..127 change nothing.
    void track(const engine::NoteEvent& event) noexcept;
    /// Appends a note off (time 0, value 0.5) for every held note to `output`, then forgets them all.
    void releaseInto(engine::EventBufferBase& output) noexcept;

    /// Set when a source went away: the next merge with at most one input releases what is held.
    bool mReleasePending = false;

private:
    std::array<std::array<uint64, 2>, 16> mBits{};
};

/// Sorts the note events of `buffer` by time, stably.
void sortNoteEventsByTime(engine::EventBufferBase& buffer) noexcept;

/// Merges the `count` buffers of `inputs` (null entries skipped) into `output` (emptied first), keeping `held`.
void mergeNoteInputs(HeldNoteTable& held, const engine::EventBufferBase* const* inputs, int32 count,
                     engine::EventBufferBase& output) noexcept;

/// The note events at the end of `port`'s chain (an event outport with note-sized events), or null.
const engine::EventBufferBase* noteBufferOf(const engine::Outport* port) noexcept;

} // namespace vnl::core
