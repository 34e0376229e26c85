/*
 * Doubles the sample rate by sending each input frame through both paths of the half-band filter
 * at once and writing the two results as consecutive output frames. The output's channel count
 * selects the stereo or mono loop, and constant input bypasses the filter in both. The stage
 * states in mFilter run on across blocks, so the result depends on the blocks before.
 */
#include "engine/core/processor/PolyphaseUpsamplingProcessor.h"

#include "engine/core/processor/RateConversionSupport.h"

namespace engine {

PolyphaseUpsamplingProcessor::PolyphaseUpsamplingProcessor(const ProcessorPortLayouts& layouts)
    : HalfratePolyphaseBaseProcessor(layouts, "PolyphaseUpsamplingProcessor", 2) {}

ProcessCallback PolyphaseUpsamplingProcessor::getProcessCallback() {
    // The choice looks at the output alone, so processStereo has to cope with a mono input itself.
    if (mOutput.buffer()->channels() == 2) {
        return ProcessCallback::bind<&PolyphaseUpsamplingProcessor::processStereo>(this);
    }
    return ProcessCallback::bind<&PolyphaseUpsamplingProcessor::processMono>(this);
}

void PolyphaseUpsamplingProcessor::processStereo(ProcessContext& context) {
    const AudioBuffer& in = *mInput.buffer();
    AudioBuffer& out = *mOutput.buffer();
    if (in.isConstant()) {
        copyConstantInput(out, in);
        return;
    }
    // A mono input read as stereo would run past it; such a connection reads channel 0 on both lanes.
    const int32 inputFrames = upsamplerInputFrames(context.mFrames, in, out, mFactor);
    const float* source = in.samples();
    const int32 stride = in.channels();
    const int32 right = in.channels() > 1 ? 1 : 0;
    float* destination = out.samples();
    for (int32 i = 0; i < inputFrames; ++i) {
        const float l = source[i * stride];
        const float r = source[i * stride + right];
        const __m128 y = runHalfbandStages(mFilter, _mm_setr_ps(l, r, l, r));
        // Lanes 0 and 1 are the earlier output frame, 2 and 3 the later: input frame 3 fills
        // floats 12 to 15, which are output frames 6 and 7.
        _mm_storeu_ps(destination + 4 * i, y);
    }
    out.setConstant(false);
}

void PolyphaseUpsamplingProcessor::processMono(ProcessContext& context) {
    const AudioBuffer& in = *mInput.buffer();
    AudioBuffer& out = *mOutput.buffer();
    if (in.isConstant()) {
        copyConstantInput(out, in);
        return;
    }
    const int32 inputFrames = upsamplerInputFrames(context.mFrames, in, out, mFactor);
    const float* source = in.samples();
    float* destination = out.samples();
    for (int32 i = 0; i < inputFrames; ++i) {
        // Lanes 1 and 3 are not used; they carry the same sample.
        const __m128 y = runHalfbandStages(mFilter, _mm_set1_ps(source[i]));
        float lanes[4];
        _mm_storeu_ps(lanes, y);
        // Lane 0 comes from the first path and lane 2 from the second; swapping them would reverse
        // the two frames in time.
        destination[2 * i] = lanes[0];
        destination[2 * i + 1] = lanes[2];
    }
    out.setConstant(false);
}

} // namespace engine
