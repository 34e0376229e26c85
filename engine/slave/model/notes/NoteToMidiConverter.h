#pragma once

// Note events to MIDI Polyphonic Expression: one lower zone, the master on MIDI channel 1 and fifteen member
// channels 2 to 16, each sounding note on its own member channel so that its pitch bend, timbre (controller 74)
// and pressure reach only that note. The messages leave as wrapped MIDI note events.
//
// Aims
// - A note keeps its member channel from note on to note off; a note that finds no free channel keeps its own
//   channel and sends no expression messages.
// - Expression events at the frame of a note on reach the channel before the note on is sent: note ons and offs
//   wait in a ring until their frame is complete.
//
// Notes
// - Channels are numbered 0 to 15 here (MIDI channel 1 is 0).
// - Note events whose stored key lies outside 0..127 (records written byte by byte) are ignored, not fatal.
// - A frame with more note ons and offs than the ring holds flushes the ring early; nothing is lost.
// - All state lives in the converter: processing allocates nothing.

#include "base/core/Types.h"
#include "engine/core/dsp/ParameterSmoother.h"
#include "engine/core/include/engine/event/EventBuffer.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/Outport.h"

#include <bitset>

namespace vnl::common_atoms {

using base::core::int32;
using base::core::uint32;
using base::core::uint64;
using base::core::uint8;

/// Turns a note stream into MPE MIDI messages (see the top of this header).
class NoteToMidiConverter {
public:
    /// Slots of the pending ring (one stays free).
    static constexpr uint32 kPendingSlots = 256;
    /// A channel without a note.
    static constexpr uint8 kFree = 0xFF;
    /// The pitch-bend range before one is set.
    static constexpr int32 kDefaultPitchBendRange = 48;

    /// The pitch-bend range in semitones.
    int32 pitchBendRange() const noexcept { return mPitchBendRange; }
    /// Sets the pitch-bend range; the configuration is sent again at the next block.
    void setPitchBendRange(int32 range) noexcept;
    /// Makes the next block send the configuration messages first.
    void clearConfigured() noexcept { mConfigured = false; }
    /// The member channel's note key, kFree when the channel is free.
    uint8 assignedKey(int32 channel) const noexcept { return mChannels[channel].key; }

    /// One block of `frames` frames: the messages for the events of `input` appended to `output`.
    void process(const engine::EventBufferBase& input, engine::EventOutport& output, int32 frames) noexcept;
    /// Messages that found the output full, since construction.
    uint64 droppedMessages() const noexcept { return mDropped; }

private:
    /// The four expression slots of a channel.
    enum Slot : int32 { kTuning = 0, kBipolar = 1, kTimbre = 2, kPressure = 3 };
    struct Expression {
        engine::ParameterSmoother smoother;
        int32 lastSent = 0;
    };
    struct Channel {
        /// Last values sent as a fresh channel has them: no bend, centred bipolar and timbre, no pressure.
        Channel() noexcept {
            slots[kBipolar].lastSent = 64;
            slots[kTimbre].lastSent = 64;
        }
        uint8 key = kFree;
        uint8 source = kFree;
        std::bitset<128> held;
        Expression slots[4];
    };
    struct Pending {
        engine::NoteEvent event;
        int32 frame = 0;
    };

    void sendConfiguration() noexcept;
    void processSourceChannel(const engine::EventBufferBase& input, int32 source) noexcept;
    void updateExpressions(int32 channel, int32 frame, int32 frames) noexcept;
    void resetChannel(Channel& channel) noexcept;
    /// The member channel 1..15 holding `key` from `source`, else -1.
    int32 memberOf(int32 key, int32 source) const noexcept;
    void pushPending(const engine::NoteEvent& event, int32 frame) noexcept;
    void flushPending() noexcept;
    void emitNote(const engine::NoteEvent& event, int32 frame) noexcept;
    void emit(int32 frame, int32 status, int32 data1, int32 data2) noexcept;
    void controlChange(int32 channel, int32 controller, int32 value) noexcept;

    Pending mPending[kPendingSlots];
    uint32 mPendingRead = 0;
    uint32 mPendingWrite = 0;
    bool mConfigured = false;
    int32 mPitchBendRange = kDefaultPitchBendRange;
    Channel mChannels[16];
    engine::EventOutport* mOutput = nullptr;
    uint64 mDropped = 0;
};

} // namespace vnl::common_atoms
