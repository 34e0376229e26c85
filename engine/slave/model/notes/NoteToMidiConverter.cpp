/*
 * Works through a block in a fixed order: the configuration when due, the expression updates of
 * occupied channels, then the input once for each of 16 source channels. In a source's pass a note
 * on claims a member channel and a note off frees it at once, while the notes themselves wait in
 * the ring. Expression events only set smoother targets, which a later update turns into messages.
 * Keys, smoothers and held notes stay in mChannels between blocks, so blocks must be processed in
 * order. Messages leave through emit, which needs the output that process sets for the length of
 * its call.
 */
#include "engine/slave/model/notes/NoteToMidiConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vnl::common_atoms {

namespace {

/// Rounds to the nearest integer, halves away from zero, within the int32 range.
int32 roundHalfAway(double value) noexcept {
    // NaN passes through clamp unchanged, and converting it to an integer is undefined.
    if (std::isnan(value)) {
        return 0;
    }
    // Clamped before the cast, since a double outside the int32 range has no defined conversion.
    // 2.5 gives 3 and -2.5 gives -3.
    return static_cast<int32>(std::clamp(std::round(value), -2147483648.0, 2147483647.0));
}

/// The MIDI velocity 1..127 of a 0..1 note velocity.
int32 midiVelocity(float value) noexcept {
    // Maps 0 to 1, 0.5 to 64 (63.5 truncated, plus 1) and 1 to 127. The result is never 0, because
    // a MIDI note on with velocity 0 means note off.
    const double scaled = std::trunc(static_cast<double>(value) * 126.0 + 0.5) + 1.0;
    return static_cast<int32>(std::clamp(std::isnan(scaled) ? 1.0 : scaled, 1.0, 127.0));
}

} // namespace

void NoteToMidiConverter::setPitchBendRange(int32 range) noexcept {
    mPitchBendRange = range;
    // The receiver scales bends by the range it was last told, so a new range has to be announced
    // again.
    mConfigured = false;
}

void NoteToMidiConverter::process(const engine::EventBufferBase& input, engine::EventOutport& output,
                                  int32 frames) noexcept {
    mOutput = &output;
    if (!mConfigured) {
        sendConfiguration();
        mConfigured = true;
    }
    // Moves running ramps on by a block, before this block's events set new targets.
    for (int32 channel = 0; channel < 16; ++channel) {
        updateExpressions(channel, 0, frames);
    }
    mPendingRead = mPendingWrite = 0;
    if (input.eventSize() >= engine::NoteEvent::kSize) {
        for (int32 source = 0; source < 16; ++source) {
            processSourceChannel(input, source);
        }
    }
    mOutput = nullptr;
}

void NoteToMidiConverter::sendConfiguration() noexcept {
    // Controllers 100 and 101 select a registered parameter, and 6 and 38 then write its value, so
    // the selection must come first in each group.
    const int32 range = mPitchBendRange & 0xFF;
    // The MPE configuration message: a lower zone of 15 member channels.
    controlChange(0, 100, 6);
    controlChange(0, 101, 0);
    controlChange(0, 6, 15);
    controlChange(0, 38, 0);
    // Pitch-bend sensitivity of the master and of the members.
    for (int32 channel : {0, 1}) {
        controlChange(channel, 100, 0);
        controlChange(channel, 101, 0);
        controlChange(channel, 6, range);
        controlChange(channel, 38, 0);
    }
}

void NoteToMidiConverter::controlChange(int32 channel, int32 controller, int32 value) noexcept {
    emit(0, 0xB0 + channel, controller, value);
}

void NoteToMidiConverter::emit(int32 frame, int32 status, int32 data1, int32 data2) noexcept {
    const int32 message = (status & 0xFF) | ((data1 & 0x7F) << 8) | ((data2 & 0x7F) << 16);
    // Event times count 256 steps a frame, the inverse of the shift by 8 in processSourceChannel.
    // A message that finds no room is counted, not retried.
    if (!mOutput->pushEvent(engine::NoteEvent::wrappedMidi(frame * 256, message)))
        ++mDropped;
}

