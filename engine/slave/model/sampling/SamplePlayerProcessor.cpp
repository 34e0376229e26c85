/*
 * Renders a block as a run of segments cut at start triggers. The process routine takes the newest
 * resource, refreshes the ranges of the voices already sounding, then alternates between starting
 * voices and rendering them up to the next start. Starts go through a callback that the resource
 * calls for the zones it matches and that fills voices from index 0. Rendering picks a kernel from
 * a table; the first voice to sound in a segment overwrites the output and later ones add to it.
 */
#include "engine/slave/model/sampling/SamplePlayerProcessor.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/media/SampleStream.h"
#include "engine/slave/model/oscillator/ProcessorSeed.h"
#include "engine/slave/model/sampling/SamplePlayerAtom.h"
#include "engine/slave/model/sampling/SamplerRenderKernels.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace vnl::common_atoms {

namespace {

constexpr double kTwoTo32 = 4294967296.0;
constexpr int32 kInputs = 17;
constexpr int32 kOutputs = 7;

using Kernel = void (*)(SamplePlayerVoice&, SampleStreamSource&, int32, int32, float*, float&,
                        const SamplerKernelInputs&) noexcept;

// Turns the bits of Index back into template flags, so 10 (binary 1010) picks stereo, overwrite,
// position-driven and no oversampling. The bit order must match the sum in renderVoice, or voices
// run the wrong kernel.
template <template <bool, bool, bool, bool, typename> class Group, int32 Index> constexpr Kernel kernelAt() {
    return &Group<(Index & 8) != 0, (Index & 4) != 0, (Index & 2) != 0, (Index & 1) != 0, SampleStreamSource>::run;
}

template <bool S, bool M, bool P, bool O, typename Source> struct DirectGroup {
    static void run(SamplePlayerVoice& v, Source& s, int32 a, int32 b, float* o, float& p,
                    const SamplerKernelInputs& in) noexcept {
        renderDirect<S, M, P, O>(v, s, a, b, o, p, in);
    }
};
template <bool S, bool M, bool P, bool O, typename Source> struct GranularGroup {
    static void run(SamplePlayerVoice& v, Source& s, int32 a, int32 b, float* o, float& p,
                    const SamplerKernelInputs& in) noexcept {
        renderGranular<S, M, P, O>(v, s, a, b, o, p, in);
    }
};
template <bool S, bool M, bool P, bool O, typename Source> struct PitchSynchronousGroup {
    static void run(SamplePlayerVoice& v, Source& s, int32 a, int32 b, float* o, float& p,
                    const SamplerKernelInputs& in) noexcept {
        renderPitchSynchronous<S, M, P, O>(v, s, a, b, o, p, in);
    }
};

template <template <bool, bool, bool, bool, typename> class Group, int32... I>
constexpr std::array<Kernel, 16> groupTable(std::integer_sequence<int32, I...>) {
    return {kernelAt<Group, I>()...};
}

/// The 48 kernels: 16 per voice mode, indexed by 8 × stereo + 4 × mix + 2 × position + oversampling.
const std::array<std::array<Kernel, 16>, 3> kKernels = {
    groupTable<DirectGroup>(std::make_integer_sequence<int32, 16>{}),
    groupTable<GranularGroup>(std::make_integer_sequence<int32, 16>{}),
    groupTable<PitchSynchronousGroup>(std::make_integer_sequence<int32, 16>{}),
};

} // namespace

/// What a trigger hands to each voice it starts.
struct SamplePlayerProcessor::Settings {
    double mStartModulation = 0.0;
    double mLoopModulation = 0.0;
    double mLoopFactor = 1.0;
    int32 mVoiceMode = 0;
    int32 mPlaybackMode = 0;
    double mSpeed = 1.0;
    bool mPositionMode = false;
    float mFadeIn = 0.0f;
    float mFadeOut = 0.0f;
};

/// The per-trigger callback: sums zone parameters and starts up to eight voices. Lives on the stack.
class SamplePlayerTrigger final : public TriggerCallback {
public:
    SamplePlayerTrigger(SamplePlayerProcessor& player, const engine::ProcessContext& context,
                        const NoteTriggerEvent& trigger, const SamplePlayerProcessor::Settings& settings) noexcept
        : mPlayer(player), mContext(context), mTrigger(trigger), mSettings(settings) {}

