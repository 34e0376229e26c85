#pragma once

// Passes NoteEvents from input 0 to output 0, dropping notes whose key or velocity lies outside two ranges, and
// every later event of a dropped note with them.
//
// Each event goes out through a transform hook; for each note that passed the processor remembers the key it came
// in with and the key it left with, so that its note off and expressions, which arrive with the incoming key,
// leave with the outgoing one. Subclasses change keys or ranges by overriding the hooks; the base keeps keys.
//
// Notes
// - At most kMaxPassedNotes notes are remembered: the list never grows while processing. A note on that finds the
//   list full is not passed, so no note goes out whose note off would be dropped; it counts as dropped, as does
//   every event refused by a full output buffer (droppedEvents()). A note on that was refused is not remembered.
// - process() runs on the thread that runs the device graph; the ranges are written on that thread too.

#include "base/core/Types.h"
#include "engine/core/core/DynamicPortsProcessor.h"
#include "engine/core/include/engine/event/NoteEvent.h"

#include <vector>

namespace engine {

using base::core::uint64;

/// Filters a note stream by key and velocity ranges.
class NoteFilterProcessor : public DynamicPortsProcessor {
public:
    /// The most notes remembered at once.
    static constexpr uint32 kMaxPassedNotes = 128;

    /// A note that passed and has not been released.
    struct PassedNote {
        int32 channel = 0;  ///< channel of the note on as it left
        int32 inKey = 0;    ///< key of the note on as it arrived
        int32 outKey = 0;   ///< key of the note on as it left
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

    /// The notes that passed and are not yet released, oldest first.
    const std::vector<PassedNote>& passedNotes() const noexcept { return mPassedNotes; }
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
    /// The first passed note with incoming `key` and `channel`, or null.
    PassedNote* findPassed(int32 key, int32 channel) noexcept;
    /// The first passed note with incoming `key` on any channel, or null.
    const PassedNote* findPassedKey(int32 key) const noexcept;

    /// Notes that passed and have not been released.
    std::vector<PassedNote> mPassedNotes;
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
