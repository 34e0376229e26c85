/*
 * Walks one block of note events and hands the resulting MIDI messages to a NoteMidiOutput. send
 * first advances the pressure of keys left on by earlier blocks, then scans the buffer once per
 * channel, parking note ons and offs in mPending until a later frame appears. flush writes them
 * out and is where the key-on bits change. Those bits, the smoothers and the last sent pressure
 * bytes carry over to the next block; mPending is empty again whenever a channel's scan ends.
 */
#include "engine/slave/model/routing/NoteMidiSender.h"

#include <algorithm>
#include <cmath>

namespace vnl::core {

namespace {

constexpr int32 kNoteOff = 0x80;
constexpr int32 kNoteOn = 0x90;
constexpr int32 kPolyPressure = 0xA0;

// Packs status into the lowest byte: 0x92, key 60, velocity 64 gives 0x403C92. The masks keep a
// data byte from spilling into its neighbour.
int32 shortMessage(int32 status, int32 data1, int32 data2) noexcept {
    return (status & 0xFF) | ((data1 & 127) << 8) | ((data2 & 127) << 16);
}

// Event times count 1/256 frames: 640 is frame 2. Negative times land on frame 0.
int32 frameOf(engine::EventTime time) noexcept {
    return std::max(0, static_cast<int32>(time) >> 8);
}

const engine::NoteEvent& eventAt(const engine::EventBufferBase& events, base::core::uint32 index) noexcept {
    return *static_cast<const engine::NoteEvent*>(events.slot(index));
}

} // namespace

// Types outside NOTE_ON..PRESSURE pass without a key test, so wrapped MIDI is not lost for want of
// a key.
bool hasRoutableKey(const engine::NoteEvent& event) noexcept {
    const int32 type = event.getEventType();
    if (type < engine::NOTE_ON || type > engine::PRESSURE)
        return true;
    const int32 key = event.getStoredKey();
    return key >= 0 && key < NoteMidiSender::kKeys;
}

// 0 gives 1, 0.5 gives 64 and 1 gives 127. The floor of 1 matters because MIDI reads a note on
// with velocity 0 as a note off.
int32 NoteMidiSender::velocityOf(float value) noexcept {
    return std::clamp(static_cast<int32>(value * 126.0F + 0.5F) + 1, 1, 127);
}

int32 NoteMidiSender::pressureByteOf(float value) noexcept {
    const float scaled = value >= 0.0F ? value * 127.0F : value * 128.0F;
    return static_cast<int32>(std::lround(scaled));
}

bool NoteMidiSender::isKeyOn(int32 channel, int32 key) const noexcept {
    // Checked first because the array index is unchecked and bitset::test throws, which would end
    // the program in a noexcept method.
    if (channel < 0 || channel >= kChannels || key < 0 || key >= kKeys)
        return false;
    return mOn[static_cast<size_t>(channel)].test(static_cast<size_t>(key));
}

void NoteMidiSender::send(const engine::EventBufferBase& events, int32 channelOverride, int32 frames,
                          NoteMidiOutput& output) noexcept {
    if (events.eventSize() < static_cast<base::core::uint32>(engine::NoteEvent::kSize))
        return;
    const bool overridden = channelOverride >= 0;
    const int32 first = overridden ? (channelOverride & 15) : 0;
    const int32 last = overridden ? first : kChannels - 1;
    // Pressure goes first, at frame 0, so targets set by this block's events are first heard in
    // the next block.
    for (int32 channel = first; channel <= last; ++channel)
        sendPressure(channel, frames, output);
    for (int32 channel = first; channel <= last; ++channel)
        sendChannel(events, channel, channelOverride, output);
}

void NoteMidiSender::sendPressure(int32 channel, int32 frames, NoteMidiOutput& output) noexcept {
    const auto& on = mOn[static_cast<size_t>(channel)];
    if (on.none())
        return;
    for (int32 key = 0; key < kKeys; ++key) {
        if (!on.test(static_cast<size_t>(key)))
            continue;
        engine::ParameterSmoother& smoother = mPressure[static_cast<size_t>(channel)][static_cast<size_t>(key)];
        smoother.advance(frames);
        const int32 value = pressureByteOf(smoother.value());
        int32& sent = mSentPressure[static_cast<size_t>(channel)][static_cast<size_t>(key)];
        // Sent on change only, so a steady pressure costs no messages.
        if (value != sent) {
            sent = value;
            output.sendShortMessage(shortMessage(kPolyPressure | channel, key, value), 0);
        }
    }
}

void NoteMidiSender::sendChannel(const engine::EventBufferBase& events, int32 channel, int32 channelOverride,
                                 NoteMidiOutput& output) noexcept {
    int32 flushedFrame = 0;
    for (base::core::uint32 i = 0; i < events.count(); ++i) {
        const engine::NoteEvent& event = eventAt(events, i);
        const int32 eventChannel = channelOverride >= 0 ? channelOverride & 15 : event.getChannel() & 15;
        if (eventChannel != channel)
            continue;
        const int32 frame = frameOf(event.getTime());
        // Tested before the event is handled, so parked notes of an earlier frame leave before
        // anything of a later one. This grouping relies on the buffer being in time order.
        if (frame > flushedFrame) {
            flush(channel, output);
            flushedFrame = frame;
        }
        if (!hasRoutableKey(event))
            continue;
        switch (event.getEventType()) {
        case engine::NOTE_ON:
        case engine::NOTE_OFF:
            if (mPendingCount == kPendingSlots)
                flush(channel, output);
            mPending[static_cast<size_t>(mPendingCount++)] = event;
            break;
        case engine::WRAPPED_MIDI_EVENT: {
            const int32 message = event.getMidiMessage();
            int32 status = message & 0xFF;
            // Channel messages get the walked channel: 0xB3 on channel 5 becomes 0xB5. From 0xF0
            // up the low four bits belong to the status itself and stay.
            if (status < 0xF0)
                status = (status & 0xF0) | channel;
            output.sendShortMessage(shortMessage(status, message >> 8, message >> 16), frame);
            break;
        }
        case engine::PRESSURE:
            mPressure[static_cast<size_t>(channel)][static_cast<size_t>(event.getStoredKey())].setTarget(
                frame, event.getValue(), event.getRampFrames());
            break;
        default:
            break;
        }
    }
    // mPending is shared by the channels and flush stamps the channel it is given, so leftovers
    // here would go out on the next channel.
    flush(channel, output);
}

void NoteMidiSender::flush(int32 channel, NoteMidiOutput& output) noexcept {
    auto& on = mOn[static_cast<size_t>(channel)];
    for (int32 i = 0; i < mPendingCount; ++i) {
        const engine::NoteEvent& event = mPending[static_cast<size_t>(i)];
        const int32 key = event.getStoredKey();
        const int32 frame = frameOf(event.getTime());
        const int32 velocity = velocityOf(event.getValue());
        if (event.getEventType() == engine::NOTE_ON) {
            if (on.test(static_cast<size_t>(key)))
                output.sendShortMessage(shortMessage(kNoteOff | channel, key, 0), frame);
            on.set(static_cast<size_t>(key));
            output.sendShortMessage(shortMessage(kNoteOn | channel, key, velocity), frame);
        } else {
            on.reset(static_cast<size_t>(key));
            output.sendShortMessage(shortMessage(kNoteOff | channel, key, velocity), frame);
        }
    }
    mPendingCount = 0;
}

} // namespace vnl::core
