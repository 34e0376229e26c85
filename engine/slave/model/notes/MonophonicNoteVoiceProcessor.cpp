/*
 * Turns a stream of note events into a trigger output and six one-channel control signals for a
 * single voice. Each block first walks the events in time groups; handle sets targets on the
 * smoothers and writes triggers, and only then do the smoothers render their outputs. Gain is
 * rendered in decibels, converted to a linear factor and then multiplied by the choke fade. noteOn
 * and the all-notes-off case queue their times in mNoteOns and mChokes, which applyChokeFade reads
 * and empties in the same block, while its fade state carries over to the next one.
 */
#include "engine/slave/model/notes/MonophonicNoteVoiceProcessor.h"

#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/notes/NoteTriggerEvent.h"
#include "schema/vantel_common_atoms/MonophonicNoteVoiceAtomBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace vnl::common_atoms {

namespace {

constexpr uint32 kTriggerOutput = 0;
constexpr uint32 kPitchOutput = 1;
constexpr uint32 kVelocityOutput = 2;
constexpr uint32 kGainOutput = 3;
constexpr uint32 kExpression4Output = 4;
constexpr uint32 kExpression5Output = 5;
constexpr uint32 kPressureOutput = 6;
/// Below this (-600 dB) the choke fade is silence; a float gain never gets lower than its denormals otherwise.
constexpr float kSilentChokeGain = 1e-30f;
/// ln(10) / 20: decibels to the exponent of e.
constexpr float kDecibelsToExponent = 0.115129255f;

/// The trigger velocity byte of a 0..1 velocity.
int8_t velocityByte(float velocity) noexcept {
    // Maps 0 to 1, 0.5 to 64 and 1 to 127, so a trigger never carries velocity 0. Not-a-number is
    // replaced before the clamp, since the clamp would let it through to the integer cast.
    const double scaled = std::floor(static_cast<double>(velocity) * 126.0 + 0.5) + 1.0;
    return static_cast<int8_t>(std::clamp(std::isnan(scaled) ? 1.0 : scaled, 1.0, 127.0));
}

/// The frame of an event time; carried-over and negative times are frame 0 or before.
int32 frameOf(engine::EventTime time) noexcept {
    // An event time has 256 steps per frame: 640 is frame 2, and -1 is frame -1 because the shift
    // rounds down.
    return time >> 8;
}

/// The count of samples a routine walks in `buffer`: the frames, or one frame's channels in the constant form.
int32 walkedSamples(const engine::AudioBuffer& buffer, int32 frames) noexcept {
    // At least 8 samples are walked even for a shorter block, so the sample storage must hold that
    // many.
    return buffer.isConstant() ? 8 : std::max(frames * buffer.channels(), 8);
}

} // namespace

AbstractMonophonicVoiceAtomProcessor::AbstractMonophonicVoiceAtomProcessor(
    const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record) {
    const engine::PortLayout& outputs = record.mLayouts.mOutputs;
    // The later calls index outputs 0 to 6 without checking, so the layout is settled here. Inputs
    // may be absent, in which case process renders the signals without reading events.
    if (outputs.count() < 7 || outputs.code(kTriggerOutput) != engine::kNoteTriggerEventCode) {
        throw std::invalid_argument("MonophonicNoteVoiceAtomProcessor: output 0 must carry note triggers");
    }
    for (uint32 i = kPitchOutput; i <= kPressureOutput; ++i) {
        if (checkedAudioChannels(outputs, i, "MonophonicNoteVoiceAtomProcessor") != 1) {
            throw std::invalid_argument("MonophonicNoteVoiceAtomProcessor: outputs 1-6 must be one-channel audio");
        }
    }
    if (record.mLayouts.mInputs.count() > 0) {
        checkEventCode(record.mLayouts.mInputs, 0, "MonophonicNoteVoiceAtomProcessor");
    }
}

// Hook for derived classes. noteOn asks it before changing anything, so a refused note leaves the
// sounding one untouched.
bool AbstractMonophonicVoiceAtomProcessor::acceptNote(int32, int32) {
    return true;
}

// Hook for derived classes: when false, pitch carries only the transposition, with 0 in place of
// the key.
bool AbstractMonophonicVoiceAtomProcessor::keytrack() {
    return true;
}

