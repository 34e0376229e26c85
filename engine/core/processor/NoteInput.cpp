/*
 * Takes short MIDI messages for each input, rewrites them and queues them in that input's ring for
 * the audio graph. offerToNoteInputs() tests the matchers, then receive() runs translate(),
 * updates the held keys and writes the result. translate() relies on what the setters stored and
 * on a controller 106 value seen earlier. Held keys are kept by their translated number, which
 * lets setKeyTable() release a key under the number it sounded with.
 */
#include "engine/core/processor/NoteInput.h"

#include <algorithm>
#include <utility>

namespace engine {

namespace {

/// The 14-bit two's-complement range of a converted pitch offset.
constexpr int64 kPitchMin = -8192;
constexpr int64 kPitchMax = 8191;

/// `code` in bits 24-31, `high` (7 bits) in bits 16-22, `low` in bits 8-15 and `channel` in bits 0-3.
int32 expressionMessage(int32 code, int32 high, int32 low, int32 channel) noexcept {
    // Bits 4-7 stay 0, so isNoteOn() and isNoteOff() never take an expression word for a note. The
    // masks keep the low 7 bits of a negative part: a pitch offset of -8192 arrives as high -64
    // and is stored as 0x40.
    const uint32 word = (static_cast<uint32>(code) << 24) | (static_cast<uint32>(high & 0x7F) << 16) |
                        (static_cast<uint32>(low & 0xFF) << 8) | static_cast<uint32>(channel & 0x0F);
    return static_cast<int32>(word);
}

bool isNoteOn(int32 message) noexcept {
    return (message & 0xF0) == 0x90 && ((message >> 16) & 0xFF) > 0;
}

bool isNoteOff(int32 message) noexcept {
    // In MIDI a note on with velocity 0 is a release, so it has to clear the held bit just as a
    // 0x80 message does.
    return (message & 0xF0) == 0x80 || ((message & 0xF0) == 0x90 && ((message >> 16) & 0xFF) == 0);
}

} // namespace

bool NoteInput::matches(int32 message) const noexcept {
    // Bits outside the mask are ignored: mask 0xF0 with value 0x90 matches a note on of any
    // channel, key and velocity. An empty list matches nothing, so an input without matchers takes
    // no message.
    return std::any_of(mMatchers.begin(), mMatchers.end(),
                       [message](const Matcher& m) { return ((message ^ m.mValue) & m.mMask) == 0; });
}

bool NoteInput::isMemberChannel(int32 channel) const noexcept {
    if (channel < 0 || channel > 15) {
        return false;
    }
    // The channel left out is the zone's master channel (0 or 15), so translate() does not convert
    // its bends, pressure or timbre.
    if (mMpeZone == kMpeLowerZone) {
        return channel > 0;
    }
    if (mMpeZone == kMpeUpperZone) {
        return channel < 15;
    }
    return false;
}

void NoteInput::setMpe(bool enabled, int32 zone, int32 bendRange) noexcept {
    mBendRange = bendRange;
    mMpeZone = enabled ? zone : kMpeOff;
}

void NoteInput::setAftertouchMode(int32 channel, int32 mode, int32 target) noexcept {
    if (channel < 0 || channel > 15) {
        return;
    }
    mAftertouchModes[channel] = mode;
    mAftertouchTargets[channel] = static_cast<uint8>(mode == 1 || mode == 2 ? target : 1);
}

void NoteInput::setVelocityTable(std::unique_ptr<Table> table) noexcept {
    mVelocityTable = std::move(table);
}

void NoteInput::setMatchers(std::vector<Matcher> matchers) noexcept {
    mMatchers = std::move(matchers);
}

void NoteInput::setKeyTable(std::unique_ptr<Table> table) noexcept {
    // Must run before the table is swapped: a later note off goes through the new table and could
    // miss the sounding key. With an old entry 60 to 72, a null new table and 72 held, before is
    // 72 and after is 60, so 72 is released. Clearing the bit prevents a second note off when
    // several incoming keys share one outgoing key.
    for (int32 key = 0; key < 128; ++key) {
        const int32 before = mKeyTable ? (*mKeyTable)[key] : key;
        const int32 after = table ? (*table)[key] : key;
        // A negative entry drops its key, so it never made a held key.
        if (before != after && before >= 0 && isKeyHeld(before)) {
            mRings.write(mId, 0, 0x80 | (before << 8));
            setHeld(before, false);
        }
    }
    mKeyTable = std::move(table);
}

bool NoteInput::isKeyHeld(int32 key) const noexcept {
    return (mHeldKeys[(key >> 6) & 1] >> (key & 63) & 1u) != 0;
}

void NoteInput::setHeld(int32 key, bool held) noexcept {
    const uint64 bit = uint64{1} << (key & 63);
    uint64& word = mHeldKeys[(key >> 6) & 1];
    word = held ? (word | bit) : (word & ~bit);
}

int32 NoteInput::translate(int32 message) noexcept {
    const int32 s = message & 0xF0;
    if (s == 0xF0) {
        return message;
    }
    const int32 channel = message & 0x0F;
    int32 key = (message >> 8) & 0xFF;
    int32 velocity = (message >> 16) & 0xFF;
    const bool isNote = s == 0x80 || s == 0x90 || s == 0xA0;
    if (!mKeyTable && !mVelocityTable && mMpeZone == kMpeOff && s != 0xA0) {
        return message;
    }
    if (mMpeZone == kMpeOff && !isNote) {
        return message;
    }
    if (isNote) {
        if (key > 127 || velocity > 127) {
            return kDropped;
        }
        if (mKeyTable) {
            // Polyphonic aftertouch (0xA0) is remapped as well, so it follows its note to the new
            // key.
            key = (*mKeyTable)[key];
            if (key < 0) {
                return kDropped;
            }
        }
        // Velocity 0 skips the table because it means release. Negative table entries clamp to 0.
        if (s == 0x90 && velocity > 0 && mVelocityTable) {
            velocity = std::clamp<int32>((*mVelocityTable)[velocity], 0, 127);
        }
    }
    if (mMpeZone != kMpeOff && isMemberChannel(channel)) {
        const int32 d1 = key & 0x7F;
        const int32 d2 = velocity & 0x7F;
        if (s == 0xE0) {
            // Pitch offset in 1/128 semitone; a bend range beyond the field saturates instead of wrapping.
            const int64 v = (int64{d2} * 128 + d1 - 8192) * mBendRange;
            // v / 8192 is the offset in semitones, so 2 * v / 128 is the same offset in 1/128
            // semitones. With a range of 48, the highest bend 8191 gives v = 393168 and w = 6143,
            // sent as high 47 and low 127.
            const int32 w = static_cast<int32>(std::clamp<int64>((2 * v) >> 7, kPitchMin, kPitchMax));
            return expressionMessage(kPitchCode, w >> 7, w & 0x7F, channel);
        }
        if (s == 0xB0 && d1 == 106) {
            // Kept for the next controller 74 on this channel, so 106 has to arrive before the 74
            // it refines. The 106 message itself still passes on through the final return.
            mTimbreLowBits[channel] = static_cast<uint8>(d2);
        } else if (s == 0xB0 && d1 == 74) {
            return expressionMessage(kTimbreCode, d2, mTimbreLowBits[channel], channel);
        } else if (s == 0xD0) {
            return expressionMessage(kPressureCode, d1, 0, channel);
        }
    }
    if (s == 0xA0 && mAftertouchModes[channel] != 0) {
        // The mode replaces the channel in the low four bits. Mode 1, target 5, key 60 and
        // pressure 100 give 0x05643CA1.
        const uint32 word = (uint32{mAftertouchTargets[channel]} << 24) | (static_cast<uint32>(velocity) << 16) |
                            (static_cast<uint32>(key) << 8) |
                            static_cast<uint32>(0xA0 | (mAftertouchModes[channel] & 0x0F));
        return static_cast<int32>(word);
    }
    return s | channel | (key << 8) | (velocity << 16);
}

void NoteInput::receive(int32 message, int64 time) noexcept {
    const int32 translated = translate(message);
    // Leaves before the held set is touched, so a dropped message changes neither the keys nor the
    // ring.
    if (translated == kDropped) {
        return;
    }
    if (isNoteOn(translated)) {
        setHeld((translated >> 8) & 0x7F, true);
    } else if (isNoteOff(translated)) {
        setHeld((translated >> 8) & 0x7F, false);
    }
    mRings.write(mId, time, translated);
}

bool NoteInput::inject(int32 status, int32 data1, int32 data2) noexcept {
    if (status < 0x80 || status >= 0xF0 || data1 < 0 || data1 > 127 || data2 < 0 || data2 > 127) {
        return false;
    }
    // Bypasses the key tracking too: an injected note on does not make isKeyHeld() true.
    mRings.write(mId, 0, status | (data1 << 8) | (data2 << 16));
    return true;
}

bool offerToNoteInputs(NoteInput* const* inputs, std::size_t count, int32 message, int64 time) noexcept {
    bool consumed = false;
    for (std::size_t i = 0; i < count; ++i) {
        NoteInput* input = inputs[i];
        if (input != nullptr && input->matches(message)) {
            // There is no early exit, so later inputs still receive a message that an earlier one
            // consumes.
            input->receive(message, time);
            consumed = consumed || input->consumes();
        }
    }
    return consumed;
}

} // namespace engine
