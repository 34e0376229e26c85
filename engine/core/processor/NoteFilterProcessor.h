#pragma once

// Passes NoteEvents from input 0 to output 0, dropping notes whose key or velocity lies outside two ranges, and
// every later event of a dropped note with them.
//
// Each event goes out through a transform hook; for each note that passed the processor remembers the key it came
// in with and the key it left with, so that its note off and expressions, which arrive with the incoming key,
// leave with the outgoing one. Subclasses change keys or ranges by overriding the hooks; the base keeps keys.
//
// Notes
// - The notes that passed are kept per incoming channel and key, up to kMaxStackedNotes at once for one key on one
//   channel (the oldest first), in a table made with the processor: nothing grows while processing and no key can
//   crowd out another. A note on beyond that depth, or refused by a full output buffer, is not passed and not
//   remembered, so no note goes out whose note off would be dropped; it counts as dropped (droppedEvents()).
// - An all-notes-off passes and forgets every note that passed, on every channel, as the receivers end them all.
// - A note off that finds the output full keeps its note and goes out at time 0 at the start of the next block.
// - process() runs on the thread that runs the device graph; the ranges are written on that thread too.

#include "base/core/Types.h"
#include "engine/core/core/DynamicPortsProcessor.h"
#include "engine/core/include/engine/event/NoteEvent.h"

#include <memory>

namespace engine {

using base::core::uint64;

/// Filters a note stream by key and velocity ranges.
class NoteFilterProcessor : public DynamicPortsProcessor {
public:
    /// The most notes remembered at once for one key on one channel.
    static constexpr uint32 kMaxStackedNotes = 4;

    /// A note that passed and has not been released.
    struct PassedNote {
        int32 outKey = 0;   ///< key of the note on as it left
        uint32 order = 0;   ///< when it passed, counting notes that passed (wraps)
        double value = 0.0; ///< a per-note number for subclasses; 0 when made
    };

    /// Ports from `layouts` (input 0 and output 0 carry note events); ranges 0-127. Throws std::invalid_argument
    /// when input 0 or output 0 is no note event port, std::bad_alloc.
    explicit NoteFilterProcessor(const ProcessorPortLayouts& layouts);

    /// Publishes process().
    ProcessCallback getProcessCallback() override;

    /// Sets the closed range of keys that pass.
    void setKeyRange(int32 min, int32 max) noexcept {
        mMinKey = min;
        mMaxKey = max;
    }
    /// Sets the closed range of velocities (0-127 scale) that pass.
    void setVelocityRange(int32 min, int32 max) noexcept {
        mMinVelocity = min;
        mMaxVelocity = max;
    }
    /// True when `key` and `velocity` lie inside their ranges.
    bool isInRange(int32 key, int32 velocity) const noexcept {
        return key >= mMinKey && key <= mMaxKey && velocity >= mMinVelocity && velocity <= mMaxVelocity;
    }
    /// The outgoing key of the first passed note that came in with `key`, else `key`.
    int32 outKeyOf(int32 key) const noexcept;
    /// Outgoing minus incoming key of that note, else 0.
    int32 keyOffsetOf(int32 key) const noexcept;
    /// Sets the value of that note, if any.
    void setPassedNoteValue(int32 key, double value) noexcept;

    /// The number of notes that passed and are not yet released.
    uint32 passedNoteCount() const noexcept { return mPassedNoteCount; }
    /// The oldest passed note with incoming `key` and `channel`, or null.
    const PassedNote* findPassed(int32 key, int32 channel) const noexcept;
    /// The oldest passed note with incoming `key` and `channel`, or null.
    PassedNote* findPassed(int32 key, int32 channel) noexcept;
    /// Events dropped for want of room since construction.
    uint64 droppedEvents() const noexcept { return mDroppedEvents; }

    /// Empties output 0, then filters every event of input 0 in order.
    void process(ProcessContext& context) noexcept;

protected:
    /// Dispatches by type: note on, note off, wrapped MIDI, everything else.
    virtual void filterEvent(const NoteEvent& event);
    /// Passes the transformed note on when it lies inside the ranges, and remembers it.
    virtual void filterNoteOn(const NoteEvent& event);
    /// Passes the transformed note off of a remembered note and forgets the note.
    virtual void filterNoteOff(const NoteEvent& event);
    /// Passes the transformed event when its note passed, or when it is an all-notes-off.
    virtual void filterOther(const NoteEvent& event);
    /// Always passes the transformed wrapped MIDI event.
    virtual void filterWrappedMidi(const NoteEvent& event);
    /// A copy.
    virtual NoteEvent transformNoteOn(const NoteEvent& event);
    /// A copy with the key the note left with (any channel), or its own key.
    virtual NoteEvent transformNoteOff(const NoteEvent& event);
    /// A copy.
    virtual NoteEvent transformWrappedMidi(const NoteEvent& event);
    /// As transformNoteOff.
    virtual NoteEvent transformOther(const NoteEvent& event);

    /// Appends `event` to output 0; false, counting it as dropped, when there is no room.
    bool write(const NoteEvent& event) noexcept;
    /// The oldest passed note with incoming `key` on any channel, or null.
    const PassedNote* findPassedKey(int32 key) const noexcept;
    /// Forgets every passed note.
    void forgetAll() noexcept;
    /// Forgets the oldest passed note of `channel` and `key`, which holds one.
    void forgetOldest(int32 channel, int32 key) noexcept;
    /// Writes at time 0 the note-offs that found no room before, oldest note first.
    void flushPendingOffs() noexcept;

    /// The passed notes of one incoming channel and key, oldest first.
    struct KeyState {
        PassedNote notes[kMaxStackedNotes];
        uint32 count = 0;
        /// How many of the oldest notes owe a note-off that found no room (at most count).
        uint32 pendingOffs = 0;
    };
    /// The state of incoming `key` (0-127) on `channel` (0-15).
    KeyState& keyState(int32 channel, int32 key) noexcept { return mKeys[channel * 128 + key]; }
    const KeyState& keyState(int32 channel, int32 key) const noexcept { return mKeys[channel * 128 + key]; }
    /// Marks whether `channel` and `key` hold passed notes: bit key % 64 of word [channel][key / 64].
    void markHeld(int32 channel, int32 key, bool held) noexcept;

    /// 16 channels x 128 keys.
    std::unique_ptr<KeyState[]> mKeys;
    /// The keys that hold passed notes, per channel.
    uint64 mHeldKeys[16][2] = {};
    /// The keys whose oldest notes owe a note-off, per channel.
    uint64 mPendingKeys[16][2] = {};
    /// Notes that passed and have not been released.
    uint32 mPassedNoteCount = 0;
    /// The order the next passed note gets.
    uint32 mNextOrder = 0;
    /// Lowest key that passes.
    int32 mMinKey = 0;
    /// Highest key that passes.
    int32 mMaxKey = 127;
    /// Lowest velocity that passes.
    int32 mMinVelocity = 0;
    /// Highest velocity that passes.
    int32 mMaxVelocity = 127;
    /// Events dropped for want of room.
    uint64 mDroppedEvents = 0;
};

} // namespace engine
