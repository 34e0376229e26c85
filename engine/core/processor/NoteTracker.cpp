/*
 * Bit tables record which keys have a written note-on without a written note-off, and the events
 * passing through filter keep them current. Nearly every change of state waits for the output to
 * accept the event, so the tables mirror what the reader was told. endNote and releaseSustain do
 * the clearing for the other methods and mark whatever found no room as pending, which
 * flushPending retries.
 */
#include "engine/core/processor/NoteTracker.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace engine {

namespace {

/// A sustain-pedal release on `channel`: control change 64 with value 0.
NoteEvent sustainRelease(int32 channel) noexcept {
    // Channel 2 gives 0xB2 | 0x4000 = 0x40B2: status in the low byte, controller 64 in the next,
    // and a zero third byte that means pedal up.
    return NoteEvent::wrappedMidi(0, (0xB0 + channel) | (NoteTracker::kSustainController << 8));
}

} // namespace

int32 NoteTracker::storedKey(const NoteEvent& event) noexcept {
    return event.getStoredKey();
}

NoteEvent NoteTracker::readEvent(const EventBufferBase& buffer, uint32 index) noexcept {
    NoteEvent event;
    std::memcpy(static_cast<void*>(&event), buffer.slot(index),
                std::min<std::size_t>(sizeof(event), buffer.eventSize()));
    return event;
}

bool NoteTracker::isActive(int32 channel, int32 key) const noexcept {
    if (key < 0 || key >= kKeys) {
        return false;
    }
    // Key 69 lies in word 1 (69 >> 6) at bit 5 (69 & 63).
    return ((mActiveKeys[channel & 15][key >> 6] >> (key & 63)) & 1u) != 0;
}

// Needs a channel of 0 to 15 and a key of 0 to 127, since both index the tables unchecked. The
// counts move just when a bit really changes, so ending a key that was already pending does not
// count it twice.
bool NoteTracker::endNote(int32 channel, int32 key, EventTime time, float velocity,
                          EventBufferBase& output) noexcept {
    const uint64 bit = uint64{1} << (key & 63);
    uint64& pending = mPendingOffs[channel][key >> 6];
    if (!output.pushNoteEvent(NoteEvent(time, channel, key, NOTE_OFF, velocity, 0))) {
        mPendingCount += (pending & bit) == 0 ? 1 : 0;
        pending |= bit;
        return false;
    }
    uint64& active = mActiveKeys[channel][key >> 6];
    mActiveCount -= (active & bit) != 0 ? 1 : 0;
    mPendingCount -= (pending & bit) != 0 ? 1 : 0;
    active &= ~bit;
    pending &= ~bit;
    return true;
}

bool NoteTracker::releaseSustain(uint32 channels, EventBufferBase& output) noexcept {
    bool complete = true;
    while (channels != 0) {
        const int32 channel = std::countr_zero(channels);
        const uint32 bit = uint32{1} << channel;
        // Clears the lowest set bit, the one just handled: 0b0110 becomes 0b0100.
        channels &= channels - 1;
        if (output.pushNoteEvent(sustainRelease(channel))) {
            mSustainedChannels &= ~bit;
            mPendingSustain &= ~bit;
        } else {
            mPendingSustain |= bit;
            complete = false;
        }
    }
    return complete;
}

void NoteTracker::filter(const NoteEvent& event, EventBufferBase& output) noexcept {
    const int32 type = event.getEventType();
    const int32 channel = event.getChannel() & 15;
    if (type == WRAPPED_MIDI_EVENT) {
        const int32 message = event.getMidiMessage();
        const int32 status = message & 0xFF;
        // The push comes first in the condition, so every wrapped message is forwarded but a pedal
        // change counts only once it was written. Values 64 and up mean down.
        if (output.pushNoteEvent(event) && mTracksSustain && (status & 0xF0) == 0xB0 &&
            ((message >> 8) & 0xFF) == kSustainController) {
            const uint32 bit = uint32{1} << channel;
            if (((message >> 16) & 0xFF) > 63) {
                mSustainedChannels |= bit;
            } else {
                mSustainedChannels &= ~bit;
            }
            mPendingSustain &= ~bit;
        }
        return;
    }
    // Passed on without touching the tables: keys tracked as sounding still get their own
    // note-offs later.
    if (type == ALL_NOTES_OFF) {
        output.pushNoteEvent(event);
        return;
    }
    const int32 key = storedKey(event);
    if (key < 0 || key >= kKeys) {
        return;
    }
    uint64& word = mActiveKeys[channel][key >> 6];
    const uint64 bit = uint64{1} << (key & 63);
    const bool active = (word & bit) != 0;
    switch (type) {
    case NOTE_ON:
        // The sounding note ends first; while its note-off waits for room the new note stays out too.
        if (active && !endNote(channel, key, event.getTime(), event.getValue(), output)) {
            return;
        }
        if (output.pushNoteEvent(event)) {
            mActiveCount += (word & bit) == 0 ? 1 : 0;
            word |= bit;
        }
        return;
    case NOTE_OFF:
        if (active) {
            endNote(channel, key, event.getTime(), event.getValue(), output);
        }
        return;
    default:
        if (active) {
            output.pushNoteEvent(event);
        }
        return;
    }
}

bool NoteTracker::releaseAll(EventBufferBase& output) noexcept {
    if (isClear()) {
        return true;
    }
    bool complete = true;
    for (int32 channel = 0; channel < kChannels; ++channel) {
        for (int32 half = 0; half < 2; ++half) {
            // The loop walks a copy of the word, because endNote clears bits in the table during
            // the walk.
            for (uint64 word = mActiveKeys[channel][half]; word != 0; word &= word - 1) {
                // endNote stands left of && so that it runs for each remaining key even after an
                // earlier one found no room.
                complete = endNote(channel, half * 64 + std::countr_zero(word), 0, 1.0f, output) && complete;
            }
        }
    }
    return releaseSustain(mSustainedChannels, output) && complete;
}

bool NoteTracker::flushPending(EventBufferBase& output) noexcept {
    // Every gate asks each block; almost always nothing waits, and the count says so without reading the table.
    if (!hasPending()) {
        return true;
    }
    bool complete = true;
    for (int32 channel = 0; channel < kChannels; ++channel) {
        for (int32 half = 0; half < 2; ++half) {
            for (uint64 word = mPendingOffs[channel][half]; word != 0; word &= word - 1) {
                complete = endNote(channel, half * 64 + std::countr_zero(word), 0, 1.0f, output) && complete;
            }
        }
    }
    return releaseSustain(mPendingSustain, output) && complete;
}

} // namespace engine
