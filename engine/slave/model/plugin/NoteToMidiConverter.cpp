/*
 * Turns a block's note, expression, wrapped MIDI and short sysex events into input records for a
 * hosted plug-in. convert() sends the MPE setup if it is due, advances the expression ramps left
 * by earlier blocks, then reads the events channel by channel. Expressions travel in one of three
 * ways: on MPE member channels, as note-expression records per key, or as plain poly pressure.
 * Notes wait in a queue until the frame is complete, while other messages go out at once. Held
 * keys, channel assignments and last sent values carry over between calls, so blocks must be
 * converted in order.
 */
#include "engine/slave/model/plugin/NoteToMidiConverter.h"

#include "engine/core/core/ProcessContext.h"
#include "engine/core/include/engine/event/EventBuffer.h"
#include "engine/core/port/Inport.h"
#include "engine/slave/model/routing/NoteDestinationNodes.h"
#include "pluginhost/lib/PluginAudioContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vnl::core {

namespace {

// 2^32 units make one beat, so 6442450944 reads as 1.5 beats.
constexpr double kBeatScale = 1.0 / 4294967296.0; // 32.32 fixed point beats

/// Record kinds of the instance's input events.
constexpr std::int16_t kShortMessage = 0;
constexpr std::int16_t kSysex = 1;
constexpr std::int16_t kNoteExpression = 4;

/// The VST 3 note-expression type of the note event kinds TRANSPOSE to PRESSURE: tuning, volume, pan, brightness
/// and expression (poly pressure).
constexpr std::array<std::uint8_t, NoteToMidiConverter::kExpressionKinds> kExpressionTypes = {2, 0, 1, 3, 4};

/// What an expression of kind index `index` (kind - TRANSPOSE) rests at: gain 1, the others 0.
constexpr float neutralExpression(std::size_t index) noexcept {
    return index == engine::GAIN - engine::TRANSPOSE ? 1.0F : 0.0F;
}

// Smoother and sent value are reset together, so advanceNoteExpressions() writes no record for the
// key until a value leaves neutral.
void resetExpressions(NoteToMidiConverter::KeyExpressions& key) noexcept {
    for (std::size_t i = 0; i < key.smoothers.size(); ++i) {
        key.smoothers[i].init(neutralExpression(i));
        key.sent[i] = neutralExpression(i);
    }
}

// Two factors let both ends of an uneven integer range be reached: with 8191 and 8192, 1.0 gives
// 8191 and -1.0 gives -8192.
int32 roundScaled(float value, float positive, float negative) noexcept {
    return static_cast<int32>(std::lround(value >= 0.0F ? value * positive : value * negative));
}

// Maps 0 to 1, 0.5 to 64 and 1 to 127. The result is never 0, because MIDI reads a note-on with
// velocity 0 as a note-off.
int32 velocityOf(float value) noexcept {
    return std::clamp(static_cast<int32>(value * 126.0F + 0.5F) + 1, 1, 127);
}

} // namespace

NoteToMidiConverter::ExpressionTables::ExpressionTables() noexcept {
    for (auto& channel : channels) {
        for (KeyExpressions& key : channel) {
            for (engine::ParameterSmoother& smoother : key.smoothers) {
                smoother.setLandsOnTarget(true);
            }
            resetExpressions(key);
        }
    }
}

// The plug-in hears the values the notes ask for: every ramp ends on its target, not a step short of it.
NoteToMidiConverter::NoteToMidiConverter() {
    for (Channel& channel : mChannels) {
        for (engine::ParameterSmoother* smoother : {&channel.pitch, &channel.timbre, &channel.pressure}) {
            smoother->setLandsOnTarget(true);
        }
        for (engine::ParameterSmoother& smoother : channel.keyPressure) {
            smoother.setLandsOnTarget(true);
        }
    }
}

NoteToMidiConverter::~NoteToMidiConverter() = default;

void NoteToMidiConverter::setNoteExpressionMode(bool on) noexcept {
    // Without tables the request is dropped, not remembered: adoptExpressionTables() has to
    // succeed before the mode can be switched on.
    on = on && mTables != nullptr;
    if (on != mNoteExpressions) {
        mNoteExpressions = on;
        mConfigured = false;
    }
}

