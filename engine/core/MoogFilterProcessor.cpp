/*
 * Runs a ladder filter of four one-pole stages in series, with feedback from the last stage to the
 * first. For each block the base class turns the cutoff and resonance inputs into coefficient
 * buffers, then a loop specialised for the channel count filters the signal. The filter state is
 * kept in mFilterState between blocks, so blocks must be processed in order.
 */
#include "engine/core/MoogFilterProcessor.h"

#include "engine/core/InternalBlockSize.h"
#include "engine/core/ProcessorPortSupport.h"

#include <stdexcept>
#include <string>

namespace engine {

namespace {

constexpr const char* kName = "MoogFilterProcessor";

/// The output channel count, which must be the signal's.
int32 checkedChannels(const ProcessorPortLayouts& layouts) {
    const int32 channels = audioChannelCount(layouts.mInputs, 0, kName);
    // The sample loop uses one channel index for both input and output, so the counts have to
    // agree.
    if (audioChannelCount(layouts.mOutputs, 0, kName) != channels) {
        throw std::invalid_argument(std::string(kName) + ": input and output channel counts differ");
    }
    return channels;
}

} // namespace

// The output holds one internal block at the oversampled rate: a block of 64 frames with a shift
// of 1 needs 128.
MoogFilterProcessor::MoogFilterProcessor(const ProcessorPortLayouts& layouts)
    : LadderFilterProcessor(layouts), mSignal(mChannels), mCutoff(1), mResonance(1),
      mOutput(checkedChannels(layouts), runningInternalBlockSize() << layouts.mOversamplingShift) {}

Inport* MoogFilterProcessor::inport(uint32 index) {
    Inport* ports[] = {&mSignal, &mCutoff, &mResonance};
    return index < 3 ? ports[index] : nullptr;
}

Outport* MoogFilterProcessor::getOutport(uint32 index) {
    return index == 0 ? &mOutput : nullptr;
}

ProcessCallback MoogFilterProcessor::getProcessCallback() {
    return ProcessCallback::bind<&MoogFilterProcessor::process>(this);
}

void MoogFilterProcessor::process(ProcessContext& context) {
    // This must come before run(), which reads the coefficient buffers and trusts the returned
    // frame count as its loop bound.
    const int32 frames = computeBlockCoefficients(context, *mCutoff.buffer(), *mResonance.buffer());
    switch (mChannels) {
    case 1:
        return run<1>(frames);
    case 2:
        return run<2>(frames);
    case 4:
        return run<4>(frames);
    case 8:
        return run<8>(frames);
    default:
        return;
    }
}

// The channel count is a template parameter so that the inner loop and the local state arrays have
// a fixed size.
template <int32 Channels> void MoogFilterProcessor::run(int32 frames) {
    const AudioBuffer& input = *mSignal.buffer();
    const AudioBuffer& g = *mG;
    const AudioBuffer& k = *mK;
    const AudioBuffer& v = *mCompensation;
    AudioBuffer& output = *mOutput.buffer();
    float* out = output.samples();
    float s1[Channels], s2[Channels], s3[Channels], y[Channels], yPrev[Channels];
    for (int32 c = 0; c < Channels; ++c) {
        s1[c] = mFilterState[kS1][c];
        s2[c] = mFilterState[kS2][c];
        s3[c] = mFilterState[kS3][c];
        y[c] = mFilterState[kY][c];
        yPrev[c] = mFilterState[kYPrev][c];
    }
    for (int32 f = 0; f < frames; ++f) {
        // Coefficients have one channel, shared by all signal channels; sample() also reads them
        // correctly when they are constant over the block.
        const float gf = g.sample(f, 0);
        const float kf = k.sample(f, 0);
        const float vf = v.sample(f, 0);
        for (int32 c = 0; c < Channels; ++c) {
            const float x = input.sample(f, c);
            // First stage: s1 moves toward the scaled input minus feedback by the fraction gf. The
            // feedback uses the sum of the last two outputs. The clamp bounds the cubic below,
            // which at u = 12 gives 12 - 1728 / 3456 = 11.5 and is still rising there.
            const float u = clampToRange(gf * (x * vf - kf * (y[c] + yPrev[c]) - s1[c]) + s1[c], -12.0f, 12.0f);
            s1[c] = u - u * u * u * 0.00028935185f; // u³ / 3456
            // Each stage takes the value its predecessor has just computed for this frame, so the
            // order of these lines matters.
            s2[c] = gf * (s1[c] - s2[c]) + s2[c];
            s3[c] = gf * (s2[c] - s3[c]) + s3[c];
            // Must be saved before y is overwritten, as the next frame's feedback needs both.
            yPrev[c] = y[c];
            y[c] = gf * (s3[c] - y[c]) + y[c];
            out[f * Channels + c] = y[c];
        }
    }
    // Without storing the state back, the next block would restart from old values and jump at the
    // boundary.
    for (int32 c = 0; c < Channels; ++c) {
        mFilterState[kS1][c] = s1[c];
        mFilterState[kS2][c] = s2[c];
        mFilterState[kS3][c] = s3[c];
        mFilterState[kY][c] = y[c];
        mFilterState[kYPrev][c] = yPrev[c];
    }
    // Every frame was written separately through the raw pointer, so the stride must leave the
    // constant form or readers would see only the first frame.
    output.setConstant(false);
}

} // namespace engine