    void start(SingleSampleResourceData* data, float weight, double p1, double p2, double p3,
               int32 zoneIndex) noexcept override {
        // The weighted sums take in zones past the eighth too: values 0.4 and 0.8 at weight 0.5
        // each give 0.6.
        mPlayer.mZoneParameterSums[0] += weight * p1;
        mPlayer.mZoneParameterSums[1] += weight * p2;
        mPlayer.mZoneParameterSums[2] += weight * p3;
        // Zone n of a trigger takes over voice n. Further zones are counted but start nothing,
        // which keeps the index inside mVoices.
        if (mStarted < SamplePlayerProcessor::kVoices) {
            if (mStarted == 0) {
                mPlayer.mFirstZoneIndex = static_cast<float>(zoneIndex);
            }
            mPlayer.startVoice(mPlayer.mVoices[mStarted], mContext, mTrigger, data, weight, mSettings);
        }
        ++mStarted;
    }
    int32 started() const noexcept { return mStarted; }

private:
    SamplePlayerProcessor& mPlayer;
    const engine::ProcessContext& mContext;
    const NoteTriggerEvent& mTrigger;
    const SamplePlayerProcessor::Settings& mSettings;
    int32 mStarted = 0;
};

SamplePlayerProcessor::SamplePlayerProcessor(const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record) {
    constexpr const char* kName = "SamplePlayerProcessor";
    if (record.mLayouts.mInputs.count() < kInputs || record.mLayouts.mOutputs.count() < kOutputs) {
        throw std::invalid_argument("SamplePlayerProcessor: 17 inputs and 7 outputs");
    }
    for (int64 i : {0, 1, 7, 11, 13}) {
        checkEventCode(record.mLayouts.mInputs, i, kName);
    }
    for (int64 i : {2, 3, 4, 5, 6, 8, 9, 10, 12, 14, 15, 16}) {
        checkedAudioChannels(record.mLayouts.mInputs, i, kName);
    }
    checkEventCode(record.mLayouts.mOutputs, 1, kName);
    for (int64 i : {0, 2, 3, 4, 5, 6}) {
        checkedAudioChannels(record.mLayouts.mOutputs, i, kName);
    }
    if (const auto* atom = atomOf<SamplePlayerAtom>(record); atom != nullptr) {
        mModuleOversampling = atom->getModuleOversampling();
    }
    const int32 needed = mModuleOversampling ? 8 : 2;
    if (checkedAudioChannels(record.mLayouts.mOutputs, 0, kName) != needed) {
        throw std::invalid_argument("SamplePlayerProcessor: output 0 holds 2 values per frame, 8 with oversampling");
    }
    for (SamplePlayerVoice& voice : mVoices) {
        voice.mRandom.seed(nextProcessorSeed());
        voice.mModuleOversampling = mModuleOversampling;
    }
    eventOutput(1).pushEvent(engine::BoolEvent{0, false});
}

void SamplePlayerProcessor::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == kModuleOversamplingKey && arguments != nullptr && arguments->count() > 0) {
        mModuleOversampling = arguments->boolAt(0);
    }
}

engine::ProcessCallback SamplePlayerProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&SamplePlayerProcessor::process>(this);
}

// Clearing the pointer makes a second call do nothing, so the playing count drops once per
// addPlayingVoice. The count is given back before the reference, which may be the last one.
// mActive is left alone, as renderVoice also rejects a voice without data.
void SamplePlayerProcessor::stopVoice(SamplePlayerVoice& voice) noexcept {
    if (voice.mSampleData != nullptr) {
        voice.mSampleData->removePlayingVoice();
        voice.mSampleData = nullptr;
    }
}

void SamplePlayerProcessor::deactivate() {
    LayoutPortsProcessor::deactivate();
    for (SamplePlayerVoice& voice : mVoices) {
        stopVoice(voice);
        voice.mActive = false;
    }
    if (mPlaying) {
        setPlaying(false, 0);
    }
}

void SamplePlayerProcessor::setPlaying(bool playing, engine::EventTime time) noexcept {
    eventOutput(1).pushEvent(engine::BoolEvent{time, playing});
    mPlaying = playing;
}

