#include "engine/core/processor/MixerModuleProcessor.h"

#include "engine/core/core/AlignedClass.h"

#include "engine/core/include/engine/event/Event.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/processor/MixerModuleProcessorAvx2.h"
#include "engine/core/processor/ProcessorPortSupport.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

namespace engine {

namespace {

constexpr const char* kName = "MixerModuleProcessor";

/// Frames f and f + 1 as (left, right, left, right): of an interleaved stereo signal, or of a mono one read as its
/// widened copy.
template <bool Mono> __m128 loadTwoFrames(const float* in, int32 f) noexcept {
    if constexpr (Mono) {
        return _mm_setr_ps(in[f], in[f], in[f + 1], in[f + 1]);
    } else {
        return _mm_loadu_ps(in + 2 * f);
    }
}

/// Frames f to f + 7 as four groups of two frames, as loadTwoFrames.
template <bool Mono>
void loadEightFrames(const float* in, int32 f, __m128& a, __m128& b, __m128& c, __m128& d) noexcept {
    if constexpr (Mono) {
        const __m128 first = _mm_loadu_ps(in + f);
        const __m128 second = _mm_loadu_ps(in + f + 4);
        a = _mm_unpacklo_ps(first, first);
        b = _mm_unpackhi_ps(first, first);
        c = _mm_unpacklo_ps(second, second);
        d = _mm_unpackhi_ps(second, second);
    } else {
        a = _mm_loadu_ps(in + 2 * f);
        b = _mm_loadu_ps(in + 2 * f + 4);
        c = _mm_loadu_ps(in + 2 * f + 8);
        d = _mm_loadu_ps(in + 2 * f + 12);
    }
}

/// `out` = `in` × (left, right) × `gain` × `crossfade` for interleaved stereo frames, from a stereo signal or a
/// mono one read as its widened copy; the products in the order of the general loop (pan weight, gain, then
/// crossfade weight), so both agree to the bit. A crossfade weight of 1 (mode "AB") changes no product. `wide`: the
/// leading frames go eight floats a vector.
template <bool Mono>
void scaleToStereo(const float* in, float* out, float left, float right, float gain, float crossfade, int32 frames,
                   bool wide) noexcept {
    const __m128 weights = _mm_setr_ps(left, right, left, right);
    const __m128 gains = _mm_set1_ps(gain);
    const __m128 crossfades = _mm_set1_ps(crossfade);
    int32 f = 0;
    if (crossfade == 1.0f) {
        // Eight frames a turn in four independent groups. A product by 1 changes nothing: the products before it
        // have made a NaN quiet and, where denormals flush, a denormal zero.
        if (wide)
            f = mixer_avx2::scaleToStereo(in, Mono, out, left, right, gain, frames);
        for (; f + 8 <= frames; f += 8) {
            __m128 a;
            __m128 b;
            __m128 c;
            __m128 d;
            loadEightFrames<Mono>(in, f, a, b, c, d);
            _mm_storeu_ps(out + 2 * f, _mm_mul_ps(_mm_mul_ps(a, weights), gains));
            _mm_storeu_ps(out + 2 * f + 4, _mm_mul_ps(_mm_mul_ps(b, weights), gains));
            _mm_storeu_ps(out + 2 * f + 8, _mm_mul_ps(_mm_mul_ps(c, weights), gains));
            _mm_storeu_ps(out + 2 * f + 12, _mm_mul_ps(_mm_mul_ps(d, weights), gains));
        }
    }
    for (; f + 2 <= frames; f += 2)
        _mm_storeu_ps(out + 2 * f,
                      _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(loadTwoFrames<Mono>(in, f), weights), gains), crossfades));
    for (; f < frames; ++f) {
        out[2 * f] = in[Mono ? f : 2 * f] * left * gain * crossfade;
        out[2 * f + 1] = in[Mono ? f : 2 * f + 1] * right * gain * crossfade;
    }
}