// Ownership passes to the converter only when this returns true; after false the caller still owns
// `tables`. Tables already adopted are not replaced.
bool NoteToMidiConverter::adoptExpressionTables(ExpressionTables* tables) noexcept {
    if (tables == nullptr || mTables != nullptr) {
        return false;
    }
    mTables.reset(tables);
    return true;
}

void NoteToMidiConverter::setMpeMode(bool mpe) noexcept {
    if (mpe != mMpe) {
        mMpe = mpe;
        mConfigured = false;
    }
}

void NoteToMidiConverter::setPitchBendRange(int32 semitones) noexcept {
    // sendExpressions() divides by this range, so it must not be 0.
    semitones = std::clamp(semitones, 1, 96);
    if (semitones != mPitchBendRange) {
        mPitchBendRange = semitones;
        // Makes the next convert() announce the new range to the plug-in if MPE is on.
        mConfigured = false;
    }
}

// Gives the beat position of a frame, from the per-frame table if there is one and otherwise from
// the block's start and tempo. At 48000 Hz and 120 beats per minute, frame 24000 lies 0.5 s, or
// one beat, after the start. While the transport stands still, the frames share the start
// position. Works only inside convert(), which sets mContext.
double NoteToMidiConverter::positionAt(int32 frame) const noexcept {
    const engine::ProcessContext& context = *mContext;
    if (context.mPositionTable != nullptr && frame >= 0 && frame < context.mFrames) {
        return static_cast<double>(context.mPositionTable[frame]) * kBeatScale;
    }
    double position = static_cast<double>(context.mPosition) * kBeatScale;
    if (context.mAdvancing && context.mTempo != nullptr && context.mSampleRate > 0.0) {
        position += static_cast<double>(frame) / context.mSampleRate * *context.mTempo / 60.0;
    }
    return position;
}

engine::PluginAudioEvent* NoteToMidiConverter::addRecord(std::int16_t kind, int32 frame, double position) noexcept {
    engine::PluginAudioEvent* record = mOutput->addInputEvent();
    // No record means the message is dropped; the callers check for null before writing their
    // data.
    if (record == nullptr) {
        return nullptr;
    }
    record->mKind = kind;
    // The offset field has 16 bits, so a frame outside 0 to 65535 is pinned to the nearer end
    // instead of wrapping.
    record->mSampleOffset = static_cast<std::uint16_t>(std::clamp(frame, 0, 0xFFFF));
    record->mPosition = position;
    // Callers fill only the bytes their kind uses, so the rest has to read as 0.
    std::fill(std::begin(record->mData), std::end(record->mData), std::uint8_t{0});
    return record;
}

void NoteToMidiConverter::send(int32 frame, int32 status, int32 data1, int32 data2) noexcept {
    engine::PluginAudioEvent* record = addRecord(kShortMessage, frame, positionAt(frame));
    if (record == nullptr) {
        return;
    }
    record->mData[0] = static_cast<std::uint8_t>(status);
    // MIDI data bytes have 7 bits; a set top bit would read as a new status byte.
    record->mData[1] = static_cast<std::uint8_t>(data1 & 0x7F);
    record->mData[2] = static_cast<std::uint8_t>(data2 & 0x7F);
}

void NoteToMidiConverter::sendSysex(int32 frame, const engine::NoteEvent& event) noexcept {
    // The record has room for 15 bytes and a length byte; an empty or negative count is no message.
    const int32 length = event.getSysexLength();
    if (length <= 0 || length >= engine::NoteEvent::kMaxSysexBytes) {
        return;
    }
    engine::PluginAudioEvent* record = addRecord(kSysex, frame, positionAt(frame));
    if (record == nullptr) {
        return;
    }
    std::memcpy(record->mData, event.getSysexBytes(), static_cast<std::size_t>(length));
    record->mData[16] = static_cast<std::uint8_t>(length);
}