// Finds the last value set at or before the frame, or 0 if there is none. Times count 1/256
// frames, so for frame 3 an event at 768 counts and one at 769 does not. The early break relies on
// events being in time order.
int32 SamplePlayerProcessor::intValueAt(uint32 input, int32 frame) const noexcept {
    const engine::EventInport& events = eventInput(input);
    int32 value = 0;
    for (uint32 e = 0; e < events.eventCount(); ++e) {
        if (events.eventAt(e) > frame * 256) {
            break;
        }
        value = intEventValue(events.eventSlot(e));
    }
    return value;
}

// Recomputes the ranges from the sample's settings, not from the voice's old values, so repeated
// calls do not accumulate modulation. It needs sample data, with mSourceRate, mReversed,
// mFadeSeconds, mPlaybackMode and mKey already set.
void SamplePlayerProcessor::updateVoice(SamplePlayerVoice& v, bool positionMode, double startModulation,
                                        double loopModulation, double loopFactor) noexcept {
    const SampleSettings& s = v.mSampleData->settings();
    const double rate = v.mSourceRate;
    const double length = s.mSampleEnd - s.mSampleStart;
    // Start modulation trims the side where playback begins: a sample from 1 s to 3 s at 0.25
    // starts at 1.5 s, or at 2.5 s when reversed. In position mode input 4 is the play position
    // instead, so the range stays whole.
    const double start = s.mSampleStart + (!positionMode && !s.mReverse ? length * startModulation : 0.0);
    double end = s.mSampleEnd;
    if (s.mReverse && !positionMode) {
        end -= (end - start) * startModulation;
    }
    v.mStartPosition = samplerkernels::toFixed(start * rate * kTwoTo32);
    v.mEndPosition = samplerkernels::toFixed(end * rate * kTwoTo32);
    const auto fadeFrames = static_cast<int64>(v.mFadeSeconds * v.mSourceRate * static_cast<float>(kTwoTo32));
    // The kernels begin the fade-out here. With 0.001 s at 48 kHz that is 48 frames before the
    // end, or after the start when reversed.
    v.mFadePoint = v.mReversed ? std::max<int64>(0, v.mStartPosition + fadeFrames)
                               : std::max<int64>(0, v.mEndPosition - fadeFrames);
    if (!positionMode) {
        const double loopStart = s.mLoopStart + length * loopModulation;
        const double loopEnd = loopStart + (s.mLoopEnd - s.mLoopStart) * loopFactor;
        v.mLoopStartPosition = samplerkernels::toFixed(loopStart * rate * kTwoTo32);
        v.mLoopEndPosition = samplerkernels::toFixed(loopEnd * rate * kTwoTo32);
        // The kernel starts the incoming head this far before the loop, so the length is capped at
        // the loop's start position.
        v.mLoopCrossfadeLength = std::min(
            samplerkernels::toFixed(static_cast<double>(v.mLoopEndPosition - v.mLoopStartPosition) *
                                    s.mLoopCrossfadeLength),
            v.mLoopStartPosition);
    }
    v.mLoopMode = v.mPlaybackMode == 1 ? 0 : static_cast<int32>(s.mLoopMode);
    // Key 72 on root key 60 with fine tune 0.5 gives 12.5 semitones at keytrack 1 and 0 at
    // keytrack 0. The kernels turn this into mBaseStep at the start of a call.
    v.mSemitoneOffset = (static_cast<float>(v.mKey - s.mRootKey) + s.mFineTune) * static_cast<float>(s.mKeytrack);
    v.mKeytrack = static_cast<float>(s.mKeytrack);
}

