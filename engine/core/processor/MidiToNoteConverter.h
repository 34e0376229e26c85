#pragma once

// Turns MIDI short messages into NoteEvents: notes, per-note expressions of the keys that sound, and everything
// else on the channel as wrapped MIDI events.
//
// Notes
// - A message is {time (24.8 frames), word}: status in bits 0-7, data 1 in bits 8-14, data 2 in bits 16-22 and a
//   kind in bits 24-30: 0 plain MIDI, 1 channel transpose, 4 channel timbre, 5 channel pressure (the expression
//   codes a note input writes for MPE member channels).
// - Per-channel expressions reach only the keys the converter has seen a note on for; the key map and the last
//   channel values persist across blocks, and a note on starts with the channel's transpose and timbre.
// - Writes go through a NoteExpressionQueue, so expressions arrive as a ramp followed by their exact value. Pending
//   exact values that fall before a wrapped message are written first, so the output stays in time order.
// - A key counts as sounding only once its note on was written. A note off that finds the output full is not
//   lost: the queue writes it first in the next block (PendingNoteOffs.h). Other events that find the output full
//   are dropped and counted.
// - Audio thread only; allocates nothing.

#include "base/core/Types.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/include/engine/event/NoteExpressionQueue.h"
#include "engine/core/port/Outport.h"
#include "engine/core/core/ProcessContext.h"

namespace engine {

using base::core::int32;
using base::core::uint64;

/// Converts MIDI short messages into NoteEvents for one note outport.
class MidiToNoteConverter {
public:
    /// MIDI channels.
    static constexpr int32 kChannels = 16;
    /// MIDI keys.
    static constexpr int32 kKeys = 128;
    /// Message kind of a channel transpose (bits 24-30).
    static constexpr int32 kTransposeKind = 1;
    /// Message kind of a channel timbre.
    static constexpr int32 kTimbreKind = 4;
    /// Message kind of a channel pressure.
    static constexpr int32 kPressureKind = 5;

    /// Everything zero: no key sounds, every channel value 0.
    MidiToNoteConverter() noexcept = default;

    /// Starts a block: empties `output`'s own buffer, writes the note offs owed from earlier blocks and writes into
    /// it until endBlock(); the ramp length becomes 20 ms at the context's rate. An outport without a buffer of its
    /// own binds nothing (every write is dropped).
    void bind(EventOutport& output, const ProcessContext& context) noexcept;
    /// Converts one message (see the notes at the top); `output` is the outport given to bind().
    void convert(EventOutport& output, const MidiEvent& message) noexcept;
    /// Ends the block: pending exact values inside it are written, the rest move back by the block.
    void endBlock(const ProcessContext& context) noexcept;

    /// A note on: a key that already sounds is ended first; the channel's transpose and timbre follow at once when
    /// not 0. A channel outside 0-15 or a key outside 0-127 is ignored.
    void noteOn(EventTime time, int32 channel, int32 key, float velocity) noexcept;
    /// A note off for a key that sounds on the channel; nothing otherwise (also for keys or channels out of range).
    void noteOff(EventTime time, int32 channel, int32 key, float velocity) noexcept;
    /// Stores the key's pressure and sends it, ramped, when the key sounds on the channel; out-of-range ignored.
    void polyPressure(EventTime time, int32 channel, int32 key, float value) noexcept;
    /// Appends `message` as a WRAPPED_MIDI_EVENT (channel of the status, 0 for system messages).
    void wrap(EventOutport& output, const MidiEvent& message) noexcept;

    /// The velocity of data byte `d2`: clamp((d2 - 1) / 126, 0, 1).
    static float velocityOf(int32 d2) noexcept;

    /// True while `key` sounds on `channel` (false out of range).
    bool isKeyActive(int32 channel, int32 key) const noexcept;
    /// The last channel transpose in semitones.
    float channelTranspose(int32 channel) const noexcept { return mChannelTranspose[channel & 15]; }
    /// The last channel timbre, -1 to 1.
    float channelTimbre(int32 channel) const noexcept { return mChannelTimbre[channel & 15]; }
    /// The last channel pressure, 0 to 1.
    float channelPressure(int32 channel) const noexcept { return mChannelPressure[channel & 15]; }
    /// The last polyphonic pressure of `key`, 0 to 1.
    float keyPressure(int32 key) const noexcept { return mKeyPressure[key & 127]; }
    /// Events dropped for want of room since construction.
    uint64 droppedEvents() const noexcept { return mDroppedEvents + mQueue.droppedEvents(); }

private:
    /// Pushes an expression of `type` with ramp for every key that sounds on `channel`, in key order.
    void pushToSoundingKeys(EventTime time, int32 type, int32 channel, float value) noexcept;
    /// Marks or clears `key` on `channel` (both in range).
    void setKeyActive(int32 channel, int32 key, bool active) noexcept;

    uint64 mActiveKeys[kChannels][2] = {};
    float mChannelTranspose[kChannels] = {};
    float mChannelTimbre[kChannels] = {};
    float mChannelPressure[kChannels] = {};
    float mKeyPressure[kKeys] = {};
    NoteExpressionQueue mQueue;
    uint64 mDroppedEvents = 0;
};

} // namespace engine