/// The crossfade mode in force: the last event's int value; "crossfade_ab" when there is none.
int32 currentMode(const DiscreteParameterInport& input) noexcept {
    const void* last = input.lastEvent();
    if (last == nullptr) {
        return MixerModuleProcessor::kCrossfadeAB;
    }
    IntEvent event;
    std::memcpy(&event, last, sizeof(event));
    return event.mValue;
}

} // namespace

MixerModuleProcessor::MixerModuleProcessor(const ProcessorPortLayouts& layouts)
    : mSignal(audioChannelCount(layouts.mInputs, 0, kName)),
      mOutput(stereoChannelCount(layouts.mOutputs, 0, kName), runningInternalBlockSize() << layouts.mOversamplingShift),
      mGain(1), mPan(1), mWide(AudiobufferOperations::kernelSet() == AudiobufferOperations::KernelSet::Avx2) {
    ENGINE_CHECK_ONE_LINE(MixerModuleProcessor, mSignal, mGainAndPanChanged, true)
    static_assert(sizeof(AudioInport) + sizeof(void*) + 2 * sizeof(float) + 1 <= 64,
                  "the signal's port, the output's buffer and the held gain and pan share a line");
    mOutputBuffer = mOutput.buffer();
}

void MixerModuleProcessor::holdInputs() noexcept {
    mHoldsInputs = true;
    holdBuffers();
}

void MixerModuleProcessor::holdBuffers() noexcept {
    mHeldGain = mHoldsInputs ? static_cast<const AudioBuffer*>(mGain.cachedBuffer()) : nullptr;
    mHeldPan = mHoldsInputs ? static_cast<const AudioBuffer*>(mPan.cachedBuffer()) : nullptr;
    mGainAndPanChanged.store(1, std::memory_order_relaxed);
}

std::atomic<uint8>* MixerModuleProcessor::watchGainAndPan() noexcept {
    mWatched = true;
    mGainAndPanChanged.store(1, std::memory_order_relaxed);
    return &mGainAndPanChanged;
}

void MixerModuleProcessor::stopWatchingGainAndPan() noexcept {
    mWatched = false;
    mGainAndPanChanged.store(1, std::memory_order_relaxed);
}

bool MixerModuleProcessor::gainAndPanHeld() noexcept {
    if (mGainAndPanChanged.load(std::memory_order_relaxed) == 0) {
        return true;
    }
    // Lowered before the buffers are read: a write after this read raises it again.
    if (mWatched) {
        mGainAndPanChanged.store(0, std::memory_order_relaxed);
    }
    const AudioBuffer& gain = gainBuffer<true>();
    const AudioBuffer& pan = panBuffer<true>();
    // A NaN gain is not held: the held shortcut multiplies in the other order, which may pick the other NaN.
    if (!gain.isConstant() || !pan.isConstant() || !(gain.samples()[0] == gain.samples()[0])) {
        mGainAndPanChanged.store(1, std::memory_order_relaxed);
        return false;
    }
    mGainValue = gain.samples()[0];
    mPanValue = pan.samples()[0];
    return true;
}

template <bool Held>
MixerModuleProcessor::GainAndPan MixerModuleProcessor::gainAndPan(bool values) const noexcept {
    if (values) {
        return {&mGainValue, &mPanValue, 0, 0};
    }
    const AudioBuffer& gain = gainBuffer<Held>();
    const AudioBuffer& pan = panBuffer<Held>();
    return {gain.samples(), pan.samples(), gain.frameStride(), pan.frameStride()};
}

bool MixerModuleProcessor::inputConnected(uint32) {
    holdBuffers();
    refresh();
    return false;
}

void MixerModuleProcessor::inputDisconnected(uint32) {
    holdBuffers();
    refresh();
}