void NoteToMidiConverter::updateExpressions(int32 index, int32 frame, int32 frames) noexcept {
    Channel& channel = mChannels[index];
    // Channel 0 is never given a key, so expressions parked there for notes without a member
    // channel stop here.
    if (channel.key == kFree) {
        return;
    }
    for (Slot slot : {kTuning, kTimbre, kPressure}) {
        Expression& expression = channel.slots[slot];
        expression.smoother.advance(frames);
        const double v = expression.smoother.value();
        int32 converted;
        switch (slot) {
        case kTuning:
            // Scaled for a value of one semitone here; the division by the range follows below.
            // The two factors match the uneven halves of a 14-bit bend, 8191 steps up and 8192
            // down.
            converted = roundHalfAway((v >= 0.0 ? 8191.0 : 8192.0) * v);
            break;
        case kTimbre:
            // The centre 64 has 63 steps above it and 64 below: -1 gives 0, 0 gives 64 and 1 gives
            // 127.
            converted = roundHalfAway((v >= 0.0 ? 63.0 : 64.0) * v + 64.0);
            break;
        default:
            converted = roundHalfAway((v >= 0.0 ? 127.0 : 128.0) * v);
            break;
        }
        // Sends only changes, so a settled expression adds no messages.
        if (converted == expression.lastSent) {
            continue;
        }
        expression.lastSent = converted;
        switch (slot) {
        case kTuning: {
            // A range of 0 counts as 1 to keep the division defined. With range 48, 12 semitones
            // give 98292, divided 2047, and with the centre added 10239, sent as low byte 127 and
            // high byte 79.
            const int32 range = mPitchBendRange != 0 ? mPitchBendRange : 1;
            const int32 bend = std::clamp(std::clamp(converted / range, -8192, 8191) + 8192, 0, 16383);
            emit(frame, 0xE0 + index, bend & 0x7F, (bend >> 7) & 0x7F);
            break;
        }
        case kTimbre:
            emit(frame, 0xB0 + index, 74, std::clamp(converted, 0, 127));
            break;
        default:
            emit(frame, 0xD0 + index, std::clamp(converted, 0, 127), 0);
            break;
        }
    }
}

int32 NoteToMidiConverter::memberOf(int32 key, int32 source) const noexcept {
    for (int32 m = 1; m < 16; ++m) {
        if (mChannels[m].key == key && mChannels[m].source == source) {
            return m;
        }
    }
    return -1;
}

// The impossible last value -1 makes the channel's next note send its resting values too, clearing
// what the receiver kept from the previous note. The held bits stay, since the note off is still
// waiting in the ring.
void NoteToMidiConverter::resetChannel(Channel& channel) noexcept {
    for (Expression& expression : channel.slots) {
        expression.smoother.init(0.0f);
        expression.lastSent = -1;
    }
    channel.key = kFree;
    channel.source = kFree;
}

