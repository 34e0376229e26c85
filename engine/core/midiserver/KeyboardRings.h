#pragma once

// The two keyboard note rings: the application's computer keyboard and on-screen keyboard play notes through the
// MIDI service reader (one writer) into these rings, and the keyboard note sources drain them once per block (one
// reader each). A full ring drops the newest note and counts it.

#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/midiserver/DroppingRing.h"

namespace engine::MidiSystem {

/// Events in a keyboard ring (at most one less unread).
constexpr int kKeyboardRingSize = 1024;

using KeyboardRing = DroppingRing<NoteEvent, kKeyboardRingSize>;

/// The computer keyboard's ring.
KeyboardRing& computerKeyboardRing();
/// The on-screen keyboard's ring.
KeyboardRing& onscreenKeyboardRing();

/// Copies up to `capacity` (at most 1,024) events out of `ring`, oldest first; the number copied.
int32 drainKeyboardRing(KeyboardRing& ring, NoteEvent* out, int32 capacity) noexcept;

} // namespace engine::MidiSystem