void SamplePlayerProcessor::startVoice(SamplePlayerVoice& v, const engine::ProcessContext& context,
                                       const NoteTriggerEvent& trigger, SingleSampleResourceData* data, float weight,
                                       const Settings& settings) noexcept {
    // Fresh heads have sign factor 0 and read as silence until a start position is set, so nothing
    // of the previous note carries over.
    for (SamplerReadHead& head : v.mHeads) {
        head = SamplerReadHead{};
    }
    v.mKey = trigger.mKey;
    // Must come before mSampleData is overwritten, or the old sample's playing count would not
    // drop.
    stopVoice(v);
    v.mSampleData = data;
    const double engineRate = context.mSampleRate > 0.0 ? context.mSampleRate : 48000.0;
    v.mOutputRate = static_cast<float>((v.mModuleOversampling ? 4.0 : 1.0) * engineRate);
    engine::SampleStream* stream = data != nullptr ? data->stream() : nullptr;
    if (data != nullptr) {
        // Counted even when the stream is missing, because stopVoice takes the count back for any
        // non-null data.
        data->addPlayingVoice();
    }
    v.mPlaybackMode = settings.mPlaybackMode;
    // The negated test also rejects a NaN rate.
    if (stream == nullptr || !(stream->getSampleRate() > 0.0f)) {
        v.mActive = false;
    } else {
        const SampleSettings& s = data->settings();
        // Source frames per rendered value: 44100 Hz at an engine rate of 48000 gives 0.91875, and
        // a quarter of that with oversampling.
        v.mRateRatio = stream->getSampleRate() / engineRate * (v.mModuleOversampling ? 0.25 : 1.0);
        v.mSourceChannels = stream->getChannelCount();
        v.mSourceFrameCount = stream->getFrameCount();
        v.mSourceRate = stream->getSampleRate();
        v.mVoiceMode = settings.mVoiceMode;
        v.mSpeed = settings.mSpeed;
        v.mActive = true;
        v.mGain = static_cast<float>(std::pow(10.0, s.mGainDb * 0.05)) * weight;
        v.mReversed = s.mReverse;
        const double length = s.mSampleEnd - s.mSampleStart;
        // The fade-out gets at most what the fade-in leaves: for a 1 s sample, a fade-in of 0.8 s
        // cuts a 0.5 s fade-out to 0.2 s. Other playback modes use a 1 ms ramp.
        const double oneShotFade = std::min(length - settings.mFadeIn, static_cast<double>(settings.mFadeOut));
        v.mFadeSeconds = settings.mPlaybackMode == 1 ? static_cast<float>(oneShotFade > 0.0 ? oneShotFade : 0.0)
                                                      : 0.001f;
        updateVoice(v, settings.mPositionMode, settings.mStartModulation, settings.mLoopModulation,
                    settings.mLoopFactor);
        // updateVoice skips the loop range in position mode, so it is set here once, from the
        // values at the trigger.
        if (settings.mPositionMode) {
            const double loopStart = s.mLoopStart + length * settings.mLoopModulation;
            v.mLoopStartPosition = samplerkernels::toFixed(loopStart * v.mSourceRate * kTwoTo32);
            v.mLoopEndPosition = samplerkernels::toFixed(
                (loopStart + (s.mLoopEnd - s.mLoopStart) * settings.mLoopFactor) * v.mSourceRate * kTwoTo32);
        }
        v.mEnded = false;
        v.mInsideLoop = false;
        v.mCurrentHead = 0;
        v.mCrossfadePhase = 0.0f;
        v.mPingPongBackward = false;
        // A fade shorter than one frame silences the voice at once (a finite slope: never 0 × ∞).
        const double fadeFrames = std::floor(static_cast<double>(v.mSourceRate) * v.mFadeSeconds);
        v.mFadeOutSlope = fadeFrames >= 1.0 ? static_cast<float>(-v.mGain / fadeFrames) : -FLT_MAX;
        // The key's pitch is not in this step yet; the kernel recomputes it before use. Until then
        // a nonzero value matters, since process skips voices with step 0 when it refreshes
        // ranges.
        v.mBaseStep = samplerkernels::toFixed(v.mRateRatio * (v.mReversed ? -kTwoTo32 : kTwoTo32));
        const int64 initial = v.mReversed ? v.mEndPosition : v.mStartPosition;
        v.mPitchKey = 0.0f;
        v.mPitchFactor = 1.0;
        if (settings.mVoiceMode == static_cast<int32>(SamplerVoiceMode::Direct)) {
            v.mHeads[0].mPosition = initial;
            v.mHeads[0].mPreviousPosition = initial;
            v.mHeads[0].mSignFactor = 1.0f;
            v.mPlayPosition = initial;
        } else {
            v.mPlayPosition = initial;
            // A full phase with rate 0 makes the grain kernels launch their first grain right
            // after the first value, which the silent heads render as 0. Starting below 1 with
            // rate 0, the phase would stay put and no grain would begin.
            v.mCrossfadePhase = 1.0f;
            v.mCrossfadePhaseRate = 0.0f;
            v.mPositionStep = samplerkernels::toFixed(v.mRateRatio * settings.mSpeed * kTwoTo32);
        }
    }
    v.mFadingIn = false;
    if (settings.mPlaybackMode == 1 && settings.mFadeIn > 0.0f) {
        v.mFadingIn = true;
        v.mFadeInTarget = v.mGain;
        v.mGain = 0.0f;
        v.mFadeInSlope = static_cast<float>(v.mFadeInTarget / (settings.mFadeIn * engineRate));
    }
}

