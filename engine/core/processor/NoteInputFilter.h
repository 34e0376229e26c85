#pragma once

// Passes a note stream from a source to a destination: keeps one input channel if asked, moves notes to another
// channel if asked, remembers which keys sound on each channel, can turn pitch bend into per-note transpose
// expressions of the held keys, and can end every sounding note.
//
// Notes
// - Keys outside 0-127 are passed on but never enter the held-key sets.
// - An event refused by a full output buffer is dropped and counted (droppedEvents()).
// - Used only on the thread that processes its owner's block; allocates nothing.

#include "base/core/Types.h"
#include "engine/core/include/engine/event/EventBuffer.h"
#include "engine/core/include/engine/event/NoteEvent.h"

#include <bitset>

namespace engine {

using base::core::uint32;
using base::core::uint64;

/// How a NoteInputFilter treats its stream; owned by the filter's caller.
struct NoteInputSettings {
    /// Non-zero turns pitch bend into per-note transpose.
    int32 mBendMode = 0;
    /// Semitones of a full downward bend.
    int32 mDownRange = 0;
    /// Semitones of a full upward bend.
    int32 mUpRange = 0;
    /// The only channel passed; -1 passes every channel.
    int32 mInputChannel = -1;
    /// The channel events leave on; -1 keeps each event's channel.
    int32 mOutputChannel = -1;
    /// Spare, 0.
    int32 mSpare = 0;
};

/// Filters and remaps a note stream, tracking held keys per channel.
class NoteInputFilter {
public:
    /// Clears the held keys, the channel flags and the current bend.
    void reset() noexcept;
    /// Clears the held keys and the channel flags.
    void clearKeys() noexcept;
    /// Asks flushAllNotesOff() to end every held note.
    void requestAllNotesOff() noexcept { mAllNotesOffRequested = true; }
    /// When requested: a note off (time 0, velocity 0.5) for every held key, channel then key order; then clears
    /// the held keys, the channel flags and the request.
    void flushAllNotesOff(EventBufferBase& output) noexcept;
    /// Passes `event` to `output` as `settings` say (see the class comment).
    void filterEvent(const NoteInputSettings& settings, EventBufferBase& output, const NoteEvent& event) noexcept;
    /// The transpose of a bend of `bend` (-1 to 1): bend × up range upward, bend × (- down range) downward.
    static float bendAmount(const NoteInputSettings& settings, float bend) noexcept;

    /// True while `key` is held on `channel` (false outside 0-15 / 0-127).
    bool isHeld(int32 channel, int32 key) const noexcept;
    /// The channel flags, one bit per channel.
    uint32 channelFlags() const noexcept { return mChannelFlags; }
    /// Sets the channel flags.
    void setChannelFlags(uint32 flags) noexcept { mChannelFlags = flags; }
    /// The current bend, -1 to 1.
    float currentBend() const noexcept { return mCurrentBend; }
    /// True while an all-notes-off is requested.
    bool isAllNotesOffRequested() const noexcept { return mAllNotesOffRequested; }
    /// Events dropped for want of room since construction.
    uint64 droppedEvents() const noexcept { return mDroppedEvents; }

private:
    void write(EventBufferBase& output, const NoteEvent& event) noexcept;

    std::bitset<128> mHeldKeys[16];
    uint32 mChannelFlags = 0;
    float mCurrentBend = 0.0f;
    bool mAllNotesOffRequested = false;
    uint64 mDroppedEvents = 0;
};

} // namespace engine
