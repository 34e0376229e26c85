#pragma once

// Which keys sound on which channel of a note stream, so that a gate can end every one of them.
//
// The tracker filters a stream event by event: a repeated note-on first ends the note that sounds, a note-off or a
// per-note expression for a key that does not sound is dropped, and releaseAll() writes a note-off for every key
// that sounds (and, when sustain is tracked, a sustain-pedal release for every channel whose pedal is down). Only
// keys 0 to 127 can be tracked: a note event with any other key is dropped, never used as an index.
//
// The tracker records only what was written: a note-on that did not fit is not marked, and a note-off (or a
// release) that did not fit leaves its key sounding and pending, so flushPending() writes it at time 0 at the start
// of the next block, before anything else (and a later release still ends it). A full output asks for more room by
// itself (EventBuffer.h), so pending note-offs are rare and wait one block at most while there is room again.
//
// Everything here runs on the audio thread: constant work per event, no heap.

#include "base/core/Types.h"
#include "engine/core/include/engine/event/EventBuffer.h"
#include "engine/core/include/engine/event/NoteEvent.h"

namespace engine {

using base::core::int32;
using base::core::uint32;
using base::core::uint64;

/// The sounding keys of 16 channels and, optionally, their sustain pedals.
class NoteTracker {
public:
    /// MIDI channels tracked.
    static constexpr int32 kChannels = 16;
    /// Keys tracked per channel.
    static constexpr int32 kKeys = 128;
    /// The control-change number of the sustain pedal.
    static constexpr int32 kSustainController = 64;

    /// Nothing sounds; `tracksSustain` makes wrapped sustain-pedal messages count.
    explicit NoteTracker(bool tracksSustain) noexcept : mTracksSustain(tracksSustain) {}

    /// `event` with its effect on the tracker: appended to `output`, preceded by a note-off for a repeated
    /// note-on, or dropped (see the header notes).
    void filter(const NoteEvent& event, EventBufferBase& output) noexcept;
    /// Appends at time 0 a note-off (velocity 1) for every sounding key and, when sustain is tracked, a sustain
    /// release for every channel whose pedal is down, and forgets each one written; what did not fit becomes
    /// pending. True when all fitted.
    bool releaseAll(EventBufferBase& output) noexcept;
    /// Appends at time 0 the note-offs and sustain releases that did not fit before; call it first in a block.
    /// True when nothing is left pending.
    bool flushPending(EventBufferBase& output) noexcept;
    /// True while a note-off or sustain release waits for room.
    bool hasPending() const noexcept { return mPendingCount != 0 || mPendingSustain != 0; }

    /// True while `key` (any value; outside 0-127 never) sounds on `channel` (masked to 4 bits).
    bool isActive(int32 channel, int32 key) const noexcept;
    /// True while no key sounds and no pedal is down.
    bool isClear() const noexcept { return mActiveCount == 0 && mSustainedChannels == 0; }
    /// The channels whose sustain pedal is down, one bit per channel.
    uint32 sustainedChannels() const noexcept { return mSustainedChannels; }

    /// The key field of `event` as stored, which may lie outside 0-127 in a record written byte by byte.
    static int32 storedKey(const NoteEvent& event) noexcept;
    /// Event `index` (< count()) of `buffer` as a NoteEvent; slots shorter than the record leave the rest as a
    /// default event has it.
    static NoteEvent readEvent(const EventBufferBase& buffer, uint32 index) noexcept;

private:
    /// Writes a note-off for `key` of `channel` at `time` and forgets the key; false, marking it pending, when it
    /// did not fit.
    bool endNote(int32 channel, int32 key, EventTime time, float velocity, EventBufferBase& output) noexcept;
    /// Writes sustain releases for the channels in `channels`; those that did not fit become pending.
    bool releaseSustain(uint32 channels, EventBufferBase& output) noexcept;

    /// Key k of channel c is bit k % 64 of word [c][k / 64].
    uint64 mActiveKeys[kChannels][2] = {};
    /// Sounding keys whose note-off is owed (a subset of mActiveKeys), same layout.
    uint64 mPendingOffs[kChannels][2] = {};
    /// The bits set in mActiveKeys and in mPendingOffs: the gates ask every block whether anything sounds or
    /// waits, and a quiet tracker answers without reading its tables.
    uint32 mActiveCount = 0;
    uint32 mPendingCount = 0;
    uint32 mSustainedChannels = 0;
    /// Channels whose sustain release is owed.
    uint32 mPendingSustain = 0;
    bool mTracksSustain;
};

} // namespace engine
