#pragma once

// Aims: the operations the rest of the engine calls on the MIDI system: reference-counted opens and closes of inputs
// and outputs by table index, sends stamped with monotonic-clock time, the per-block wake, and the sender thread's
// execution of one device command.
//
// Notes:
// - The open counts are atomic: the first open and the last close are decided by the increment and the decrement
//   alone, so the service reader and the audio thread may interleave. Indexes outside 0-511 do nothing.
// - Sends queue a pool item (no heap, no lock), so they may run on the audio thread. Devices themselves are opened,
//   closed and sent to only on the sender thread.

#include "base/core/String.h"
#include "engine/core/midiserver/MidiQueues.h"

namespace engine::MidiSystem {

/// Opens input `index` for `portName` (the device is created on its first open; later names are ignored).
void openMidiInputRef(const base::core::String& portName, int32 index);
/// Drops one open reference of input `index`; the last one queues its close.
void closeMidiInputRef(int32 index) noexcept;
/// Opens output `index` for `portName`.
void openMidiOutputRef(const base::core::String& portName, int32 index);
/// Drops one open reference of output `index`.
void closeMidiOutputRef(int32 index) noexcept;
/// The open count of input `index` (0 outside 0-511).
int32 midiInputRefCount(int32 index) noexcept;
/// The open count of output `index` (0 outside 0-511).
int32 midiOutputRefCount(int32 index) noexcept;

/// Queues a short message for output `index`, due at monotonic time `timeNanos` (0: at once).
void sendMidiShortMessage(int32 index, int32 message, int64 timeNanos) noexcept;
/// Queues a copy of `length` bytes as one long message for output `index` (length <= 0: no payload).
void sendMidiSysex(int32 index, const uint8* data, int32 length, int64 timeNanos) noexcept;
/// Releases the sender's and the writer's wake once each; after every internal block.
void wakeMidiThreads() noexcept;

/// Carries out one device command on the sender thread (the item stays the caller's).
void runDeviceCommand(MidiQueueItem& item);

} // namespace engine::MidiSystem