void NoteToMidiConverter::processSourceChannel(const engine::EventBufferBase& input, int32 source) noexcept {
    int32 frame = 0;
    for (uint32 i = 0; i < input.count(); ++i) {
        engine::NoteEvent event;
        std::memcpy(&event, input.slot(i), sizeof(event));
        if ((event.getChannel() & 15) != source) {
            continue;
        }
        const int32 type = event.getEventType();
        const int32 key = event.getStoredKey();
        if (type != engine::WRAPPED_MIDI_EVENT && (key < 0 || key > 127)) {
            continue; // no such key: refused
        }
        // Times before the block count as frame 0. The frame never steps back within a pass, so
        // events are expected in time order.
        const int32 eventFrame = std::max(event.getTime() >> 8, 0);
        if (eventFrame > frame) {
            // The earlier frame is complete, so its notes go out before an event of the new frame
            // can change their expressions.
            flushPending();
            frame = eventFrame;
        }
        switch (type) {
        case engine::NOTE_ON: {
            // Order of choice: the member already holding this key, the source's own channel if
            // free, then the lowest free member. Key 60 from source 0 takes channel 1 on an idle
            // converter; from source 3 it takes channel 3.
            int32 member = memberOf(key, source);
            if (member < 0 && source != 0 && mChannels[source].key == kFree) {
                member = source;
            }
            for (int32 m = 1; m < 16 && member < 0; ++m) {
                if (mChannels[m].key == kFree) {
                    member = m;
                }
            }
            if (member >= 0) {
                mChannels[member].key = static_cast<uint8>(key);
                mChannels[member].source = static_cast<uint8>(source);
                event.setChannel(member);
            }
            pushPending(event, frame);
            break;
        }
        case engine::NOTE_OFF: {
            const int32 member = memberOf(key, source);
            if (member >= 0) {
                // Freed now, not when the note off is sent, so a note on later in the same frame
                // can take the channel.
                resetChannel(mChannels[member]);
                event.setChannel(member);
            }
            pushPending(event, frame);
            break;
        }
        case engine::WRAPPED_MIDI_EVENT: {
            const int32 message = event.getMidiMessage();
            int32 status = message & 0xFF;
            // Channel messages are moved to the source channel; from 0xF0 up the low bits are part
            // of the message type and must stay.
            if (status < 0xF0) {
                status = (status & 0xF0) | source;
            }
            emit(frame, status, (message >> 8) & 0x7F, (message >> 16) & 0x7F);
            break;
        }
        case engine::TRANSPOSE:
        case engine::PAN:
        case engine::TIMBRE:
        case engine::PRESSURE: {
            const int32 member = memberOf(key, source);
            Channel& channel = mChannels[member >= 0 ? member : 0];
            const Slot slot = type == engine::TRANSPOSE ? kTuning
                              : type == engine::PAN     ? kBipolar
                              : type == engine::TIMBRE  ? kTimbre
                                                        : kPressure;
            channel.slots[slot].smoother.setTarget(frame, event.getValue(), event.getRampFrames());
            break;
        }
        default:
            break;
        }
    }
    // The next source starts again at frame 0, so nothing may be left waiting.
    flushPending();
}

void NoteToMidiConverter::pushPending(const engine::NoteEvent& event, int32 frame) noexcept {
    // One slot stays free to tell full from empty, so the ring holds 255 notes. After the flush it
    // is empty and the new entry always fits.
    if ((mPendingWrite + 1) % kPendingSlots == mPendingRead) {
        flushPending(); // a full frame leaves early rather than being lost
    }
    mPending[mPendingWrite] = Pending{event, frame};
    mPendingWrite = (mPendingWrite + 1) % kPendingSlots;
}

void NoteToMidiConverter::flushPending() noexcept {
    while (mPendingRead != mPendingWrite) {
        const Pending& pending = mPending[mPendingRead];
        emitNote(pending.event, pending.frame);
        mPendingRead = (mPendingRead + 1) % kPendingSlots;
    }
}

void NoteToMidiConverter::emitNote(const engine::NoteEvent& event, int32 frame) noexcept {
    const int32 channel = event.getChannel() & 15;
    const int32 key = event.getStoredKey() & 127;
    const int32 velocity = midiVelocity(event.getValue());
    Channel& state = mChannels[channel];
    if (event.getEventType() == engine::NOTE_ON) {
        // The same key is still sounding on this MIDI channel, so it is ended first and note ons
        // and offs stay paired.
        if (state.held.test(static_cast<size_t>(key))) {
            emit(frame, 0x80 + channel, key, 0);
        }
        state.held.set(static_cast<size_t>(key));
        // Must come before the note on, so that the note starts with its own bend, timbre and
        // pressure.
        updateExpressions(channel, frame, frame);
        emit(frame, 0x90 + channel, key, velocity);
    } else {
        state.held.reset(static_cast<size_t>(key));
        emit(frame, 0x80 + channel, key, velocity);
    }
}

} // namespace vnl::common_atoms
