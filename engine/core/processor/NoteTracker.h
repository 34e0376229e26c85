#pragma once

// Which keys sound on which channel of a note stream, so that a gate can end every one of them.
//
// The tracker filters a stream event by event: a repeated note-on first ends the note that sounds, a note-off or a
// per-note expression for a key that does not sound is dropped, and releaseAll() writes a note-off for every key
// that sounds (and, when sustain is tracked, a sustain-pedal release for every channel whose pedal is down). Only
// keys 0 to 127 can be tracked: a note event with any other key is dropped, never used as an index.
//
// Everything here runs on the audio thread: constant work per event, no heap; an output that is full drops the
// event, and a key whose note-off did not fit stays tracked so a later release still ends it.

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
    /// release for every channel whose pedal is down, and forgets each one written; true when all fitted.
    bool releaseAll(EventBufferBase& output) noexcept;

    /// True while `key` (any value; outside 0-127 never) sounds on `channel` (masked to 4 bits).
    bool isActive(int32 channel, int32 key) const noexcept;
    /// True while no key sounds and no pedal is down.
    bool isClear() const noexcept;
    /// The channels whose sustain pedal is down, one bit per channel.
    uint32 sustainedChannels() const noexcept { return mSustainedChannels; }

    /// The key field of `event` as stored, which may lie outside 0-127 in a record written byte by byte.
    static int32 storedKey(const NoteEvent& event) noexcept;
    /// Event `index` (< count()) of `buffer` as a NoteEvent; slots shorter than the record leave the rest as a
    /// default event has it.
    static NoteEvent readEvent(const EventBufferBase& buffer, uint32 index) noexcept;

private:
    /// Key k of channel c is bit k % 64 of word [c][k / 64].
    uint64 mActiveKeys[kChannels][2] = {};
    uint32 mSustainedChannels = 0;
    bool mTracksSustain;
};

} // namespace engine
