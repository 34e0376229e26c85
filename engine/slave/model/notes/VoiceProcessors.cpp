/*
 * Opens and closes a polyphonic region: one processor allocates voices for notes, and two others
 * fold the per-voice audio back into one output. They share a voice table in which the allocator
 * takes and releases voices, while the combiner frees a voice once its fade has ended. The sum
 * only reads the table, to skip free voices. Each processor handles all its voices in a single
 * block callback, and atom settings arrive at construction and, for the allocator and the
 * combiner, later through setArguments.
 */
#include "engine/slave/model/notes/VoiceProcessors.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"
#include "engine/slave/model/analysis/SharedMemoryRecord.h"
#include "schema/vantel_common_atoms/AudioVoiceCombinerAtomBase.h"
#include "schema/vantel_common_atoms/PolyphonicNoteVoiceAtomBase.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vnl::common_atoms {

using vnl::core::ModuleVoiceState;

namespace {

/// The ordinal of an enumeration value, `fallback` for none.
int32 ordinalOr(const solvane::core::EnumValue* value, int32 fallback) noexcept {
    return value != nullptr ? value->getOrdinal() : fallback;
}

/// The sample count a routine walks in `buffer` for `frames` frames.
int32 samplesOf(const engine::AudioBuffer& buffer, int32 frames) noexcept {
    // A constant buffer is walked as one sample per channel, whatever the block length: for 64
    // stereo frames that means 2 samples instead of 128.
    return buffer.isConstant() ? buffer.channels() : frames * buffer.channels();
}

} // namespace

// ---- Polyphonic note voice

PolyphonicNoteVoiceProcessor::PolyphonicNoteVoiceProcessor(const engine::ProcessorConstructionRecord& record,
                                                           engine::ProcessorVoice voice)
    : NoteVoiceExpanderProcessor(record.mLayouts,
                                 static_cast<uint32>(std::clamp(voice.mVoiceCount, 1, ModuleVoiceState::kMaxVoices))) {
    // The schema's defaults, replaced by the atom's values.
    int32 requested = 1;
    int32 softLimit = 1;
    int32 stacking = 1;
    int32 monoMode = 0;
    int32 retrigger = 2;
    int32 priority = 1;
    bool legato = false;
    bool stealSameKey = true;
    int32 stealFade = 10;
    // Without a matching atom the defaults above stay in force; the setters below run either way,
    // so the allocator starts fully configured.
    if (const auto* atom = atomOf<PolyphonicNoteVoiceAtomBase>(record)) {
        requested = atom->getUserRequestedVoices();
        softLimit = atom->getSoftVoiceLimit();
        stacking = atom->getVoiceStacking();
        monoMode = ordinalOr(atom->getMonoMode(), 0);
        retrigger = ordinalOr(atom->getRetriggerMode(), 2);
        priority = ordinalOr(atom->getVoicePriority(), 1);
        legato = atom->getLegatoGlide();
        stealSameKey = atom->getStealSameKey();
        stealFade = atom->getStealFadeTime();
    }
    setUserRequestedVoices(requested);
    setSoftVoiceLimit(softLimit);
    setVoiceStacking(stacking);
    setAlternatingVoices(monoMode == 1);
    // Ordinal 0 gives (false, false), 1 gives (true, false) and 2 gives (true, true). setArguments
    // uses the same mapping for live changes, so the two must be changed together.
    setRetrigger(retrigger != 0, retrigger == 2);
    setVoicePriority(priority);
    setLegatoGlide(legato);
    setStealSameKey(stealSameKey);
    setStealFadeTime(stealFade);
}