// Returns whether the voice was rendered into the segment, which tells the caller to mix the next
// one.
bool SamplePlayerProcessor::renderVoice(SamplePlayerVoice& v, bool positionMode, int32 first, int32 end, float* out,
                                        float& position, bool mix) noexcept {
    engine::SampleStream* stream = v.mSampleData != nullptr ? v.mSampleData->stream() : nullptr;
    // A finished fade-out leaves the gain at 0 and drops the voice here. A fade-in also begins at
    // 0, hence the extra flag test.
    if (!v.mActive || stream == nullptr || (!(v.mGain > 0.0f) && !v.mFadingIn)) {
        return false;
    }
    // The mode is taken from an input event as it stands, so this guards the table index.
    if (v.mVoiceMode < 0 || v.mVoiceMode > 2) {
        return false;
    }
    // A stereo source that is mixed in, speed-driven and oversampled gives 8 + 4 + 0 + 1 = 13.
    const int32 index = 8 * (v.mSourceChannels >= 2) + 4 * mix + 2 * positionMode + v.mModuleOversampling;
    SamplerKernelInputs inputs;
    inputs.mPitch = audioInput(2).buffer();
    inputs.mKeyPitch = audioInput(12).buffer();
    inputs.mSpeedOrPosition = audioInput(positionMode ? 4 : 8).buffer();
    inputs.mGrainLength = audioInput(9).buffer();
    inputs.mJitter = audioInput(16).buffer();
    inputs.mGrainRate = audioInput(10).buffer();
    SampleStreamSource source(*stream);
    kKernels[static_cast<size_t>(v.mVoiceMode)][static_cast<size_t>(index)](v, source, first, end, out, position,
                                                                               inputs);
    return true;
}

void SamplePlayerProcessor::startTrigger(const NoteTriggerEvent& trigger, int32 frame, bool positionMode,
                                         const engine::ProcessContext& context) noexcept {
    Settings settings;
    const int32 select = std::clamp(static_cast<int32>(audioInput(3).buffer()->sample(frame, 0) * 127.0f), 0, 127);
    settings.mStartModulation = audioInput(4).buffer()->sample(frame, 0);
    settings.mLoopModulation = audioInput(5).buffer()->sample(frame, 0);
    settings.mLoopFactor = audioInput(6).buffer()->sample(frame, 0);
    settings.mVoiceMode = intValueAt(7, frame);
    settings.mPlaybackMode = intValueAt(13, frame);
    settings.mSpeed = audioInput(8).buffer()->sample(frame, 0);
    settings.mFadeIn = audioInput(14).buffer()->sample(frame, 0);
    settings.mFadeOut = audioInput(15).buffer()->sample(frame, 0);
    settings.mPositionMode = positionMode;
    // Cleared before the early return, so a one-shot trigger in position mode reports sums of 0
    // and starts no voice.
    std::fill(std::begin(mZoneParameterSums), std::end(mZoneParameterSums), 0.0);
    if (positionMode && settings.mPlaybackMode == 1) {
        return;
    }
    SamplePlayerTrigger callback(*this, context, trigger, settings);
    // Needs a non-null resource, which process ensures by returning early without one. The zones
    // hit call back into start, so started() is read only afterwards.
    mCurrentResource->trigger(trigger.mKey, trigger.mVelocity, select, trigger.mHoldRoundRobin != 0, callback);
    if (!mPlaying && callback.started() > 0) {
        setPlaying(true, trigger.mTime);
    }
}

