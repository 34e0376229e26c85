#include "engine/slave/model/plugin/NoteToMidiConverter.h"

#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/Inport.h"
#include "pluginhost/lib/PluginAudioContext.h"

#include <algorithm>
#include <cmath>

namespace vnl::core {

namespace {

constexpr double kBeatScale = 1.0 / 4294967296.0; // 32.32 fixed point beats

int32 roundScaled(float value, float positive, float negative) noexcept {
    return static_cast<int32>(std::lround(value >= 0.0F ? value * positive : value * negative));
}

int32 velocityOf(float value) noexcept {
    return std::clamp(static_cast<int32>(value * 126.0F + 0.5F) + 1, 1, 127);
}

} // namespace

void NoteToMidiConverter::setMpeMode(bool mpe) noexcept {
    if (mpe != mMpe) {
        mMpe = mpe;
        mConfigured = false;
    }
}

void NoteToMidiConverter::setPitchBendRange(int32 semitones) noexcept {
    semitones = std::clamp(semitones, 1, 96);
    if (semitones != mPitchBendRange) {
        mPitchBendRange = semitones;
        mConfigured = false;
    }
}

double NoteToMidiConverter::positionAt(int32 frame) const noexcept {
    const engine::ProcessContext& context = *mContext;
    if (context.mPositionTable != nullptr && frame >= 0 && frame < context.mFrames) {
        return static_cast<double>(context.mPositionTable[frame]) * kBeatScale;
    }
    return static_cast<double>(context.mPosition + context.mBeatsPerFrame * frame) * kBeatScale;
}

void NoteToMidiConverter::send(int32 frame, int32 status, int32 data1, int32 data2) noexcept {
    engine::PluginAudioEvent* record = mOutput->addInputEvent();
    if (record == nullptr) {
        return;
    }
    record->mKind = 0;
    record->mSampleOffset = static_cast<std::uint16_t>(std::clamp(frame, 0, 0xFFFF));
    record->mPosition = positionAt(frame);
    std::fill(std::begin(record->mData), std::end(record->mData), std::uint8_t{0});
    record->mData[0] = static_cast<std::uint8_t>(status);
    record->mData[1] = static_cast<std::uint8_t>(data1 & 0x7F);
    record->mData[2] = static_cast<std::uint8_t>(data2 & 0x7F);
}

void NoteToMidiConverter::sendExpressions(int32 channel, int32 frame) noexcept {
    Channel& state = mChannels[static_cast<std::size_t>(channel)];
    const int32 pitch = roundScaled(state.pitch.value(), 8191.0F, 8192.0F);
    if (pitch != state.sentPitch) {
        state.sentPitch = pitch;
        const int32 bend = std::clamp(pitch / mPitchBendRange, -8192, 8191) + 8192;
        send(frame, 0xE0 | channel, bend & 0x7F, bend >> 7);
    }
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

int32 NoteToMidiConverter::memberHolding(int32 key, int32 source) const noexcept {
    for (int32 m = 1; m < 16; ++m) {
        const Channel& state = mChannels[static_cast<std::size_t>(m)];
        if (state.assignedKey == key && state.assignedSource == source) {
            return m;
        }
    }
    return -1;
}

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
            for (const auto& [controller, value] : zone) {
                send(0, 0xB0, controller, value);
            }
            for (const auto& [controller, value] :
                 {std::array<int32, 2>{100, 0}, {101, 0}, {6, mPitchBendRange}, {38, 0}}) {
                send(0, 0xB1, controller, value);
            }
        }
        mConfigured = true;
    }
    const int32 frames = std::max(context.mFrames, 0);
    for (int32 channel = 0; channel < 16; ++channel) {
        advanceExpressions(channel, frames);
    }
    for (int32 channel = 0; channel < 16; ++channel) {
        processChannel(notes, channel);
    }
    mContext = nullptr;
}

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
    if (state.held.none()) {
        return;
    }
    for (int32 key = 0; key < 128; ++key) {
        if (!state.held.test(static_cast<std::size_t>(key))) {
            continue;
        }
        engine::ParameterSmoother& smoother = state.keyPressure[static_cast<std::size_t>(key)];
        smoother.advance(frames);
        const int32 aftertouch = roundScaled(smoother.value(), 127.0F, 128.0F);
        if (aftertouch != state.sentKeyPressure[static_cast<std::size_t>(key)]) {
            state.sentKeyPressure[static_cast<std::size_t>(key)] = aftertouch;
            send(0, 0xA0 | channel, key, std::clamp(aftertouch, 0, 127));
        }
    }
}

