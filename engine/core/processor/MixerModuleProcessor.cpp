#include "engine/core/processor/MixerModuleProcessor.h"

#include "engine/core/include/engine/event/Event.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/processor/ProcessorPortSupport.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

namespace engine {

namespace {

constexpr const char* kName = "MixerModuleProcessor";

/// `out` = `in` × (left, right) × `gain` × `crossfade` for interleaved stereo frames; the products in the order of
/// the general loop (pan weight, gain, then crossfade weight), so both agree to the bit. A crossfade weight of 1
/// (mode "AB") changes no product.
void scaleStereo(const float* in, float* out, float left, float right, float gain, float crossfade,
                 int32 frames) noexcept {
    const __m128 weights = _mm_setr_ps(left, right, left, right);
    const __m128 gains = _mm_set1_ps(gain);
    const __m128 crossfades = _mm_set1_ps(crossfade);
    int32 f = 0;
    if (crossfade == 1.0f) {
        // Eight frames a turn in four independent groups. A product by 1 changes nothing: the products before it
        // have made a NaN quiet and, where denormals flush, a denormal zero.
        for (; f + 8 <= frames; f += 8) {
            const __m128 a = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(in + 2 * f), weights), gains);
            const __m128 b = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(in + 2 * f + 4), weights), gains);
            const __m128 c = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(in + 2 * f + 8), weights), gains);
            const __m128 d = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(in + 2 * f + 12), weights), gains);
            _mm_storeu_ps(out + 2 * f, a);
            _mm_storeu_ps(out + 2 * f + 4, b);
            _mm_storeu_ps(out + 2 * f + 8, c);
            _mm_storeu_ps(out + 2 * f + 12, d);
        }
    }
    for (; f + 2 <= frames; f += 2)
        _mm_storeu_ps(out + 2 * f,
                      _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(in + 2 * f), weights), gains), crossfades));
    for (; f < frames; ++f) {
        out[2 * f] = in[2 * f] * left * gain * crossfade;
        out[2 * f + 1] = in[2 * f + 1] * right * gain * crossfade;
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
    : mSignal(audioChannelCount(layouts.mInputs, 0, kName)), mGain(1), mPan(1),
      mOutput(stereoChannelCount(layouts.mOutputs, 0, kName), runningInternalBlockSize() << layouts.mOversamplingShift),
      mStereoInput(mSignal.channels() == 2) {}

bool MixerModuleProcessor::inputConnected(uint32) {
    refresh();
    return false;
}

void MixerModuleProcessor::inputDisconnected(uint32) {
    refresh();
}

ProcessCallback MixerModuleProcessor::getProcessCallback() {
    if (mCrossfadeMode.isConnected()) {
        return ProcessCallback::bind<&MixerModuleProcessor::processCrossfade>(this);
    }
    if (mStereoInput) {
        return ProcessCallback::bind<&MixerModuleProcessor::processStereo>(this);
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
    mOutput.buffer()->clear();
    return true;
}

void MixerModuleProcessor::processShortcut(const AudioBuffer& signal, const AudioBuffer& gain, int32 frames) {
    AudiobufferOperations::multiplyWithSilenceCheck(*mOutput.buffer(), gain, signal, frames);
}

void MixerModuleProcessor::processCrossfade(ProcessContext& context) {
    const AudioBuffer& signal = *mSignal.buffer();
    if (silenceForSilentSignal(signal)) {
        return;
    }
    const int32 mode = currentMode(mCrossfadeMode);
    if (mStereoInput && mode == kCrossfadeAB && mPan.buffer()->isConstantZero()) {
        processShortcut(signal, *mGain.buffer(), context.mFrames);
        return;
    }
    // A mono signal stands for both channels of the pair.
    panPair(signal, mStereoInput ? 1 : 0, mode, context.mCrossfade, context.mFrames);
}

void MixerModuleProcessor::processStereo(ProcessContext& context) {
    const AudioBuffer& signal = *mSignal.buffer();
    if (silenceForSilentSignal(signal)) {
        return;
    }
    if (mPan.buffer()->isConstantZero()) {
        processShortcut(signal, *mGain.buffer(), context.mFrames);
        return;
    }
    panPair(signal, 1, kCrossfadeAB, nullptr, context.mFrames);
}

void MixerModuleProcessor::panPair(const AudioBuffer& signal, int32 rightChannel, int32 mode,
                                   const AudioBuffer* crossfader, int32 frames) {
    const AudioBuffer& gain = *mGain.buffer();
    const AudioBuffer& pan = *mPan.buffer();
    const int32 signalStride = signal.frameStride();
    const int32 gainStride = gain.frameStride();
    const int32 panStride = pan.frameStride();
    const int32 crossfaderStride = crossfader != nullptr ? crossfader->frameStride() : 0;
    AudioBuffer& output = *mOutput.buffer();
    float* out = output.samples();
    // A constant pan (the usual case) has the same weights in every frame.
    const float constantLeft = panWeight(1.0f - pan.samples()[0]);
    const float constantRight = panWeight(1.0f + pan.samples()[0]);
    if (signalStride == 2 && rightChannel == 1 && gainStride == 0 && panStride == 0 && crossfaderStride == 0) {
        // The usual block: a stereo signal, gain, pan and crossfader held.
        const float crossfade =
            mode == kCrossfadeAB ? 1.0f : crossfadeWeight(mode, crossfader != nullptr ? crossfader->samples()[0] : 0.0f);
        scaleStereo(signal.samples(), out, constantLeft, constantRight, gain.samples()[0], crossfade, frames);
        output.setConstant(false);
        return;
    }
    for (int32 f = 0; f < frames; ++f) {
        const float p = pan.samples()[f * panStride];
        const float g = gain.samples()[f * gainStride];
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
    const AudioBuffer& gain = *mGain.buffer();
    const AudioBuffer& pan = *mPan.buffer();
    const int32 frames = context.mFrames;
    const int32 signalStride = signal.frameStride();
    const int32 gainStride = gain.frameStride();
    const int32 panStride = pan.frameStride();
    AudioBuffer& output = *mOutput.buffer();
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