ProcessCallback MixerModuleProcessor::getProcessCallback() {
    if (mCrossfadeMode.isConnected()) {
        if (mHoldsInputs) {
            return mWide ? ProcessCallback::bind<&MixerModuleProcessor::processCrossfade<true, true>>(this)
                         : ProcessCallback::bind<&MixerModuleProcessor::processCrossfade<false, true>>(this);
        }
        return mWide ? ProcessCallback::bind<&MixerModuleProcessor::processCrossfade<true, false>>(this)
                     : ProcessCallback::bind<&MixerModuleProcessor::processCrossfade<false, false>>(this);
    }
    if (stereoInput()) {
        if (mHoldsInputs) {
            return mWide ? ProcessCallback::bind<&MixerModuleProcessor::processStereo<true, true>>(this)
                         : ProcessCallback::bind<&MixerModuleProcessor::processStereo<false, true>>(this);
        }
        return mWide ? ProcessCallback::bind<&MixerModuleProcessor::processStereo<true, false>>(this)
                     : ProcessCallback::bind<&MixerModuleProcessor::processStereo<false, false>>(this);
    }
    return ProcessCallback::bind<&MixerModuleProcessor::processMono>(this);
}

float MixerModuleProcessor::crossfadeWeight(int32 mode, float c) noexcept {
    const float s = mode == kCrossfadeB ? 1.0f : -1.0f;
    const float x = 1.0f + s * c;
    return std::min(1.0f, 1.5f * (x * x));
}

bool MixerModuleProcessor::silenceForSilentSignal(const AudioBuffer& signal) {
    // A full signal, the usual block, is answered from the header without the call.
    if (!signal.isConstant() || !signal.isConstantZero()) {
        return false;
    }
    mOutputBuffer->clear();
    return true;
}

void MixerModuleProcessor::processShortcut(const AudioBuffer& signal, const AudioBuffer& gain, int32 frames) {
    if (signal.channels() >= 2) {
        AudiobufferOperations::multiplyWithSilenceCheck(*mOutputBuffer, gain, signal, frames);
        return;
    }
    // A mono signal gives what its widened copy, a full stereo buffer, would: gain × signal on both channels.
    AudioBuffer& output = *mOutputBuffer;
    if (gain.isConstantZero()) {
        output.clear();
        return;
    }
    const float* g = gain.samples();
    const float* in = signal.samples();
    const int32 gainStride = gain.frameStride();
    const int32 signalStride = signal.frameStride();
    float* out = output.samples();
    for (int32 f = 0; f < frames; ++f) {
        const float value = g[f * gainStride] * in[f * signalStride];
        out[2 * f] = value;
        out[2 * f + 1] = value;
    }
    output.setConstant(false);
}

void MixerModuleProcessor::processHeldShortcut(const AudioBuffer& signal, int32 frames) {
    if (signal.channels() < 2) {
        processShortcut(signal, gainBuffer<true>(), frames);
        return;
    }
    // What multiplyWithSilenceCheck gives for a constant gain (the product in the other order, the same for a
    // gain that is not NaN).
    if (mGainValue == 0.0f || signal.isConstantZero()) {
        mOutputBuffer->clear();
        return;
    }
    AudiobufferOperations::multiplyScalar(*mOutputBuffer, signal, mGainValue, static_cast<uint32>(frames));
}

template <bool Wide, bool Held> void MixerModuleProcessor::processCrossfade(ProcessContext& context) {
    const AudioBuffer& signal = *mSignal.buffer();
    if (silenceForSilentSignal(signal)) {
        return;
    }
    const int32 mode = currentMode(mCrossfadeMode);
    const bool values = Held && gainAndPanHeld();
    if (stereoInput() && mode == kCrossfadeAB && (values ? mPanValue == 0.0f : panBuffer<Held>().isConstantZero())) {
        if (values) {
            processHeldShortcut(signal, context.mFrames);
        } else {
            processShortcut(signal, gainBuffer<Held>(), context.mFrames);
        }
        return;
    }
    // A mono signal stands for both channels of the pair.
    panPair(signal, rightChannelOf(signal), mode, context.mCrossfade, context.mFrames, Wide, gainAndPan<Held>(values));
}