// Sends the channel's pitch bend, timbre and pressure, each only if its rounded value differs from
// the last one sent. Comparing integers keeps changes too small for the rounding step from
// producing messages.
void NoteToMidiConverter::sendExpressions(int32 channel, int32 frame) noexcept {
    Channel& state = mChannels[static_cast<std::size_t>(channel)];
    const int32 pitch = roundScaled(state.pitch.value(), 8191.0F, 8192.0F);
    if (pitch != state.sentPitch) {
        state.sentPitch = pitch;
        // `pitch` is in semitones times about 8192, so dividing by the range gives the bend around
        // the centre of 8192. One semitone with a range of 48 is 8191 / 48 = 170, sent as 8362,
        // which is 42 in the low and 65 in the high 7 bits. Three semitones with a range of 2
        // exceed the limit and are held at 16383.
        const int32 bend = std::clamp(pitch / mPitchBendRange, -8192, 8191) + 8192;
        send(frame, 0xE0 | channel, bend & 0x7F, bend >> 7);
    }
    // Puts rest in the middle of controller 74: -1 gives 0, 0 gives 64 and 1 gives 127.
    const int32 timbre = roundScaled(state.timbre.value(), 63.0F, 64.0F) + 64;
    if (timbre != state.sentTimbre) {
        state.sentTimbre = timbre;
        send(frame, 0xB0 | channel, 74, std::clamp(timbre, 0, 127));
    }
    const int32 pressure = roundScaled(state.pressure.value(), 127.0F, 128.0F);
    if (pressure != state.sentPressure) {
        state.sentPressure = pressure;
        send(frame, 0xD0 | channel, std::clamp(pressure, 0, 127), 0);
    }
}

// Finds the member channel on which `key` from channel `source` is sounding, or -1. The search
// starts at 1 because channel 0 is the master of the lower zone and takes no assigned notes.
int32 NoteToMidiConverter::memberHolding(int32 key, int32 source) const noexcept {
    for (int32 m = 1; m < 16; ++m) {
        const Channel& state = mChannels[static_cast<std::size_t>(m)];
        if (state.assignedKey == key && state.assignedSource == source) {
            return m;
        }
    }
    return -1;
}

// Chooses the channel for a new note: the one already holding this key from this source, else the
// source's own channel if it is a free member, else the lowest free member. With no members in
// use, two different keys from channel 0 get channels 1 and 2. Returns -1 when the 15 members are
// taken; processChannel() then leaves the note on its source channel.
int32 NoteToMidiConverter::memberChannelFor(int32 key, int32 source) const noexcept {
    if (const int32 holding = memberHolding(key, source); holding >= 0) {
        return holding;
    }
    if (source >= 1 && source < 16 && mChannels[static_cast<std::size_t>(source)].assignedKey == -1) {
        return source;
    }
    for (int32 m = 1; m < 16; ++m) {
        if (mChannels[static_cast<std::size_t>(m)].assignedKey == -1) {
            return m;
        }
    }
    return -1;
}

void NoteToMidiConverter::convert(const engine::EventInport& notes, engine::PluginAudioContext& output,
                                  const engine::ProcessContext& context) noexcept {
    mOutput = &output;
    mContext = &context;
    if (!mConfigured) {
        if (mMpe) {
            // A lower zone of 15 member channels, then the pitch-bend range of the master and first member.
            const int32 zone[][2] = {{100, 6}, {101, 0}, {6, 15}, {38, 0},
                                     {100, 0}, {101, 0}, {6, mPitchBendRange}, {38, 0}};
            // Order matters within each group of four: controllers 100 and 101 select the
            // registered parameter, and only then do 6 and 38 set its value.
            for (const auto& [controller, value] : zone) {
                send(0, 0xB0, controller, value);
            }
            for (const auto& [controller, value] :
                 {std::array<int32, 2>{100, 0}, {101, 0}, {6, mPitchBendRange}, {38, 0}}) {
                send(0, 0xB1, controller, value);
            }
        }
        // Also set when MPE is off; a setter that changes something clears it again.
        mConfigured = true;
    }
    const int32 frames = std::max(context.mFrames, 0);
    // A loop of its own, finished before any event is read: an event on one channel can set a ramp
    // on another member, and in a shared loop that new ramp could be advanced in the same block.
    for (int32 channel = 0; channel < 16; ++channel) {
        advanceExpressions(channel, frames);
    }
    for (int32 channel = 0; channel < 16; ++channel) {
        processChannel(notes, channel);
    }
    // Cleared only after the 16 channels are done, since processChannel() asks for each channel's
    // flag.
    if (mDestination != nullptr) {
        mDestination->clearChangedChannels();
    }
    // The context belongs to the caller and is valid only during this call.
    mContext = nullptr;
}

