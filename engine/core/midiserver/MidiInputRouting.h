#pragma once

// Aims: what happens to a short message that arrives on an open input. Note inputs select, remap and convert it
// into their rings (one of 512 per note-input id); the input's direct-mapping processors see it; what nothing
// consumed goes to the application. The audio thread reads each ring at the start of an internal block and places
// its entries at exact frame offsets, one device block late and without jitter.
//
// Notes:
// - routeMidiInputMessage runs on the backend's delivery thread (or the service reader for injected messages)
//   under the MIDI message lock, taking each input's processor lock inside it. It allocates only the client item.
// - readMidiInputRing is the audio thread's read: no lock, no allocation. A full ring drops the newest message.

#include "engine/core/core/ProcessContext.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/midiserver/MidiDevices.h"
#include "engine/core/processor/NoteInputRings.h"

namespace engine::MidiSystem {

/// Events a note source takes from its ring per block at most.
constexpr int32 kMaxRingEventsPerBlock = 4096;

/// The process's 512 note-input rings.
NoteInputRings& midiInputRings();

/// Sets or clears note-input flag `id` (ids outside 0-511 are ignored).
void setNoteInputFlag(int32 id, bool set) noexcept;
/// Note-input flag `id` (false outside 0-511).
bool noteInputFlag(int32 id) noexcept;
/// Sets the input capture flag: notes, controllers and pitch bend then go only to the application.
void setMidiInputCapture(bool capture) noexcept;
/// The input capture flag.
bool midiInputCapture() noexcept;

/// Routes message `message` that arrived on `input` at monotonic time `timeNanos`.
void routeMidiInputMessage(MidiInput& input, int32 message, int64 timeNanos) noexcept;

/// Reads ring `ring` for the current internal block of `context` into `out` (room for `capacity` events); the
/// number of events. Entries that fall after this block stay in the ring.
int32 readMidiInputRing(int32 ring, MidiEvent* out, int32 capacity, const ProcessContext& context) noexcept;
/// The frame offset in the current internal block of monotonic time `timeNanos`: device frames - trunc(block offset -
/// (time - device block time) × rate × 1e-9). Also the placement of hardware events.
int32 frameOffsetInBlock(int64 timeNanos, const ProcessContext& context) noexcept;

} // namespace engine::MidiSystem