// Applies one live setting change. A null or empty argument list and an unknown key leave
// everything as it was. The first argument is read as an integer up front, and the switch-like
// settings read it again as a boolean.
void PolyphonicNoteVoiceProcessor::setArguments(int32 key, engine::Arguments* arguments) {
    if (arguments == nullptr || arguments->count() == 0) {
        return;
    }
    const int32 value = arguments->intAt(0);
    switch (key) {
    case kVoiceStackingKey:
        setVoiceStacking(value);
        // Runs after the setter, so that the true-mono test sees the new value. Stacking,
        // requested voices and alternating mode are the settings followed by this test.
        wakeIfTrueMono();
        break;
    case kRequestedVoicesKey:
        setUserRequestedVoices(value);
        wakeIfTrueMono();
        break;
    case kSoftVoiceLimitKey:
        setSoftVoiceLimit(value);
        break;
    case kAlternatingMonoKey:
        setAlternatingVoices(arguments->boolAt(0));
        wakeIfTrueMono();
        break;
    case kRetriggerModeKey:
        setRetrigger(value != 0, value == 2);
        break;
    case kVoicePriorityKey:
        setVoicePriority(value);
        break;
    case kLegatoGlideKey:
        setLegatoGlide(arguments->boolAt(0));
        break;
    case kStealSameKeyKey:
        setStealSameKey(arguments->boolAt(0));
        break;
    case kStealFadeTimeKey:
        setStealFadeTime(value);
        break;
    default:
        break;
    }
}

// Calls the wake hook only when the current settings amount to true mono; a processor that was
// given no hook skips this.
void PolyphonicNoteVoiceProcessor::wakeIfTrueMono() noexcept {
    if (isTrueMono() && mWake != nullptr) {
        mWake(mWakeTarget);
    }
}

engine::ProcessCallback PolyphonicNoteVoiceProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&PolyphonicNoteVoiceProcessor::process>(this);
}

// Runs the allocator for one block: first the glide source, then the glide rate, then the note
// handling, and last the count of busy voices. The rate and the glide-off flag must be set before
// processBlock, and the count is taken after it so that it reflects this block's changes.
void PolyphonicNoteVoiceProcessor::process(engine::ProcessContext& context) noexcept {
    double glide = 0.0;
    if (mGlideNode != nullptr) {
        // Must come before the output is read below, so that the glide time belongs to this block
        // and not to the previous one.
        mGlideNode->processCallback().invoke(context);
    }
    if (mGlideOutput != nullptr) {
        if (const auto* buffer = static_cast<const engine::AudioBuffer*>(mGlideOutput->chainEndBuffer())) {
            // Only the first sample counts: one glide time holds for the whole block, even if the
            // source moves within it.
            glide = buffer->sample(0, 0);
        }
    }
    // Written as a negated comparison because any comparison with NaN is false; `glide <=
    // kMinimumGlide` would let a NaN through into the rate.
    if (!(glide > kMinimumGlide)) {
        glide = kMinimumGlide; // 0, below or not a number
    }
    // The exact comparison works because every too-small value was just replaced by this very
    // constant.
    setGlideOff(glide == kMinimumGlide);
    // The rate is the share of a glide covered per sample: a glide time of 0.1 at 48000 Hz gives 1
    // / 4800, about 0.000208. A sample rate of zero or below gives rate 0 instead of a division by
    // zero.
    mGlideRate = context.mSampleRate > 0.0 ? static_cast<float>(1.0 / (glide * context.mSampleRate)) : 0.0f;
    processBlock(context, mGlideRate);
    int32 inUse = 0;
    for (uint32 v = 0; v < voiceCount(); ++v) {
        inUse += isVoiceBusy(v) ? 1 : 0;
    }
    mVoicesInUse = inUse;
    if (mVoiceCountSlot != nullptr) {
        *mVoiceCountSlot = inUse;
    }
    if (mHelper != nullptr) {
        // The helper may return no record; the count is then left out of shared memory for this
        // block, while the member and the slot above already hold it.
        if (base::core::uint8* record = mHelper->record(sizeof(int32))) {
            vnl::core::storeField<int32>(record, 0, inUse);
        }
    }
}

void PolyphonicNoteVoiceProcessor::startVoice(int32 voice) {
    if (mVoiceState != nullptr) {
        mVoiceState->take(voice);
    }
}

// Moves a voice to released, with `time` as its release offset. A missing table or an index
// outside it is ignored, and a second release changes nothing.
void PolyphonicNoteVoiceProcessor::releaseVoice(engine::EventTime time, int32 voice) {
    if (mVoiceState == nullptr || voice < 0 || voice >= mVoiceState->voiceCount()) {
        return;
    }
    const uint8 state = mVoiceState->state(voice);
    if (state == ModuleVoiceState::kReleased) {
        return; // the first release offset stays
    }
    if (state == ModuleVoiceState::kFree) {
        mVoiceState->take(voice); // announced and listed, then released
    }
    mVoiceState->release(voice, time);
}