template <bool Wide, bool Held> void MixerModuleProcessor::processStereo(ProcessContext& context) {
    const AudioBuffer& signal = *mSignal.buffer();
    if (silenceForSilentSignal(signal)) {
        return;
    }
    const bool values = Held && gainAndPanHeld();
    if (values ? mPanValue == 0.0f : panBuffer<Held>().isConstantZero()) {
        if (values) {
            processHeldShortcut(signal, context.mFrames);
        } else {
            processShortcut(signal, gainBuffer<Held>(), context.mFrames);
        }
        return;
    }
    panPair(signal, rightChannelOf(signal), kCrossfadeAB, nullptr, context.mFrames, Wide, gainAndPan<Held>(values));
}

void MixerModuleProcessor::panPair(const AudioBuffer& signal, int32 rightChannel, int32 mode,
                                   const AudioBuffer* crossfader, int32 frames, bool wide,
                                   const GainAndPan& parameters) {
    const float* gain = parameters.mGain;
    const float* pan = parameters.mPan;
    const int32 signalStride = signal.frameStride();
    const int32 gainStride = parameters.mGainStride;
    const int32 panStride = parameters.mPanStride;
    const int32 crossfaderStride = crossfader != nullptr ? crossfader->frameStride() : 0;
    AudioBuffer& output = *mOutputBuffer;
    float* out = output.samples();
    // A constant pan (the usual case) has the same weights in every frame.
    const float constantLeft = panWeight(1.0f - pan[0]);
    const float constantRight = panWeight(1.0f + pan[0]);
    if (signalStride == rightChannel + 1 && gainStride == 0 && panStride == 0 && crossfaderStride == 0) {
        // The usual block: a full stereo signal, or a full mono one standing for both channels, with gain, pan and
        // crossfader held.
        const float crossfade =
            mode == kCrossfadeAB ? 1.0f : crossfadeWeight(mode, crossfader != nullptr ? crossfader->samples()[0] : 0.0f);
        if (rightChannel == 1) {
            scaleToStereo<false>(signal.samples(), out, constantLeft, constantRight, gain[0], crossfade, frames,
                                 wide);
        } else {
            scaleToStereo<true>(signal.samples(), out, constantLeft, constantRight, gain[0], crossfade, frames, wide);
        }
        output.setConstant(false);
        return;
    }
    for (int32 f = 0; f < frames; ++f) {
        const float p = pan[f * panStride];
        const float g = gain[f * gainStride];
        const float leftWeight = panStride == 0 ? constantLeft : panWeight(1.0f - p);
        const float rightWeight = panStride == 0 ? constantRight : panWeight(1.0f + p);
        float left = signal.samples()[f * signalStride] * leftWeight * g;
        float right = signal.samples()[f * signalStride + rightChannel] * rightWeight * g;
        if (mode != kCrossfadeAB) {
            const float c = crossfader != nullptr ? crossfader->samples()[f * crossfaderStride] : 0.0f;
            const float weight = crossfadeWeight(mode, c);
            left = left * weight;
            right = right * weight;
        }
        out[2 * f] = left;
        out[2 * f + 1] = right;
    }
    output.setConstant(false);
}

void MixerModuleProcessor::processMono(ProcessContext& context) {
    const AudioBuffer& signal = *mSignal.buffer();
    if (silenceForSilentSignal(signal)) {
        return;
    }
    const AudioBuffer& gain = gainBuffer<false>();
    const AudioBuffer& pan = panBuffer<false>();
    const int32 frames = context.mFrames;
    const int32 signalStride = signal.frameStride();
    const int32 gainStride = gain.frameStride();
    const int32 panStride = pan.frameStride();
    AudioBuffer& output = *mOutputBuffer;
    float* out = output.samples();
    for (int32 f = 0; f < frames; ++f) {
        const float p = pan.samples()[f * panStride];
        const float x = signal.samples()[f * signalStride] * gain.samples()[f * gainStride];
        out[2 * f] = x * panWeight(1.0f - p);
        out[2 * f + 1] = x * panWeight(1.0f + p);
    }
    output.setConstant(false);
}

} // namespace engine