void NoteToMidiConverter::processChannel(const engine::EventInport& notes, int32 channel) noexcept {
    mQueued = 0;
    int32 lastFrame = -1;
    const uint32_t count = notes.eventCount();
    for (uint32_t i = 0; i < count; ++i) {
        const auto& event = *static_cast<const engine::NoteEvent*>(notes.eventSlot(i));
        if (event.getChannel() != channel) {
            continue;
        }
        const int32 frame = std::max(0, static_cast<int32>(event.getTime() >> 8));
        if (frame > lastFrame) {
            flush(lastFrame);
            lastFrame = frame;
        }
        const int32 type = event.getEventType();
        const int32 key = event.getStoredKey();
        if (type != engine::WRAPPED_MIDI_EVENT && (key < 0 || key > 127)) {
            continue; // a record written byte by byte: nothing to play
        }
        switch (type) {
        case engine::NOTE_ON:
        case engine::NOTE_OFF: {
            engine::NoteEvent queued = event;
            if (mMpe) {
                if (type == engine::NOTE_ON) {
                    const int32 member = memberChannelFor(key, channel);
                    if (member >= 0) {
                        Channel& state = mChannels[static_cast<std::size_t>(member)];
                        state.assignedKey = key;
                        state.assignedSource = channel;
                        queued.setChannel(member);
                    }
                } else if (const int32 member = memberHolding(key, channel); member >= 0) {
                    Channel& state = mChannels[static_cast<std::size_t>(member)];
                    state.assignedKey = -1;
                    state.assignedSource = -1;
                    // A freed channel forgets what was sent: its next note starts from the centre.
                    state.pitch.init(0.0F);
                    state.timbre.init(0.0F);
                    state.pressure.init(0.0F);
                    state.sentPitch = state.sentTimbre = state.sentPressure = -1;
                    queued.setChannel(member);
                }
            }
            if (mQueued < kQueueSize) {
                mQueue[static_cast<std::size_t>(mQueued++)] = queued;
            }
            break;
        }
        case engine::WRAPPED_MIDI_EVENT: {
            const int32 message = event.getMidiMessage();
            int32 status = message & 0xFF;
            if (status < 0xF0) {
                status = (status & 0xF0) | channel;
            }
            send(frame, status, (message >> 8) & 0x7F, (message >> 16) & 0x7F);
            break;
        }
        case engine::TRANSPOSE:
        case engine::TIMBRE:
        case engine::PRESSURE:
            if (mMpe) {
                const int32 member = memberHolding(key, channel);
                Channel& state = mChannels[static_cast<std::size_t>(member >= 0 ? member : 0)];
                engine::ParameterSmoother& target = type == engine::TRANSPOSE ? state.pitch
                                                    : type == engine::TIMBRE  ? state.timbre
                                                                              : state.pressure;
                target.setTarget(frame, event.getValue(), event.getRampFrames());
            } else if (type == engine::PRESSURE) {
                mChannels[static_cast<std::size_t>(channel)].keyPressure[static_cast<std::size_t>(key)].setTarget(
                    frame, event.getValue(), event.getRampFrames());
            }
            break;
        default:
            break;
        }
    }
    flush(lastFrame);
}

void NoteToMidiConverter::flush(int32 frame) noexcept {
    for (int32 i = 0; i < mQueued; ++i) {
        const engine::NoteEvent& event = mQueue[static_cast<std::size_t>(i)];
        const int32 channel = event.getChannel();
        const int32 key = event.getStoredKey();
        Channel& state = mChannels[static_cast<std::size_t>(channel)];
        const int32 velocity = velocityOf(event.getValue());
        if (event.getEventType() == engine::NOTE_ON) {
            if (state.held.test(static_cast<std::size_t>(key))) {
                send(frame, 0x80 | channel, key, 0);
            }
            state.held.set(static_cast<std::size_t>(key));
            if (mMpe) {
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
