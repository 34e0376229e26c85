/*
 * Halves the sample rate by running pairs of input frames through the half-band filter and writing
 * one output frame per pair. The callback, chosen by the output's channel count, either passes
 * constant input on as a constant or filters the block frame by frame. mFilter carries the stage
 * states and the last odd frame from block to block, so blocks have to arrive in stream order.
 */
#include "engine/core/processor/PolyphaseDownsamplingProcessor.h"

#include "engine/core/processor/RateConversionSupport.h"

namespace engine {

PolyphaseDownsamplingProcessor::PolyphaseDownsamplingProcessor(const ProcessorPortLayouts& layouts)
    : HalfratePolyphaseBaseProcessor(layouts, "PolyphaseDownsamplingProcessor", 4) {}

ProcessCallback PolyphaseDownsamplingProcessor::getProcessCallback() {
    if (mOutput.buffer()->channels() == 2) {
        return ProcessCallback::bind<&PolyphaseDownsamplingProcessor::processStereo>(this);
    }
    return ProcessCallback::bind<&PolyphaseDownsamplingProcessor::processMono>(this);
}

void PolyphaseDownsamplingProcessor::processStereo(ProcessContext& context) {
    const AudioBuffer& in = *mInput.buffer();
    AudioBuffer& out = *mOutput.buffer();
    // This path leaves mFilter alone: the stage states and mPreviousInput stay as the last
    // filtered block left them.
    if (in.isConstant()) {
        copyConstantInput(out, in);
        return;
    }
    // With mFactor at 2, 64 input frames give 32 steps, the last reading frames 62 and 63; an odd
    // count leaves its final frame unread.
    const int32 outputFrames = downsamplerOutputFrames(context.mFrames, in, out, mFactor);
    const float* source = in.samples();
    const int32 stride = in.channels();
    const int32 right = in.channels() > 1 ? 1 : 0;
    float* destination = out.samples();
    const __m128 half = _mm_set1_ps(0.5f);
    for (int32 i = 0; i < outputFrames; ++i) {
        const float* even = source + 2 * i * stride;
        const float* odd = even + stride;
        // Lanes 2 and 3 hold frame 2i − 1, the odd frame of the previous step.
        const __m128 lanes = _mm_shuffle_ps(_mm_setr_ps(even[0], even[right], 0.0f, 0.0f), mFilter.mPreviousInput,
                                            _MM_SHUFFLE(1, 0, 1, 0));
        mFilter.mPreviousInput = _mm_setr_ps(odd[0], odd[right], 0.0f, 0.0f);
        const __m128 y = runHalfbandStages(mFilter, lanes);
        // Lanes 2 and 3 are brought down onto 0 and 1, so each channel becomes the mean of its two
        // paths.
        const __m128 sum = _mm_mul_ps(_mm_add_ps(y, _mm_movehl_ps(y, y)), half);
        _mm_storel_pi(reinterpret_cast<__m64*>(destination + 2 * i), sum);
    }
    out.setConstant(false);
}

void PolyphaseDownsamplingProcessor::processMono(ProcessContext& context) {
    const AudioBuffer& in = *mInput.buffer();
    AudioBuffer& out = *mOutput.buffer();
    if (in.isConstant()) {
        copyConstantInput(out, in);
        return;
    }
    const int32 outputFrames = downsamplerOutputFrames(context.mFrames, in, out, mFactor);
    const float* source = in.samples();
    float* destination = out.samples();
    for (int32 i = 0; i < outputFrames; ++i) {
        const float even = source[2 * i];
        // For i = 3 the first path gets source[6] and the second source[5], so mPreviousInput may
        // be overwritten only after this line.
        const __m128 lanes = _mm_shuffle_ps(_mm_set1_ps(even), mFilter.mPreviousInput, _MM_SHUFFLE(1, 0, 1, 0));
        mFilter.mPreviousInput = _mm_set1_ps(source[2 * i + 1]);
        float y[4];
        _mm_storeu_ps(y, runHalfbandStages(mFilter, lanes));
        destination[i] = (y[0] + y[2]) * 0.5f;
    }
    out.setConstant(false);
}

} // namespace engine