engine::ProcessCallback AbstractMonophonicVoiceAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&AbstractMonophonicVoiceAtomProcessor::process>(this);
}

void AbstractMonophonicVoiceAtomProcessor::process(engine::ProcessContext& context) noexcept {
    eventOutput(kTriggerOutput).clear();
    if (!mInports.empty()) {
        const engine::EventBufferBase* events = eventInput(0).buffer();
        // Smaller events are skipped whole: the copies below and the last-byte read in
        // writeTrigger need a full NoteEvent in each slot.
        if (events->eventSize() >= engine::NoteEvent::kSize) {
            const uint32 count = events->count();
            uint32 i = 0;
            while (i < count) {
                // A group: the events not later than the first one's time.
                const engine::EventTime groupTime = events->timeAt(i);
                uint32 end = i + 1;
                // Using "not later" rather than "equal" pulls an event with an earlier time into
                // the current group instead of opening a group that runs backwards.
                while (end < count && events->timeAt(end) <= groupTime) {
                    ++end;
                }
                // The value end means that no choke was found; otherwise this is the index of the
                // group's first all-notes-off.
                uint32 choke = end;
                for (uint32 j = i; j < end && choke == end; ++j) {
                    engine::NoteEvent event;
                    std::memcpy(&event, events->slot(j), sizeof(event));
                    if (event.getEventType() == engine::ALL_NOTES_OFF) {
                        choke = j;
                    }
                }
                // For a group of note on, gain and all-notes-off at time 512, the loop starts at
                // the third event, handles it and stops, so the note on never triggers.
                for (uint32 j = (choke < end ? choke : i); j < end; ++j) {
                    engine::NoteEvent event;
                    std::memcpy(&event, events->slot(j), sizeof(event));
                    handle(event, events->slot(j));
                    if (choke < end) {
                        break; // a choke stands for the whole group
                    }
                }
                i = end;
            }
        }
    }

    // Rendering comes after all events are handled, because the smoothers need every target of the
    // block, with its frame, beforehand.
    mPitch.processBlock(context, audioOutput(kPitchOutput));
    engine::AudioBuffer& gain = audioOutput(kGainOutput);
    mGain.processBlock(context, gain);
    float* gains = gain.samples();
    const int32 gainSamples = walkedSamples(gain, context.mFrames);
    for (int32 i = 0; i < gainSamples; ++i) {
        // Decibels become a linear factor: 0 gives 1, and -6 gives exp(-0.69), about 0.5.
        gains[i] = std::exp(gains[i] * kDecibelsToExponent);
    }
    // Must follow the conversion, because the fade multiplies linear gain.
    applyChokeFade(context, gain);
    mExpression4.processBlock(context, audioOutput(kExpression4Output));
    mExpression5.processBlock(context, audioOutput(kExpression5Output));
    engine::AudioBuffer& pressure = audioOutput(kPressureOutput);
    mPressure.processBlock(context, pressure);
    mVelocity.processBlock(context, audioOutput(kVelocityOutput));

    // Channel pressure is an offset added only while the note's own pressure is settled with no
    // ramp frames left. It belongs to no key, so it outlasts note offs until another channel
    // pressure message replaces it.
    if (mChannelPressure > 0.0f && mPressure.isSettled() && mPressure.remaining() == 0) {
        float* samples = pressure.samples();
        const int32 count = walkedSamples(pressure, context.mFrames);
        for (int32 i = 0; i < count; ++i) {
            samples[i] += mChannelPressure;
        }
    }
}

