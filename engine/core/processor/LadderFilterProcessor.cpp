/*
 * Prepares what the ladder filters share: checked ports, coefficient buffers and the per-frame
 * coefficients themselves. The coefficients are built by whole-buffer passes that overwrite their
 * own results, so the order of the passes matters. A subclass gets them through
 * computeBlockCoefficients, which limits the block to the buffers' capacity and returns the frame
 * count that is valid.
 */
#include "engine/core/processor/LadderFilterProcessor.h"

#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/processor/ProcessorPortSupport.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace engine {

namespace {

constexpr const char* kName = "LadderFilterProcessor";

/// The frames of an internal block at the layouts' oversampling.
int32 blockFrames(const ProcessorPortLayouts& layouts) {
    return runningInternalBlockSize() << layouts.mOversamplingShift;
}

OwnedAudioBuffer monoBuffer(int32 frames) {
    return OwnedAudioBuffer(AudioBuffer::create(frames, 1));
}

/// The output channel count, which must be `channels`, the signal's.
int32 checkedOutputChannels(const ProcessorPortLayouts& layouts, int32 channels, const char* processor) {
    if (audioChannelCount(layouts.mOutputs, 0, processor) != channels) {
        throw std::invalid_argument(std::string(processor) + ": input and output channel counts differ");
    }
    return channels;
}

} // namespace

// mChannels is declared first, so the signal port and the output check can already use it.
LadderFilterProcessor::LadderFilterProcessor(const ProcessorPortLayouts& layouts, const char* processor)
    : mChannels(audioChannelCount(layouts.mInputs, 0, kName)), mG(monoBuffer(blockFrames(layouts))),
      mK(monoBuffer(blockFrames(layouts))), mCompensation(monoBuffer(blockFrames(layouts))), mSignal(mChannels),
      mCutoff(1), mResonance(1), mOutput(checkedOutputChannels(layouts, mChannels, processor), blockFrames(layouts)) {}

Inport* LadderFilterProcessor::ladderInport(uint32 index) noexcept {
    Inport* ports[] = {&mSignal, &mCutoff, &mResonance};
    return index < 3 ? ports[index] : nullptr;
}

void LadderFilterProcessor::computeCoefficients(const ProcessContext& context, AudioBuffer& g, AudioBuffer& k,
                                                AudioBuffer& compensation, const AudioBuffer& cutoff,
                                                const AudioBuffer& resonance) noexcept {
    namespace ops = AudiobufferOperations;
    // A negative count must become 0 before the cast, or it would turn into a huge unsigned one.
    const uint32 n = static_cast<uint32>(std::max(context.mFrames, 0));
    ops::multiplyScalar(g, cutoff, 0.0577622652f, n); // ln 2 / 12: semitones to a natural-log ratio
    ops::minScalarInPlace(g, 9.24196243f, n);         // at most 160 semitones
    ops::addScalarInPlace(g, 2.10117841f, n);         // ln 8.1757989 Hz, the frequency of pitch 0
    ops::expInPlace(g, 1, n);                         // the cutoff in Hz
    ops::multiplyScalarInPlace(g, static_cast<float>(-6.283185307179586 * context.mInverseSampleRate), n);
    // The lower bound is reached at 0.187 of the sample rate, 8976 Hz at 48000 Hz; higher cutoffs
    // all give the same g.
    ops::clampInPlace(g, -1.17495573f, 0.0f, n);
    ops::expInPlace(g, 1, n);
    ops::oneMinusInPlace(g, n); // the one-pole coefficient, 0 to 0.6912
    // The compensation buffer is scratch space for the limit on k until the last three passes fill
    // it with its real value.
    ops::pow(compensation, g, 4, n);
    ops::reciprocalInPlace(compensation, n);
    ops::multiplyScalarInPlace(compensation, 0.5f, n); // 0.5 / g⁴
    ops::multiplyScalar(k, resonance, 2.15f, n);
    ops::clampInPlace(k, 0.0f, 2.15f, n);
    ops::minInPlace(k, compensation, n);
    // With k at most 2.15 the difference is at least 0.85, so the reciprocal stays finite.
    ops::subtractFromScalar(compensation, k, 3.0f, n);
    ops::reciprocalInPlace(compensation, n);
    ops::multiplyScalarInPlace(compensation, 3.0f, n); // 3 / (3 - k)
}

int32 LadderFilterProcessor::computeBlockCoefficients(const ProcessContext& context, const AudioBuffer& cutoff,
                                                      const AudioBuffer& resonance) noexcept {
    // The three buffers are made with the same size, so mG's capacity stands for all of them.
    const int32 frames = std::clamp(context.mFrames, 0, mG->maxFrames());
    if (frames == context.mFrames) {
        computeCoefficients(context, *mG, *mK, *mCompensation, cutoff, resonance);
    } else {
        // The passes take their length from the context, so a shortened copy is what keeps them
        // inside the buffers.
        ProcessContext limited = context;
        limited.setFrames(frames);
        computeCoefficients(limited, *mG, *mK, *mCompensation, cutoff, resonance);
    }
    return frames;
}

} // namespace engine
