#pragma once

// Writes notes and per-note expressions into a NoteEvent buffer so that every expression change arrives first as
// a short ramp and then, once the ramp has had time to finish, once more as the exact value (a receiver's ramp
// ends one step short of its target).
//
// Notes
// - Pending exact values wait in a ring of kCapacity entries (at most kCapacity - 1 at once), their times relative
//   to the current block; endBlock() moves them back by the block. A new change of the same type and key cancels
//   the pending ones. A change that finds the ring full is written as its ramp only and counted as dropped, as is
//   every event refused by a full output buffer (droppedEvents()), except note-offs: a note-off that finds the
//   output full is kept and written first when the next block binds it (PendingNoteOffs.h).
// - Every push first writes the exact values due before its time, so the output stays in time order as long as
//   the pushes come in time order.
// - Used only on the thread that processes its owner's block; allocates nothing.

#include "base/core/Types.h"
#include "engine/core/include/engine/event/EventBuffer.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/include/engine/event/PendingNoteOffs.h"
#include "engine/core/core/ProcessContext.h"

namespace engine {

using base::core::uint64;

/// Writes notes and ramped expressions, re-sending each expression's exact value after its ramp.
class NoteExpressionQueue {
public:
    /// Slots of the ring of pending exact values.
    static constexpr int32 kCapacity = 256;

    /// An exact value waiting for its ramp to finish.
    struct PendingExpression {
        EventTime time = 0;     ///< 24.8 frames, relative to the current block
        int32 type = 0;         ///< 2-6
        int32 channel = 0;      ///< MIDI channel
        int32 key = 0;          ///< key
        float value = 0.0f;     ///< the exact value
        bool cancelled = false; ///< a later change of the same type and key replaced it
    };

    /// Empties `output`, writes the note-offs kept from earlier blocks at time 0 and writes into it until
    /// endBlock(); the ramp length becomes 20 ms at the context's rate.
    void bind(EventBufferBase& output, const ProcessContext& context) noexcept;
    /// Writes the exact values due before `time`, then appends a note on (note id 0); false when it was dropped.
    bool pushNoteOn(EventTime time, int32 channel, int32 key, float velocity) noexcept;
    /// Writes the exact values due before `time`, then appends a note off (note id 0), or keeps it for the next
    /// block when the output is full; dropped only without a bound output.
    void pushNoteOff(EventTime time, int32 channel, int32 key, float velocity) noexcept;
    /// Writes an expression of `type` (2-6): at once when `immediate`, else as a ramp followed by its exact value.
    void pushExpression(EventTime time, int32 type, int32 channel, int32 key, float value, bool immediate) noexcept;
    /// A ramped pressure change.
    void pushPressure(EventTime time, int32 channel, int32 key, float value) noexcept {
        pushExpression(time, PRESSURE, channel, key, value, false);
    }
    /// A timbre change.
    void pushTimbre(EventTime time, int32 channel, int32 key, float value, bool immediate) noexcept {
        pushExpression(time, TIMBRE, channel, key, value, immediate);
    }
    /// A transpose change.
    void pushTranspose(EventTime time, int32 channel, int32 key, float value, bool immediate) noexcept {
        pushExpression(time, TRANSPOSE, channel, key, value, immediate);
    }
    /// Writes the pending exact values whose frame lies before `frame`.
    void advanceTo(int32 frame) noexcept;
    /// Writes what falls into the block, moves the rest back by the block and unbinds the output.
    void endBlock(const ProcessContext& context) noexcept;

    /// The ramp length in frames.
    int32 rampFrames() const noexcept { return mRampFrames; }
    /// The number of pending entries (cancelled ones included).
    int32 pendingCount() const noexcept { return (mWriteIndex - mReadIndex + kCapacity) % kCapacity; }
    /// Events dropped for want of room since construction.
    uint64 droppedEvents() const noexcept { return mDroppedEvents; }
    /// True while a note-off waits for room in the next block.
    bool hasPendingNoteOffs() const noexcept { return mPendingOffs.hasPending(); }

private:
    /// Appends `event` to the bound output (note-offs through mPendingOffs); counts it as dropped without an
    /// output or room. True when written or kept.
    bool write(const NoteEvent& event) noexcept;

    EventBufferBase* mOutput = nullptr;
    int32 mReadIndex = 0;
    int32 mWriteIndex = 0;
    PendingExpression mPending[kCapacity] = {};
    int32 mRampFrames = 0;
    uint64 mDroppedEvents = 0;
    PendingNoteOffs mPendingOffs;
};

} // namespace engine