bool PolyphonicNoteVoiceProcessor::isVoiceReleased(int32 voice) {
    return mVoiceState != nullptr && voice >= 0 && voice < mVoiceState->voiceCount() &&
           mVoiceState->isReleased(voice);
}

// With no table or an index outside it the answer is true, so such a voice does not look free to a
// caller. isVoicePlaying answers false in the same case, so the two are not interchangeable there.
bool PolyphonicNoteVoiceProcessor::isVoiceInUse(int32 voice) {
    if (mVoiceState == nullptr || voice < 0 || voice >= mVoiceState->voiceCount()) {
        return true;
    }
    return mVoiceState->state(voice) != ModuleVoiceState::kFree;
}

bool PolyphonicNoteVoiceProcessor::isVoicePlaying(int32 voice) {
    if (mVoiceState == nullptr || voice < 0 || voice >= mVoiceState->voiceCount()) {
        return false;
    }
    return mVoiceState->state(voice) == ModuleVoiceState::kPlaying;
}

// ---- Voice collapsing

VoiceCollapsingProcessor::VoiceCollapsingProcessor(const engine::ProcessorConstructionRecord& record, uint32 voices)
    : PolyphonicReducerProcessor(record.mLayouts, voices) {
    // Row 0 must be audio on both sides, since output() and voiceAudio() cast those ports without
    // a check of their own.
    checkedAudioChannels(record.mLayouts.mOutputs, 0, "VoiceCollapsingProcessor");
    checkedAudioChannels(record.mLayouts.mInputs, 0, "VoiceCollapsingProcessor");
}

const engine::AudioBuffer& VoiceCollapsingProcessor::voiceAudio(uint32 row, int32 voice) const noexcept {
    // Input ports lie row by row, each row holding one port per voice. With 8 voices, row 1 of
    // voice 3 is port 1 * 8 + 3 = 11; gateOpen relies on the same layout.
    return *static_cast<const engine::AudioInport*>(mMonoPorts[row * mVoiceCount + static_cast<uint32>(voice)].get())
                ->buffer();
}

engine::AudioBuffer& VoiceCollapsingProcessor::output() const noexcept {
    return *static_cast<engine::AudioOutport*>(mPolyPorts[0].get())->buffer();
}

// A voice the table does not cover counts as playing, so its audio is still mixed when there is no
// table or a shorter one.
uint8 VoiceCollapsingProcessor::stateOf(int32 voice) const noexcept {
    if (mVoiceState == nullptr || voice >= mVoiceState->voiceCount()) {
        return ModuleVoiceState::kPlaying;
    }
    return mVoiceState->state(voice);
}

AudioVoiceCombinerProcessor::AudioVoiceCombinerProcessor(const engine::ProcessorConstructionRecord& record,
                                                         engine::ProcessorVoice voice)
    : VoiceCollapsingProcessor(
          record, static_cast<uint32>(std::clamp(voice.mVoiceCount, 1, ModuleVoiceState::kMaxVoices))) {
    if (record.mLayouts.mInputs.count() < 2) {
        throw std::invalid_argument("AudioVoiceCombinerProcessor: needs the audio and the gate rows");
    }
    if (const auto* atom = atomOf<AudioVoiceCombinerAtomBase>(record)) {
        mGateIsAudio = atom->getGateIsAudio();
        mFadeOutTime = atom->getFadeOutTime();
    }
    const int32 gateCode = record.mLayouts.mInputs.code(1);
    // gateOpen picks its port cast from mGateIsAudio alone, so a row of the other kind has to be
    // refused here.
    if (mGateIsAudio ? !engine::isAudioCode(gateCode) : !engine::isEventCode(gateCode)) {
        throw std::invalid_argument("AudioVoiceCombinerProcessor: the gate row does not match \"gate_is_audio\"");
    }
    mGains.fill(1.0f);
    // Gates start open, so a voice that has not yet received a gate event is heard.
    mGates.fill(true);
}

void AudioVoiceCombinerProcessor::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == kFadeOutTimeKey && arguments != nullptr && arguments->count() > 0) {
        mFadeOutTime = arguments->intAt(0);
    }
}

engine::ProcessCallback AudioVoiceCombinerProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&AudioVoiceCombinerProcessor::process>(this);
}