void SamplePlayerProcessor::process(engine::ProcessContext& context) noexcept {
    eventOutput(1).keepLastEvent();
    const engine::EventInport& resources = eventInput(0);
    SamplerResourceData* resource = nullptr;
    if (const void* last = resources.lastEvent(); last != nullptr) {
        engine::PointerEvent event;
        std::memcpy(&event, last, sizeof(event));
        resource = static_cast<SamplerResourceData*>(event.mPointer);
    }
    if (resource != mCurrentResource.get()) {
        mCurrentResource = resource;
        for (SamplePlayerVoice& voice : mVoices) {
            stopVoice(voice);
            voice.mActive = false;
        }
    }
    const engine::EventInport& positionEvents = eventInput(11);
    bool positionMode = false;
    if (const void* last = positionEvents.lastEvent(); last != nullptr) {
        engine::BoolEvent event;
        std::memcpy(&event, last, sizeof(event));
        positionMode = event.mValue;
    }
    const double startModulation = audioInput(4).buffer()->sample(0, 0);
    const double loopModulation = audioInput(5).buffer()->sample(0, 0);
    const double loopFactor = audioInput(6).buffer()->sample(0, 0);
    engine::AudioBuffer& output = audioOutput(0);
    if (mCurrentResource == nullptr) {
        if (mPlaying) {
            setPlaying(false, 0);
        }
        writeConstant(output, 0.0f);
        for (uint32 i = 2; i < 7; ++i) {
            writeConstant(audioOutput(i), 0.0f);
        }
        return;
    }
    for (SamplePlayerVoice& voice : mVoices) {
        if (voice.mSampleData != nullptr && voice.mBaseStep != 0 && voice.mActive) {
            updateVoice(voice, positionMode, startModulation, loopModulation, loopFactor);
        }
    }
    output.setConstant(false);
    float* out = output.samples();
    const int32 valuesPerFrame = mModuleOversampling ? 8 : 2;
    float position = 0.0f;
    const engine::EventInport& triggers = eventInput(1);
    const uint32 triggerCount = triggers.isConnected() ? triggers.eventCount() : 0;
    uint32 next = 0;
    const int32 frames = context.mFrames;
    for (int32 segmentStart = 0; segmentStart < frames;) {
        // Stop triggers do not split the block: one is consumed when it reaches the front of the
        // queue, its time unread, and takes effect from segmentStart.
        while (next < triggerCount) {
            NoteTriggerEvent trigger;
            std::memcpy(&trigger, triggers.eventSlot(next), sizeof(trigger));
            if (trigger.mStart != 0) {
                break;
            }
            for (SamplePlayerVoice& voice : mVoices) {
                stopVoice(voice);
            }
            ++next;
        }
        // Shifting by 8 turns 1/256 frames into whole frames, so time 5130 means frame 20. Using
        // <= also takes a trigger whose frame has already passed.
        if (next < triggerCount && (triggers.eventAt(next) >> 8) <= segmentStart) {
            NoteTriggerEvent trigger;
            std::memcpy(&trigger, triggers.eventSlot(next), sizeof(trigger));
            startTrigger(trigger, segmentStart, positionMode, context);
            ++next;
            continue; // stop triggers right behind it are consumed before rendering
        }
        int32 segmentEnd = frames;
        if (next < triggerCount) {
            // The lower bound guarantees progress, and the upper one keeps a time beyond the block
            // from writing past the buffer. Starts at frames 0 and 20 in a 64-frame block give
            // segments 0 to 20 and 20 to 64.
            segmentEnd = std::clamp(triggers.eventAt(next) >> 8, segmentStart + 1, frames);
        }
        bool mix = false;
        for (SamplePlayerVoice& voice : mVoices) {
            if (renderVoice(voice, positionMode, segmentStart, segmentEnd, out, position, mix)) {
                mix = true;
            }
        }
        // With no voice rendered, nothing has overwritten this stretch of the buffer, so it is
        // zeroed here and playing turns false at its first frame.
        if (!mix) {
            if (mPlaying) {
                setPlaying(false, segmentStart * 256);
            }
            std::fill(out + segmentStart * valuesPerFrame, out + segmentEnd * valuesPerFrame, 0.0f);
        }
        segmentStart = segmentEnd;
    }
    // Holds the position of the last voice rendered in the block, or 0 if none was.
    writeConstant(audioOutput(2), position);
    writeConstant(audioOutput(3), mFirstZoneIndex);
    for (uint32 i = 0; i < 3; ++i) {
        writeConstant(audioOutput(4 + i), static_cast<float>(mZoneParameterSums[i]));
    }
}

} // namespace vnl::common_atoms
