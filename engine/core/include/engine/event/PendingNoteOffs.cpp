/*
 * Remembers unwritten note-offs as one bit per channel and key and retries them later. Both push
 * and flush retry through writeOff, which clears the bit on success and sets it on failure.
 * Repeated note-offs of a key therefore collapse into one, and their original time and velocity
 * are not kept.
 */
#include "engine/core/include/engine/event/PendingNoteOffs.h"

#include <bit>

namespace engine {

namespace {

/// The bit of `key` (0-127) in its word.
uint64 keyBit(int32 key) noexcept {
    // Key 100 lives in word 100 >> 6 = 1, at bit 100 & 63 = 36.
    return uint64{1} << (key & 63);
}

} // namespace

bool PendingNoteOffs::isPending(int32 channel, int32 key) const noexcept {
    return key >= 0 && key < 128 && (mKeys[channel & 15][key >> 6] & keyBit(key)) != 0;
}

bool PendingNoteOffs::hasPending() const noexcept {
    for (const auto& words : mKeys) {
        if (words[0] != 0 || words[1] != 0) {
            return true;
        }
    }
    return false;
}

void PendingNoteOffs::clear() noexcept {
    for (auto& words : mKeys) {
        words[0] = 0;
        words[1] = 0;
    }
}

bool PendingNoteOffs::writeOff(int32 channel, int32 key, EventTime time, float velocity,
                               EventBufferBase& output) noexcept {
    uint64& word = mKeys[channel][key >> 6];
    if (output.pushNoteEvent(NoteEvent(time, channel, key, NOTE_OFF, velocity, 0))) {
        word &= ~keyBit(key);
        return true;
    }
    word |= keyBit(key);
    return false;
}

bool PendingNoteOffs::push(const NoteEvent& event, EventBufferBase& output) noexcept {
    const int32 type = event.getEventType();
    const int32 channel = event.getChannel() & 15;
    const int32 key = event.getStoredKey();
    const bool isOff = type == NOTE_OFF && key >= 0 && key < 128;
    // An owed note-off goes out before a new note of its key.
    if (type == NOTE_ON && isPending(channel, key) && !writeOff(channel, key, event.getTime(), 1.0f, output)) {
        // The new note is dropped as well, because the old note's end is still owed.
        return false;
    }
    const bool written = output.pushNoteEvent(event);
    if (isOff) {
        uint64& word = mKeys[channel][key >> 6];
        word = written ? (word & ~keyBit(key)) : (word | keyBit(key));
        return true;
    }
    return written;
}

bool PendingNoteOffs::flush(EventBufferBase& output) noexcept {
    bool complete = true;
    for (int32 channel = 0; channel < 16; ++channel) {
        for (int32 half = 0; half < 2; ++half) {
            // Walks a copy, dropping its lowest set bit each turn, so writeOff can change mKeys
            // meanwhile.
            for (uint64 word = mKeys[channel][half]; word != 0; word &= word - 1) {
                // writeOff stands left of && so that it still runs after an earlier failure.
                complete = writeOff(channel, half * 64 + std::countr_zero(word), 0, 1.0f, output) && complete;
            }
        }
    }
    return complete;
}

} // namespace engine