// Tells whether the voice's gate is open in this block. An audio gate is open if any sample
// exceeds the threshold in either direction. An event gate follows the block's last event, so an
// on followed by an off within one block counts as closed for the whole block.
bool AudioVoiceCombinerProcessor::gateOpen(int32 voice, int32 frames) noexcept {
    const uint32 index = mVoiceCount + static_cast<uint32>(voice);
    if (mGateIsAudio) {
        const engine::AudioBuffer& gate = *static_cast<const engine::AudioInport*>(mMonoPorts[index].get())->buffer();
        const float* samples = gate.samples();
        const int32 count = samplesOf(gate, frames);
        for (int32 i = 0; i < count; ++i) {
            if (samples[i] > kGateThreshold || samples[i] < -kGateThreshold) {
                return true;
            }
        }
        return false;
    }
    // A block without gate events keeps the voice's last gate (gate rows are cleared every block).
    const void* last = static_cast<const engine::EventInport*>(mMonoPorts[index].get())->lastEvent();
    if (last != nullptr) {
        engine::BoolEvent event;
        std::memcpy(&event, last, sizeof(event));
        mGates[static_cast<size_t>(voice)] = event.mValue;
    }
    return mGates[static_cast<size_t>(voice)];
}

// Adds one voice to the output, at full level when `ramp` is null, else scaled per frame. With
// `first` set it overwrites instead, because the output still holds the previous block. Channels
// wrap when the counts differ: a mono voice reaches both sides of a stereo output.
void AudioVoiceCombinerProcessor::mix(const engine::AudioBuffer& voice, const float* ramp, bool first,
                                      int32 frames) noexcept {
    engine::AudioBuffer& out = output();
    const int32 channels = out.channels();
    float* samples = out.samples();
    if (ramp == nullptr) {
        if (first) {
            out.copyFrom(voice, frames);
            return;
        }
        // A constant output holds valid data only in its first `channels` samples, so these are
        // spread over all frames before anything is added. Frame 0 rewrites the values with
        // themselves, which lets the loop work in place.
        if (out.isConstant()) {
            const float* constant = samples;
            for (int32 f = frames - 1; f >= 0; --f) {
                for (int32 c = channels - 1; c >= 0; --c) {
                    samples[f * channels + c] = constant[c];
                }
            }
            out.setConstant(false);
        }
        if (voice.channels() == channels) {
            engine::AudiobufferOperations::addInPlace(out, voice, static_cast<uint32>(frames));
            return;
        }
        for (int32 f = 0; f < frames; ++f) {
            for (int32 c = 0; c < channels; ++c) {
                samples[f * channels + c] += voice.sample(f, c % voice.channels());
            }
        }
        return;
    }
    if (!first && out.isConstant()) {
        const float* constant = samples;
        for (int32 f = frames - 1; f >= 0; --f) {
            for (int32 c = channels - 1; c >= 0; --c) {
                samples[f * channels + c] = constant[c];
            }
        }
    }
    // A ramped voice varies from frame to frame, so the output cannot stay marked constant, even
    // when this is the first voice.
    out.setConstant(false);
    for (int32 f = 0; f < frames; ++f) {
        for (int32 c = 0; c < channels; ++c) {
            const float value = voice.sample(f, c % voice.channels()) * ramp[f];
            samples[f * channels + c] = first ? value : samples[f * channels + c] + value;
        }
    }
}