void AbstractMonophonicVoiceAtomProcessor::handle(const engine::NoteEvent& event, const void* slot) noexcept {
    const int32 frame = frameOf(event.getTime());
    // Events other than note on, wrapped MIDI and all-notes-off act only on the sounding key.
    // After a note off mCurrentKey is -1, so late expression events are dropped.
    const bool current = mCurrentKey >= 0 && event.getStoredKey() == mCurrentKey;
    switch (event.getEventType()) {
    case engine::NOTE_ON:
        noteOn(event, slot);
        break;
    case engine::NOTE_OFF:
        if (current) {
            noteOff(event, slot);
        }
        break;
    case engine::TRANSPOSE:
        if (current) {
            // The value is relative to the key that started the note, not to the current pitch:
            // key 60 with value 2.5 targets 62.5, and a following value of 1 targets 61.
            mPitch.setTarget(frame, static_cast<float>(keytrack() ? mNoteKey : 0) + event.getValue(),
                             event.getRampFrames());
        }
        break;
    case engine::GAIN:
        if (current) {
            mGain.setTarget(frame, event.getValue(), event.getRampFrames());
        }
        break;
    case engine::PAN:
        if (current) {
            mExpression4.setTarget(frame, event.getValue(), event.getRampFrames());
        }
        break;
    case engine::TIMBRE:
        if (current) {
            mExpression5.setTarget(frame, event.getValue(), event.getRampFrames());
        }
        break;
    case engine::PRESSURE:
        if (current) {
            mPressure.setTarget(frame, event.getValue(), event.getRampFrames());
        }
        break;
    case engine::WRAPPED_MIDI_EVENT: {
        const int32 message = event.getMidiMessage();
        // The status is in the lowest byte and the pressure in the next: 0x40D0 gives 64 / 127,
        // about 0.5.
        if ((message & 0xFF) == 0xD0) {
            mChannelPressure = static_cast<float>((message >> 8) & 0x7F) / 127.0f;
        }
        break;
    }
    case engine::ALL_NOTES_OFF: {
        if (current) {
            // The choke is passed on as a note off of value 0, keeping its time and channel, so
            // the trigger output sees an ordinary stop with velocity byte 1.
            engine::NoteEvent off = event;
            off.setEventType(engine::NOTE_OFF);
            off.setValue(0.0f);
            noteOff(off, slot);
        }
        // A note on queued at the very same time would end the fade on its first frame, so it is
        // withdrawn.
        if (!mNoteOns.empty() && mNoteOns.newest() == event.getTime()) {
            mNoteOns.dropNewest();
        }
        // Queued even when no key matches: the fade applies to the gain output whether or not a
        // note is held.
        mChokes.push(event.getTime());
        break;
    }
    default:
        break;
    }
}

void AbstractMonophonicVoiceAtomProcessor::noteOn(const engine::NoteEvent& event, const void* slot) noexcept {
    if (!mChokes.empty() && mChokes.newest() == event.getTime()) {
        return; // choked at the same time
    }
    const int32 key = event.getStoredKey();
    const float velocity = event.getValue();
    // The key range also protects writeTrigger, which narrows the key to 8 bits.
    if (key < 0 || key > 127 || !acceptNote(key, static_cast<int32>(velocity))) {
        return;
    }
    // A note on during a held note takes over directly: no stop trigger is written for the old
    // key, and its later note off no longer matches mCurrentKey.
    writeTrigger(event, slot, true, key);
    mNoteKey = key;
    const float target = keytrack() ? static_cast<float>(key) : 0.0f;
    const int32 frame = frameOf(event.getTime());
    // Every controller is set back with zero ramp frames, so transposition, gain and expression of
    // the previous note do not carry into this one.
    mPitch.setTarget(frame, target, 0);
    mGain.setTarget(frame, 0.0f, 0);
    mExpression4.setTarget(frame, 0.0f, 0);
    mExpression5.setTarget(frame, 0.0f, 0);
    mPressure.setTarget(frame, 0.0f, 0);
    mVelocity.setTarget(frame, velocity);
    mCurrentKey = key;
    // Equal times have already returned above, so this catches a note older than the newest choke.
    // It still triggers but is not queued, so it cannot end that choke's fade.
    if (!mChokes.empty() && mChokes.newest() >= event.getTime()) {
        return;
    }
    mNoteOns.push(event.getTime());
}

// The velocity smoother is not reset, so its output is left as the last note on set it.
void AbstractMonophonicVoiceAtomProcessor::noteOff(const engine::NoteEvent& event, const void* slot) noexcept {
    writeTrigger(event, slot, false, 0);
    mCurrentKey = -1;
    mPitch.reset();
    mGain.reset();
    mExpression4.reset();
    mExpression5.reset();
    mPressure.reset();
}

