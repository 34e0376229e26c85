/*
 * Each block goes one of two ways: an input marked constant is handed to a helper, any other is
 * thinned out by a copy loop between the port buffers. No phase is kept between blocks, so each
 * block starts again at its own frame 0.
 */
#include "engine/core/processor/DownsamplingProcessor.h"

#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/processor/RateConversionSupport.h"

namespace engine {

DownsamplingProcessor::DownsamplingProcessor(const ProcessorPortLayouts& layouts)
    : mInput(firstAudioChannels(layouts.mInputs, "DownsamplingProcessor")),
      mOutput(firstAudioChannels(layouts.mOutputs, "DownsamplingProcessor"),
              runningInternalBlockSize() << layouts.mOversamplingShift) {}

ProcessCallback DownsamplingProcessor::getProcessCallback() {
    return ProcessCallback::bind<&DownsamplingProcessor::process>(this);
}

int32 DownsamplingProcessor::outputFrames(int32 inputFrames) const {
    // An odd count keeps its last frame: 5 input frames give (5 + 1) / 2 = 3, namely frames 0, 2
    // and 4.
    return (inputFrames + 1) / 2;
}

void DownsamplingProcessor::process(ProcessContext& context) {
    const AudioBuffer& in = *mInput.buffer();
    AudioBuffer& out = *mOutput.buffer();
    if (in.isConstant()) {
        copyConstantInput(out, in);
        return;
    }
    const int32 outputFrames = downsamplerOutputFrames(context.mFrames, in, out, mFactor);
    const float* source = in.samples();
    float* destination = out.samples();
    if (in.channels() == 2 && out.channels() == 2) {
        for (int32 i = 0; i < outputFrames; ++i) {
            // Stereo samples are interleaved, so output frame 3 fills samples 6 and 7 from 12 and
            // 13, input frame 6.
            destination[2 * i] = source[4 * i];
            destination[2 * i + 1] = source[4 * i + 1];
        }
    } else {
        for (int32 i = 0; i < outputFrames; ++i) {
            destination[i] = source[2 * i];
        }
    }
    // The loops wrote individual samples, so a constant mark from an earlier block must not
    // remain.
    out.setConstant(false);
}

} // namespace engine
