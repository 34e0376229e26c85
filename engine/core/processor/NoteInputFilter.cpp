/*
 * Copies note events to an output buffer while keeping a set of held keys for each channel. The
 * sets are indexed by the channel an event leaves on, so generated transposes and note offs reach
 * the channel where the notes sound. filterEvent() updates the sets, and an all-notes-off request
 * waits until flushAllNotesOff() walks them. One current bend is shared by all channels.
 */
#include "engine/core/processor/NoteInputFilter.h"

namespace engine {

void NoteInputFilter::reset() noexcept {
    // A pending all-notes-off request survives a reset, but with the sets empty the next flush
    // writes no note off for it.
    clearKeys();
    mCurrentBend = 0.0f;
}

void NoteInputFilter::clearKeys() noexcept {
    for (std::bitset<128>& keys : mHeldKeys) {
        keys.reset();
    }
    mChannelFlags = 0;
}

bool NoteInputFilter::isHeld(int32 channel, int32 key) const noexcept {
    // The range tests come first because the array and bitset subscripts do no checking of their
    // own.
    return channel >= 0 && channel < 16 && key >= 0 && key < 128 && mHeldKeys[channel][key];
}

void NoteInputFilter::write(EventBufferBase& output, const NoteEvent& event) noexcept {
    if (!output.pushNoteEvent(event)) {
        ++mDroppedEvents;
    }
}

void NoteInputFilter::flushAllNotesOff(EventBufferBase& output) noexcept {
    if (!mAllNotesOffRequested) {
        return;
    }
    for (int32 channel = 0; channel < 16; ++channel) {
        for (int32 key = 0; key < 128; ++key) {
            if (mHeldKeys[channel][key]) {
                write(output, NoteEvent(0, channel, key, NOTE_OFF, 0.5f, 0));
            }
        }
    }
    clearKeys();
    mAllNotesOffRequested = false;
}

float NoteInputFilter::bendAmount(const NoteInputSettings& settings, float bend) noexcept {
    // Negating the down range means a negative setting lowers the pitch: range -12 and bend -0.5
    // give -0.5 * 12 = -6. An up range of 2 and bend 0.5 give 1.
    return bend > 0.0f ? bend * static_cast<float>(settings.mUpRange) : bend * static_cast<float>(-settings.mDownRange);
}

void NoteInputFilter::filterEvent(const NoteInputSettings& settings, EventBufferBase& output,
                                  const NoteEvent& event) noexcept {
    // Tested against the incoming channel, before any move to the output channel.
    if (settings.mInputChannel != -1 && settings.mInputChannel != event.getChannel()) {
        return;
    }
    NoteEvent out = event;
    const int32 type = out.getEventType();
    if (settings.mOutputChannel != -1) {
        out.setChannel(settings.mOutputChannel);
        const int32 message = out.getMidiMessage();
        const int32 status = message & 0xFF;
        // Only channel messages carry a channel; the low bits of a system message are part of its kind.
        if (type == WRAPPED_MIDI_EVENT && status >= 0x80 && status < 0xF0) {
            out.setMidiMessage((message & ~0x0F) | (settings.mOutputChannel & 0x0F));
        }
    }
    const int32 channel = out.getChannel();
    if (type == WRAPPED_MIDI_EVENT && settings.mBendMode != 0 && ((out.getMidiMessage() & 0xF0) == 0xE0)) {
        const int32 message = out.getMidiMessage();
        const int32 data1 = (message >> 8) & 0x7F;
        const int32 data2 = (message >> 16) & 0x7F;
        // Maps the 14-bit value to -1 up to just under 1, with 8192 as the centre. Data bytes 0
        // and 96 give 12288 - 8192 = 4096, a bend of 0.5. It is stored even when no key is held,
        // so that a later note on can start bent.
        mCurrentBend = static_cast<float>((data2 * 128 + data1) - 8192) / 8192.0f;
        if (mHeldKeys[channel].none() && (mChannelFlags & (1u << channel)) == 0) {
            return;
        }
        const float amount = bendAmount(settings, mCurrentBend);
        for (int32 key = 0; key < 128; ++key) {
            if (mHeldKeys[channel][key]) {
                write(output, NoteEvent(out.getTime(), channel, key, TRANSPOSE, amount, 0));
            }
        }
        // In bend mode the wheel message itself is not passed on; the transposes stand in for it.
        return;
    }
    write(output, out);
    if (type != NOTE_ON && type != NOTE_OFF) {
        return;
    }
    const int32 key = out.getKey();
    // A record from elsewhere may carry any key: one outside the sets is passed on but not tracked.
    if (key < 0 || key >= 128) {
        return;
    }
    if (type == NOTE_OFF) {
        mHeldKeys[channel][key] = false;
        return;
    }
    mHeldKeys[channel][key] = true;
    // Earlier bends reached just the keys held at that time, so a new note needs the current one
    // now. It is written after the note on, at the same time, so the note exists when its
    // transpose arrives.
    if (settings.mBendMode != 0 && mCurrentBend != 0.0f) {
        write(output, NoteEvent(out.getTime(), channel, key, TRANSPOSE, bendAmount(settings, mCurrentBend), 0));
    }
}

} // namespace engine