void AbstractMonophonicVoiceAtomProcessor::writeTrigger(const engine::NoteEvent& event, const void* slot, bool on,
                                                        int32 key) noexcept {
    NoteTriggerEvent trigger{};
    trigger.mTime = event.getTime();
    trigger.mStart = on ? 1 : 0;
    trigger.mKey = static_cast<int8_t>(key);
    trigger.mVelocity = velocityByte(event.getValue());
    // The byte is read from the raw slot, at the last position of the event, and copied through
    // unchanged.
    std::memcpy(&trigger.mHoldRoundRobin, static_cast<const char*>(slot) + engine::NoteEvent::kSize - 1, 1);
    trigger.mChannel = static_cast<uint8_t>(event.getChannel());
    eventOutput(kTriggerOutput).pushEvent(trigger);
}

// mChokeState is 0 for normal gain, 1 while fading and 2 for silence. A choke moves 0 to 1, the
// fade running out moves 1 to 2, and a queued note on returns either to 0. State and fade gain
// persist, so a fade can span many blocks.
void AbstractMonophonicVoiceAtomProcessor::applyChokeFade(const engine::ProcessContext& context,
                                                          engine::AudioBuffer& gain) noexcept {
    const int32 frames = context.mFrames;
    // Shortcut for blocks in which the state cannot change: the gain passes untouched in state 0
    // and is constant zero in state 2.
    if ((mChokeState == 0 && mChokes.empty()) || (mChokeState == 2 && mNoteOns.empty())) {
        if (mChokeState == 2) {
            writeConstant(gain, 0.0f);
        }
        mChokes.clear();
        mNoteOns.clear();
        return;
    }
    float* samples = gain.samples();
    if (gain.isConstant()) {
        // The fade gives each frame its own value, so a constant buffer is first spread over all
        // frames; otherwise only its single repeated value would count.
        std::fill(samples, samples + frames, samples[0]);
        gain.setConstant(false);
    }
    int32 frame = 0;
    while (frame < frames) {
        if (mChokeState == 0) {
            if (mChokes.empty()) {
                break;
            }
            const int32 chokeFrame = frameOf(mChokes.front());
            mChokes.pop();
            // Chokes that fell before this frame, for instance during an earlier fade, are
            // dropped, so a second choke does not restart a running fade.
            if (chokeFrame < frame) {
                continue;
            }
            if (chokeFrame >= frames) {
                break;
            }
            frame = chokeFrame;
            mChokeState = 1;
            mChokeGain = 1.0f;
            // The frame is not advanced, so the choke's own frame is already scaled, by 0.99.
            continue;
        }
        // Note ons before this frame are spent.
        while (!mNoteOns.empty() && frameOf(mNoteOns.front()) < frame) {
            mNoteOns.pop();
        }
        const bool noteOnHere = !mNoteOns.empty() && frameOf(mNoteOns.front()) == frame;
        if (mChokeState == 1) {
            // Each frame keeps 99 percent: about 0.37 is left after 100 frames, and the silence
            // limit is reached after some 6,870.
            mChokeGain = static_cast<float>(static_cast<double>(mChokeGain) * 0.99);
            samples[frame] *= mChokeGain;
            if (mChokeGain < kSilentChokeGain) {
                mChokeState = 2;
            }
            // In a running fade the note's frame is still scaled, and full gain returns on the
            // next frame.
            if (noteOnHere) {
                mNoteOns.pop();
                mChokeState = 0;
            }
        } else if (noteOnHere) {
            mNoteOns.pop();
            mChokeState = 0; // the note's frame keeps its gain
        } else {
            samples[frame] = 0.0f;
        }
        ++frame;
    }
    // Queued times count frames of this block only; left in place, they would be read against the
    // next block's frames.
    mChokes.clear();
    mNoteOns.clear();
}

MonophonicNoteVoiceAtomProcessor::MonophonicNoteVoiceAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : AbstractMonophonicVoiceAtomProcessor(record) {
    // Without an atom of this type in the record, mKeytrack keeps its member default.
    if (const auto* atom = atomOf<MonophonicNoteVoiceAtomBase>(record)) {
        mKeytrack = atom->getKeytrack();
    }
}

} // namespace vnl::common_atoms