// Moves the channel's ramps on by a whole block and sends what changed, at frame 0, so a ramp
// reaches the plug-in as at most one step per value and block. MPE takes precedence over note
// expressions; with neither, the held keys send poly pressure.
void NoteToMidiConverter::advanceExpressions(int32 channel, int32 frames) noexcept {
    Channel& state = mChannels[static_cast<std::size_t>(channel)];
    if (mMpe) {
        if (state.assignedKey != -1) {
            state.pitch.advance(frames);
            state.timbre.advance(frames);
            state.pressure.advance(frames);
            sendExpressions(channel, 0);
        }
        return;
    }
    if (mNoteExpressions) {
        advanceNoteExpressions(channel, frames);
        return;
    }
    if (state.held.none()) {
        return;
    }
    for (int32 key = 0; key < 128; ++key) {
        if (!state.held.test(static_cast<std::size_t>(key))) {
            continue;
        }
        engine::ParameterSmoother& smoother = state.keyPressure[static_cast<std::size_t>(key)];
        smoother.advance(frames);
        // Poly pressure is compared after rounding but before the limits apply: 0.5 gives 63.5 and
        // is sent as 64, while a negative value is sent as 0.
        const int32 aftertouch = roundScaled(smoother.value(), 127.0F, 128.0F);
        if (aftertouch != state.sentKeyPressure[static_cast<std::size_t>(key)]) {
            state.sentKeyPressure[static_cast<std::size_t>(key)] = aftertouch;
            send(0, 0xA0 | channel, key, std::clamp(aftertouch, 0, 127));
        }
    }
}

// The note-expression counterpart of the poly pressure loop: visits the held keys of one channel
// and writes a record for each kind whose value moved. Values stay floats and are compared
// exactly, so even a tiny step is sent.
void NoteToMidiConverter::advanceNoteExpressions(int32 channel, int32 frames) noexcept {
    const Channel& state = mChannels[static_cast<std::size_t>(channel)];
    if (state.held.none() || mTables == nullptr) {
        return;
    }
    // The records sit at frame 0, so one position serves them all.
    const double start = static_cast<double>(mContext->mPosition) * kBeatScale;
    auto& keys = mTables->channels[static_cast<std::size_t>(channel)];
    for (int32 key = 0; key < 128; ++key) {
        if (!state.held.test(static_cast<std::size_t>(key))) {
            continue;
        }
        KeyExpressions& expressions = keys[static_cast<std::size_t>(key)];
        for (std::size_t i = 0; i < expressions.smoothers.size(); ++i) {
            expressions.smoothers[i].advance(frames);
            const float value = expressions.smoothers[i].value();
            if (value == expressions.sent[i]) {
                continue;
            }
            expressions.sent[i] = value;
            if (engine::PluginAudioEvent* record = addRecord(kNoteExpression, 0, start)) {
                // Record layout, in the machine's byte order: channel in bytes 0 and 1, key in 2
                // and 3, the float value in 4 to 7, the expression type in 8. A transpose has
                // index 0 and so gets type 2.
                const auto channelField = static_cast<std::uint16_t>(channel);
                const auto keyField = static_cast<std::uint16_t>(key);
                std::memcpy(record->mData, &channelField, sizeof channelField);
                std::memcpy(record->mData + 2, &keyField, sizeof keyField);
                std::memcpy(record->mData + 4, &value, sizeof value);
                record->mData[8] = kExpressionTypes[i];
            }
        }
    }
}