void AudioVoiceCombinerProcessor::process(engine::ProcessContext& context) noexcept {
    // Limits the block to the size of the ramp array on the stack.
    const int32 frames = std::min(context.mFrames, engine::kMaxInternalBlockSize);
    bool first = true;
    float ramp[engine::kMaxInternalBlockSize];
    const int32 voices = static_cast<int32>(mVoiceCount);
    for (int32 v = 0; v < voices; ++v) {
        const uint8 state = stateOf(v);
        const size_t i = static_cast<size_t>(v);
        if (state == ModuleVoiceState::kFree) {
            mGates[i] = true; // the next note brings its own gate
            continue;
        }
        const engine::AudioBuffer& audio = voiceAudio(0, v);
        // In true mono the gate is not looked at. An open gate ends a fade in progress and puts
        // the voice straight back to full gain.
        if (state == ModuleVoiceState::kPlaying && (mTrueMono || gateOpen(v, frames))) {
            mGains[i] = 1.0f;
            mFading[i] = false;
            mix(audio, nullptr, first, frames);
            first = false;
            continue;
        }
        // Fade: a closed gate or a voice the allocator released.
        const int32 fadeMs = std::clamp(mFadeOutTime, 1, 1000);
        // Gain change per sample: 10 ms at 48000 Hz gives -1 / 480. The clamp to at least 1 ms
        // keeps the divisor from being zero.
        const auto step = static_cast<float>(-1.0 / (static_cast<double>(fadeMs) * 0.001 * context.mSampleRate));
        // The table's offset is fetched once, when the fade begins; from then on it is advanced
        // here by each block's frames.
        if (!mFading[i]) {
            mFading[i] = true;
            mReleaseOffsets[i] = mVoiceState != nullptr ? mVoiceState->value(v) : 0;
        }
        const int32 offset = mReleaseOffsets[i];
        // A negative offset delays the fade. With offset -20 and step -1 / 480 the gain starts at
        // 1 + 20 / 480, and the clamp below holds the ramp at 1 until the excess is used up. After
        // 32 frames the offset is 12 and the gain 1 - 12 / 480, so later blocks just continue from
        // there.
        if (offset <= 0) {
            mGains[i] = 1.0f + static_cast<float>(offset) * step;
        }
        for (int32 n = 0; n < frames; ++n) {
            ramp[n] = std::clamp(mGains[i] + static_cast<float>(n + 4) * step, 0.0f, 1.0f);
        }
        // Kept unclamped: a value above 1 carries the remaining delay, and one at or below 0 marks
        // the end of the fade.
        mGains[i] += static_cast<float>(frames) * step;
        mix(audio, ramp, first, frames);
        first = false;
        mReleaseOffsets[i] = offset + frames;
        if (mGains[i] <= 0.0f) {
            mFading[i] = false;
            mReleaseOffsets[i] = 0;
            if (mVoiceState != nullptr) {
                // Done after mixing, so the end of the tail is still heard. This returns the voice
                // to the table as free, and the allocator may take it again.
                mVoiceState->free(v);
            }
        }
    }
    // No voice wrote to the output, so it is set to silence; otherwise the previous block's
    // samples would remain.
    if (first) {
        writeConstant(output(), 0.0f);
    }
}

AudioVoiceSumProcessor::AudioVoiceSumProcessor(const engine::ProcessorConstructionRecord& record,
                                               engine::ProcessorVoice voice)
    : VoiceCollapsingProcessor(
          record, static_cast<uint32>(std::clamp(voice.mVoiceCount, 1, ModuleVoiceState::kMaxVoices))) {}

engine::ProcessCallback AudioVoiceSumProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&AudioVoiceSumProcessor::process>(this);
}

// Sums all voices that are not free, at full level and with no fade. It does not change the table.
void AudioVoiceSumProcessor::process(engine::ProcessContext& context) noexcept {
    const int32 frames = context.mFrames;
    engine::AudioBuffer& out = output();
    // A single voice is copied whatever its state, without consulting the table.
    if (mVoiceCount < 2) {
        out.copyFrom(voiceAudio(0, 0), frames);
        return;
    }
    writeConstant(out, 0.0f);
    const int32 channels = out.channels();
    float* samples = out.samples();
    for (int32 v = 0; v < static_cast<int32>(mVoiceCount); ++v) {
        if (stateOf(v) == ModuleVoiceState::kFree) {
            continue;
        }
        const engine::AudioBuffer& audio = voiceAudio(0, v);
        // Skipping silent voices leaves the output marked constant when nothing sounds, and saves
        // the per-frame loops.
        if (audio.isConstantZero()) {
            continue;
        }
        // Runs for the first audible voice only: the constant zero is spread over the block so
        // that frames can be added one by one. Later voices find the flag cleared and add
        // directly.
        if (out.isConstant()) {
            const float constant[8] = {samples[0], samples[1], samples[2], samples[3],
                                       samples[4], samples[5], samples[6], samples[7]};
            for (int32 f = 0; f < frames; ++f) {
                for (int32 c = 0; c < channels; ++c) {
                    samples[f * channels + c] = constant[c];
                }
            }
            out.setConstant(false);
        }
        for (int32 f = 0; f < frames; ++f) {
            for (int32 c = 0; c < channels; ++c) {
                samples[f * channels + c] += audio.sample(f, c % audio.channels());
            }
        }
    }
}

} // namespace vnl::common_atoms
