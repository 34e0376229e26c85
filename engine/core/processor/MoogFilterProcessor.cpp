/*
 * Filters a block with a four-pole ladder whose feedback is taken from the last two outputs.
 * process() first gets the block's coefficients and frame count, then picks the loop compiled for
 * the channel count, which applies one mono coefficient set per frame to all channels. The ladder
 * state is loaded before the loop and stored after it, so the next block carries on from it.
 */
#include "engine/core/processor/MoogFilterProcessor.h"

namespace engine {

MoogFilterProcessor::MoogFilterProcessor(const ProcessorPortLayouts& layouts)
    : LadderFilterProcessor(layouts, "MoogFilterProcessor") {}

ProcessCallback MoogFilterProcessor::getProcessCallback() {
    return ProcessCallback::bind<&MoogFilterProcessor::process>(this);
}

void MoogFilterProcessor::process(ProcessContext& context) {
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

template <int32 Channels> void MoogFilterProcessor::run(int32 frames) {
    const AudioBuffer& input = *mSignal.buffer();
    const AudioBuffer& g = *mG;
    const AudioBuffer& k = *mK;
    const AudioBuffer& v = *mCompensation;
    AudioBuffer& output = *mOutput.buffer();
    float* out = output.samples();
    BlockState<Channels> state = loadState<Channels>();
    auto& [s1, s2, s3, y, yPrev] = state;
    for (int32 f = 0; f < frames; ++f) {
        const float gf = g.sample(f, 0);
        const float kf = k.sample(f, 0);
        const float vf = v.sample(f, 0);
        for (int32 c = 0; c < Channels; ++c) {
            const float x = input.sample(f, c);
            // The limit must come before the cubic, which rises only up to about ±33.9 and then
            // turns back; at 12 it takes off 1728 / 3456 = 0.5.
            const float u = clampToRange(gf * (x * vf - kf * (y[c] + yPrev[c]) - s1[c]) + s1[c], -12.0f, 12.0f);
            s1[c] = u - u * u * u * 0.00028935185f; // u³ / 3456
            s2[c] = gf * (s1[c] - s2[c]) + s2[c];
            s3[c] = gf * (s2[c] - s3[c]) + s3[c];
            // Shifted before y is overwritten: the feedback needs both outputs.
            yPrev[c] = y[c];
            y[c] = gf * (s3[c] - y[c]) + y[c];
            out[f * Channels + c] = y[c];
        }
    }
    storeState(state);
    output.setConstant(false);
}

} // namespace engine