// Stores an expression event as a ramp target; nothing is sent here. The value goes out when
// advanceExpressions() next runs or, in MPE mode, also with a note-on that flush() sends on that
// channel. The key must be 0 to 127, which processChannel() has checked, because it is used as an
// index.
void NoteToMidiConverter::scheduleExpression(const engine::NoteEvent& event, int32 channel, int32 frame) noexcept {
    const int32 type = event.getEventType();
    const int32 key = event.getStoredKey();
    if (mMpe) {
        if (type != engine::TRANSPOSE && type != engine::TIMBRE && type != engine::PRESSURE) {
            return;
        }
        const int32 member = memberHolding(key, channel);
        // An expression for a key that no member holds goes to channel 0, which memberChannelFor()
        // never hands out, so it cannot bend another key's member channel.
        Channel& state = mChannels[static_cast<std::size_t>(member >= 0 ? member : 0)];
        engine::ParameterSmoother& target = type == engine::TRANSPOSE ? state.pitch
                                            : type == engine::TIMBRE  ? state.timbre
                                                                      : state.pressure;
        target.setTarget(frame, event.getValue(), event.getRampFrames());
    } else if (mNoteExpressions) {
        mTables->channels[static_cast<std::size_t>(channel)][static_cast<std::size_t>(key)]
            .smoothers[static_cast<std::size_t>(type - engine::TRANSPOSE)]
            .setTarget(frame, event.getValue(), event.getRampFrames());
    } else if (type == engine::PRESSURE) {
        mChannels[static_cast<std::size_t>(channel)].keyPressure[static_cast<std::size_t>(key)].setTarget(
            frame, event.getValue(), event.getRampFrames());
    }
}

