#pragma once

// One MIDI input as a source of notes: which short messages it takes, how it remaps keys and velocities, how it
// turns MPE member-channel messages into expression codes, which keys it holds, and where it writes what it takes
// (its ring of the MIDI system's NoteInputRings, read by the note sources of the audio graph).
//
// Notes
// - A short message is status in bits 0-7, data 1 in bits 8-15, data 2 in bits 16-23; a translated message may
//   carry an expression code in bits 24-31 that MidiToNoteConverter decodes: 0x01 pitch offset (a signed 14-bit
//   count of 1/128 semitones), 0x04 timbre (controller 74 above controller 106's low bits), 0x05 pressure.
// - Keys and velocities are MIDI data bytes: a note message whose key or velocity byte is above 127 is dropped, so
//   no table is indexed out of range; system messages (0xF0 and above) pass unchanged, having no channel.
// - translate() and the ring writes run on the MIDI driver's callback thread inside the MIDI system's spin lock;
//   the setters run under the same lock. Nothing here allocates except the setters' callers.

#include "base/core/Types.h"
#include "engine/core/processor/NoteInputRings.h"

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

namespace engine {

using base::core::int32;
using base::core::int64;
using base::core::int8;
using base::core::uint32;
using base::core::uint64;
using base::core::uint8;

/// The note-input view of one MIDI input.
class NoteInput {
public:
    /// A key or velocity table: one entry per incoming key (or velocity).
    using Table = std::array<int8, 128>;

    /// A message filter: a message m matches when (m XOR mValue) AND mMask is 0.
    struct Matcher {
        int32 mMask = 0;  ///< bits that must agree
        int32 mValue = 0; ///< their values
    };

    /// translate()'s result for a dropped message.
    static constexpr int32 kDropped = -1;
    /// MPE off.
    static constexpr int32 kMpeOff = -1;
    /// MPE lower zone: member channels 1-15.
    static constexpr int32 kMpeLowerZone = 0;
    /// MPE upper zone: member channels 0-14.
    static constexpr int32 kMpeUpperZone = 15;
    /// Code of a converted pitch bend (bits 24-31).
    static constexpr int32 kPitchCode = 0x01;
    /// Code of a converted controller 74.
    static constexpr int32 kTimbreCode = 0x04;
    /// Code of a converted channel pressure.
    static constexpr int32 kPressureCode = 0x05;

    /// Input `id` (its ring in `rings`; ids outside 0-511 are never written), without tables or matchers,
    /// consuming, MPE off with a bend range of 48.
    NoteInput(int32 id, NoteInputRings& rings) noexcept : mId(id), mRings(rings) {}

    /// True when any matcher matches `message`.
    bool matches(int32 message) const noexcept;
    /// Lower zone: channel above 0; upper zone: channel below 15; false otherwise and for channels outside 0-15.
    bool isMemberChannel(int32 channel) const noexcept;
    /// Stores the bend range; the MPE zone becomes `zone` when `enabled`, else off.
    void setMpe(bool enabled, int32 zone, int32 bendRange) noexcept;
    /// Channel `channel`'s aftertouch mode = `mode`; its target = `target` for modes 1 and 2, else 1. Channels
    /// outside 0-15 are ignored.
    void setAftertouchMode(int32 channel, int32 mode, int32 target) noexcept;
    /// Replaces the velocity table (null: none).
    void setVelocityTable(std::unique_ptr<Table> table) noexcept;
    /// Replaces the matchers.
    void setMatchers(std::vector<Matcher> matchers) noexcept;
    /// Whether the messages the input takes stop going on as plain MIDI.
    void setConsumes(bool consumes) noexcept { mConsumes = consumes; }
    /// Replaces the key table (null: none); a held key whose mapping changes gets a note off (time 0) first.
    void setKeyTable(std::unique_ptr<Table> table) noexcept;

    /// The message as this input passes it on, or kDropped. Remembers controller 106 per member channel.
    int32 translate(int32 message) noexcept;
    /// Translates, tracks the held keys and writes (time, translated message) into the ring.
    void receive(int32 message, int64 time) noexcept;
    /// Writes (0, status | data1 << 8 | data2 << 16) into the ring untranslated; refused (false) for a status
    /// outside 0x80-0xEF or a data byte outside 0-127.
    bool inject(int32 status, int32 data1, int32 data2) noexcept;

    /// The input's id.
    int32 id() const noexcept { return mId; }
    /// Whether taken messages are consumed.
    bool consumes() const noexcept { return mConsumes; }
    /// True while `key` (after translation) is held.
    bool isKeyHeld(int32 key) const noexcept;
    /// The MPE zone (kMpeOff, kMpeLowerZone, kMpeUpperZone).
    int32 mpeZone() const noexcept { return mMpeZone; }
    /// Semitones of a full MPE pitch bend.
    int32 bendRange() const noexcept { return mBendRange; }
    /// Channel `channel`'s aftertouch mode.
    int32 aftertouchMode(int32 channel) const noexcept { return mAftertouchModes[channel & 15]; }
    /// Channel `channel`'s aftertouch target code.
    int32 aftertouchTarget(int32 channel) const noexcept { return mAftertouchTargets[channel & 15]; }
    /// Channel `channel`'s last controller 106 value.
    int32 timbreLowBits(int32 channel) const noexcept { return mTimbreLowBits[channel & 15]; }

private:
    /// Sets or clears the held bit of `key` (low 7 bits).
    void setHeld(int32 key, bool held) noexcept;

    int32 mId;
    NoteInputRings& mRings;
    std::unique_ptr<Table> mKeyTable;
    std::unique_ptr<Table> mVelocityTable;
    std::vector<Matcher> mMatchers;
    bool mConsumes = true;
    uint64 mHeldKeys[2] = {};
    int32 mAftertouchModes[16] = {};
    int32 mMpeZone = kMpeOff;
    int32 mBendRange = 48;
    uint8 mAftertouchTargets[16] = {};
    uint8 mTimbreLowBits[16] = {};
};

/// The MIDI input callback's step for one short message: every input of `inputs` whose matchers match takes it
/// (receive); returns true when one that took it consumes it, so it does not also go on as plain MIDI. Raw bytes
/// from a driver are packed with packShortMessage first; what it refuses is offered to nobody.
bool offerToNoteInputs(NoteInput* const* inputs, std::size_t count, int32 message, int64 time) noexcept;

} // namespace engine
