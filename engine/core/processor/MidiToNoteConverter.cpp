/*
 * Decodes packed MIDI words into note-ons, note-offs, expressions and wrapped events, one
 * convert() call per message. Notes and expressions go through mQueue, while wrapped messages are
 * pushed straight into the output's buffer after the queue has been advanced to their time. The
 * active-key bitmap links the handlers: noteOn and noteOff change it, and it decides which keys
 * receive expressions. Each block runs bind(), then convert() in time order, then endBlock().
 */
#include "engine/core/processor/MidiToNoteConverter.h"

#include "engine/core/include/engine/event/NoteEvent.h"

#include <algorithm>

namespace engine {

namespace {

constexpr float kVelocityScale = 0.007936508f;          // 1 / 126
constexpr float kKeyPressureScale = 0.007874016f;       // 1 / 127
constexpr float kChannelPressureScale = 6.1038882e-05f; // about 1 / 16383
constexpr float kTimbreScale = 1.0f / 8192.0f;          // 2^-13

bool inRange(int32 channel, int32 key) noexcept {
    return channel >= 0 && channel < MidiToNoteConverter::kChannels && key >= 0 && key < MidiToNoteConverter::kKeys;
}

} // namespace

void MidiToNoteConverter::bind(EventOutport& output, const ProcessContext& context) noexcept {
    if (EventBufferBase* buffer = output.buffer()) {
        mQueue.bind(*buffer, context);
    }
}

void MidiToNoteConverter::endBlock(const ProcessContext& context) noexcept {
    mQueue.endBlock(context);
}

// Data bytes 1 to 127 span the full range: 1 gives 0, 64 gives 63/126 = 0.5 and 127 gives 1. Byte
// 0 would give -1/126, so the clamp lifts it to 0.
float MidiToNoteConverter::velocityOf(int32 d2) noexcept {
    return std::clamp(static_cast<float>(d2 - 1) * kVelocityScale, 0.0f, 1.0f);
}

bool MidiToNoteConverter::isKeyActive(int32 channel, int32 key) const noexcept {
    // The range check comes first, so the bitmap is never indexed out of bounds. Key 60 is bit 60
    // of word 0, key 64 is bit 0 of word 1.
    return inRange(channel, key) && (mActiveKeys[channel][key >> 6] >> (key & 63) & 1u) != 0;
}

// Checks no range itself: noteOn tests inRange first, and noteOff relies on isKeyActive being
// false out of range.
void MidiToNoteConverter::setKeyActive(int32 channel, int32 key, bool active) noexcept {
    const uint64 bit = uint64{1} << (key & 63);
    uint64& word = mActiveKeys[channel][key >> 6];
    word = active ? (word | bit) : (word & ~bit);
}

void MidiToNoteConverter::convert(EventOutport& output, const MidiEvent& message) noexcept {
    const int32 word = message.mMessage;
    const EventTime time = message.mTime;
    const int32 kind = (word >> 24) & 0x7F;
    const int32 status = word & 0xF0;
    const int32 d1 = (word >> 8) & 127;
    const int32 d2 = (word >> 16) & 127;
    const int32 channel = status == 0xF0 ? 0 : word & 15;
    const int32 value14 = d2 * 128 + d1;
    // Kinds 1, 4 and 5 return from the switch, so their status byte supplies nothing but the
    // channel.
    switch (kind) {
    case 0:
        break;
    case kTransposeKind: {
        // A signed 14-bit count of 1/128 semitones.
        const int32 signed14 = value14 >= 8192 ? value14 - 16384 : value14;
        // Data 2 = 1 with data 1 = 0 is 128, or +1 semitone; data 2 = 127 with data 1 = 0 is
        // 16256, which wraps to -128, or -1 semitone.
        const float transpose = static_cast<float>(signed14) / 128.0f;
        mChannelTranspose[channel] = transpose;
        pushToSoundingKeys(time, TRANSPOSE, channel, transpose);
        return;
    }
    case kTimbreKind: {
        // Centred on 8192: 0 gives -1, 8192 gives 0 and 16383 gives just under 1.
        const float timbre = static_cast<float>(value14 - 8192) * kTimbreScale;
        mChannelTimbre[channel] = timbre;
        pushToSoundingKeys(time, TIMBRE, channel, timbre);
        return;
    }
    case kPressureKind: {
        const float pressure = static_cast<float>(value14) * kChannelPressureScale;
        mChannelPressure[channel] = pressure;
        pushToSoundingKeys(time, PRESSURE, channel, pressure);
        return;
    }
    default:
        return;
    }
    if (status < 0x80) {
        // No status byte: nothing a receiver could read.
        return;
    }
    // A note-on with velocity byte 0 falls through to the note-off branch, as MIDI defines it.
    if (status == 0x90 && d2 > 0) {
        noteOn(time, channel, d1, velocityOf(d2));
    } else if (status == 0x80 || status == 0x90) {
        noteOff(time, channel, d1, velocityOf(d2));
    } else if (status == 0xA0) {
        polyPressure(time, channel, d1, static_cast<float>(d2) * kKeyPressureScale);
    } else if (status < 0xF0) {
        wrap(output, message);
    }
}

void MidiToNoteConverter::noteOn(EventTime time, int32 channel, int32 key, float velocity) noexcept {
    if (!inRange(channel, key)) {
        return;
    }
    if (isKeyActive(channel, key)) {
        mQueue.pushNoteOff(time, channel, key, velocity);
        // Cleared before the new note-on is tried, so if that push fails the key is left silent
        // rather than marked as sounding.
        setKeyActive(channel, key, false);
    }
    // Only a note that went out sounds: a dropped one gets no expressions and no note-off later.
    if (!mQueue.pushNoteOn(time, channel, key, velocity)) {
        return;
    }
    setKeyActive(channel, key, true);
    if (mChannelTranspose[channel] != 0.0f) {
        mQueue.pushExpression(time, TRANSPOSE, channel, key, mChannelTranspose[channel], true);
    }
    if (mChannelTimbre[channel] != 0.0f) {
        mQueue.pushExpression(time, TIMBRE, channel, key, mChannelTimbre[channel], true);
    }
}

void MidiToNoteConverter::noteOff(EventTime time, int32 channel, int32 key, float velocity) noexcept {
    if (!isKeyActive(channel, key)) {
        return;
    }
    mQueue.pushNoteOff(time, channel, key, velocity);
    setKeyActive(channel, key, false);
}

void MidiToNoteConverter::polyPressure(EventTime time, int32 channel, int32 key, float value) noexcept {
    if (!inRange(channel, key)) {
        return;
    }
    // One slot per key is shared by all channels, so the latest message wins; it is stored even
    // when the key is silent.
    mKeyPressure[key] = value;
    if (isKeyActive(channel, key)) {
        mQueue.pushExpression(time, PRESSURE, channel, key, value, false);
    }
}

void MidiToNoteConverter::pushToSoundingKeys(EventTime time, int32 type, int32 channel, float value) noexcept {
    for (int32 key = 0; key < kKeys; ++key) {
        if (isKeyActive(channel, key)) {
            mQueue.pushExpression(time, type, channel, key, value, false);
        }
    }
}

void MidiToNoteConverter::wrap(EventOutport& output, const MidiEvent& message) noexcept {
    // Exact values due before the message go out first, as the queue does for notes.
    mQueue.advanceTo(message.mTime >> 8);
    EventBufferBase* buffer = output.buffer();
    if (buffer == nullptr || !buffer->pushNoteEvent(NoteEvent::wrappedMidi(message.mTime, message.mMessage))) {
        // This push bypasses the queue, so its failures need their own counter, which
        // droppedEvents() adds to the queue's.
        ++mDroppedEvents;
    }
}

} // namespace engine