// Plays one channel's events. Notes are collected per frame and flushed when a later frame begins,
// while wrapped MIDI and sysex are sent as they are read and so come before the notes of their
// frame.
void NoteToMidiConverter::processChannel(const engine::EventInport& notes, int32 channel) noexcept {
    mQueued = 0;
    Channel& own = mChannels[static_cast<std::size_t>(channel)];
    if (mDestination != nullptr && mDestination->isChannelChanged(channel)) {
        // Another source feeds the channel now: what the old one started ends here.
        for (int32 key = 0; key < 128; ++key) {
            if (own.held.test(static_cast<std::size_t>(key))) {
                send(0, 0x80 | channel, key, 64);
            }
        }
        own.held.reset();
    }
    // A source of the device's MIDI input that feeds this channel gives all its events; else the note input
    // gives its events of this channel.
    const engine::EventBufferBase* buffer = mDestination != nullptr ? mDestination->bufferForChannel(channel) : nullptr;
    const bool ownChannelOnly = buffer == nullptr;
    if (buffer == nullptr) {
        buffer = notes.buffer();
    }
    // Slots smaller than a NoteEvent cannot hold one, and the copy below would read past them.
    if (buffer->eventSize() < sizeof(engine::NoteEvent)) {
        return;
    }
    int32 lastFrame = -1;
    const uint32_t count = buffer->count();
    for (uint32_t i = 0; i < count; ++i) {
        engine::NoteEvent event;
        std::memcpy(static_cast<void*>(&event), buffer->slot(i), sizeof event);
        // The shared note input is scanned once for each of the 16 channels, and each pass keeps
        // only its own events. A buffer from the destination is taken whole, whatever channel its
        // events carry.
        if (ownChannelOnly && event.getChannel() != channel) {
            continue;
        }
        // Event times have 8 fractional bits: 1000 lies in frame 3. Negative times count as frame
        // 0.
        const int32 frame = std::max(0, static_cast<int32>(event.getTime() >> 8));
        // Flushing uses the old frame, the one the queued notes belong to. At the first event the
        // queue is still empty, so the -1 never reaches a message. An event with an earlier time
        // does not move lastFrame back.
        if (frame > lastFrame) {
            flush(lastFrame);
            lastFrame = frame;
        }
        const int32 type = event.getEventType();
        const int32 key = event.getStoredKey();
        if (type != engine::WRAPPED_MIDI_EVENT && type != engine::SHORT_SYSEX_EVENT && (key < 0 || key > 127)) {
            continue; // a record written byte by byte: nothing to play
        }
        switch (type) {
        case engine::NOTE_ON:
        case engine::NOTE_OFF: {
            engine::NoteEvent queued = event;
            queued.setChannel(channel);
            if (mMpe) {
                if (type == engine::NOTE_ON) {
                    const int32 member = memberChannelFor(key, channel);
                    if (member >= 0) {
                        Channel& state = mChannels[static_cast<std::size_t>(member)];
                        // Assigned while reading and not in flush(), so an expression later in the
                        // same frame already finds this member.
                        state.assignedKey = key;
                        state.assignedSource = channel;
                        queued.setChannel(member);
                    }
                } else if (const int32 member = memberHolding(key, channel); member >= 0) {
                    Channel& state = mChannels[static_cast<std::size_t>(member)];
                    // Freed while reading, so a later note-on in the same frame can take the
                    // channel. The queue keeps the order, and the note-off still goes out first.
                    state.assignedKey = -1;
                    state.assignedSource = -1;
                    // A freed channel forgets what was sent: its next note starts from the centre.
                    state.pitch.init(0.0F);
                    state.timbre.init(0.0F);
                    state.pressure.init(0.0F);
                    // At rest the three values round to 0, 64 and 0. None equals -1, so
                    // sendExpressions() sends all of them again before the channel's next note-on.
                    state.sentPitch = state.sentTimbre = state.sentPressure = -1;
                    queued.setChannel(member);
                }
            } else if (mNoteExpressions && type == engine::NOTE_OFF) {
                // The key's next note starts from neutral expressions.
                resetExpressions(mTables->channels[static_cast<std::size_t>(channel)][static_cast<std::size_t>(key)]);
            }
            if (mQueued < kQueueSize) {
                mQueue[static_cast<std::size_t>(mQueued++)] = queued;
            }
            break;
        }
        case engine::WRAPPED_MIDI_EVENT: {
            const int32 message = event.getMidiMessage();
            // The status is in the lowest byte, followed by the two data bytes: 0x6407B0 on
            // channel 3 becomes status 0xB3, controller 7, value 100. From 0xF0 on, the low four
            // bits are part of the message type and not a channel, so they stay.
            int32 status = message & 0xFF;
            if (status < 0xF0) {
                status = (status & 0xF0) | channel;
            }
            send(frame, status, (message >> 8) & 0x7F, (message >> 16) & 0x7F);
            break;
        }
        case engine::SHORT_SYSEX_EVENT:
            sendSysex(frame, event);
            break;
        case engine::TRANSPOSE:
        case engine::GAIN:
        case engine::PAN:
        case engine::TIMBRE:
        case engine::PRESSURE:
            scheduleExpression(event, channel, frame);
            break;
        default:
            break;
        }
    }
    // No later event follows to push out the last frame's notes.
    flush(lastFrame);
}

// Sends the queued notes in the order they were read. Their channel is already the one to send on,
// which in MPE mode can be a member channel, so `held` tracks what sounds on the plug-in's side.
void NoteToMidiConverter::flush(int32 frame) noexcept {
    for (int32 i = 0; i < mQueued; ++i) {
        const engine::NoteEvent& event = mQueue[static_cast<std::size_t>(i)];
        const int32 channel = event.getChannel();
        const int32 key = event.getStoredKey();
        Channel& state = mChannels[static_cast<std::size_t>(channel)];
        const int32 velocity = velocityOf(event.getValue());
        if (event.getEventType() == engine::NOTE_ON) {
            // A key that is already sounding is ended first, so the plug-in never gets two
            // note-ons in a row for it from this queue.
            if (state.held.test(static_cast<std::size_t>(key))) {
                send(frame, 0x80 | channel, key, 0);
            }
            state.held.set(static_cast<std::size_t>(key));
            if (mMpe) {
                // Has to come before the note-on, so that the note starts with its own pitch,
                // timbre and pressure and not with those of the channel's previous note.
                sendExpressions(channel, frame);
            }
            send(frame, 0x90 | channel, key, velocity);
        } else {
            state.held.reset(static_cast<std::size_t>(key));
            send(frame, 0x80 | channel, key, velocity);
        }
    }
    mQueued = 0;
}

} // namespace vnl::core
