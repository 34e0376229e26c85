/*
 * Doubles the sample rate by writing every input frame twice, without filtering. The constructor
 * checks that both layouts start with an audio port and sizes the output for the oversampled
 * block. process() passes constant input on as a constant, otherwise repeats frames, and keeps no
 * signal history between blocks.
 */
#include "engine/core/processor/UpsamplingProcessor.h"

#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/processor/RateConversionSupport.h"

namespace engine {

UpsamplingProcessor::UpsamplingProcessor(const ProcessorPortLayouts& layouts)
    : mInput(firstAudioChannels(layouts.mInputs, "UpsamplingProcessor")),
      mOutput(firstAudioChannels(layouts.mOutputs, "UpsamplingProcessor"),
              runningInternalBlockSize() << layouts.mOversamplingShift) {}

ProcessCallback UpsamplingProcessor::getProcessCallback() {
    return ProcessCallback::bind<&UpsamplingProcessor::process>(this);
}

void UpsamplingProcessor::process(ProcessContext& context) {
    const AudioBuffer& in = *mInput.buffer();
    AudioBuffer& out = *mOutput.buffer();
    if (in.isConstant()) {
        copyConstantInput(out, in);
        return;
    }
    const int32 inputFrames = upsamplerInputFrames(context.mFrames, in, out, mFactor);
    const float* source = in.samples();
    float* destination = out.samples();
    // Interleaved pairs have to be repeated as pairs: input frame 3, floats 6 and 7, goes to
    // floats 12 and 13 and again to 14 and 15.
    if (in.channels() == 2 && out.channels() == 2) {
        for (int32 i = 0; i < inputFrames; ++i) {
            destination[4 * i] = destination[4 * i + 2] = source[2 * i];
            destination[4 * i + 1] = destination[4 * i + 3] = source[2 * i + 1];
        }
    } else {
        // Any other channel count is handled sample by sample, as one channel.
        for (int32 i = 0; i < inputFrames; ++i) {
            destination[2 * i] = destination[2 * i + 1] = source[i];
        }
    }
    // Constant buffers are read by their first frame alone, so the flag has to be dropped once
    // varying samples are written.
    out.setConstant(false);
}

} // namespace engine
