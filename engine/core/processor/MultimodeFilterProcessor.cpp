/*
 * Runs a clipped input through four equal one-pole stages and mixes the stages by weights that may
 * change on each frame. The channel count is resolved once, when the callback is bound, so
 * process() has no switch. Each block gets its coefficients first, then works on a local copy of
 * the ladder state and stores it back at the end.
 */
#include "engine/core/processor/MultimodeFilterProcessor.h"

namespace engine {

MultimodeFilterProcessor::MultimodeFilterProcessor(const ProcessorPortLayouts& layouts)
    : LadderFilterProcessor(layouts, "MultimodeFilterProcessor") {}

Inport* MultimodeFilterProcessor::inport(uint32 index) {
    if (index < 3) {
        return ladderInport(index);
    }
    // The weights follow the three ladder ports, so index 5 is mWeights[2]; from 8 on there is no
    // port.
    return index < 8 ? &mWeights[index - 3] : nullptr;
}

ProcessCallback MultimodeFilterProcessor::getProcessCallback() {
    switch (mChannels) {
    case 2:
        return ProcessCallback::bind<&MultimodeFilterProcessor::process<2>>(this);
    case 4:
        return ProcessCallback::bind<&MultimodeFilterProcessor::process<4>>(this);
    case 8:
        return ProcessCallback::bind<&MultimodeFilterProcessor::process<8>>(this);
    default:
        return ProcessCallback::bind<&MultimodeFilterProcessor::process<1>>(this);
    }
}

template <int32 Channels> void MultimodeFilterProcessor::process(ProcessContext& context) {
    const int32 frames = computeBlockCoefficients(context, *mCutoff.buffer(), *mResonance.buffer());
    const AudioBuffer& input = *mSignal.buffer();
    const AudioBuffer& g = *mG;
    const AudioBuffer& k = *mK;
    const AudioBuffer& v = *mCompensation;
    const AudioBuffer* w[kWeights];
    for (int32 i = 0; i < kWeights; ++i) {
        w[i] = mWeights[i].buffer();
    }
    AudioBuffer& output = *mOutput.buffer();
    float* out = output.samples();
    BlockState<Channels> state = loadState<Channels>();
    auto& [s1, s2, s3, y, yPrev] = state;
    for (int32 f = 0; f < frames; ++f) {
        const float gf = g.sample(f, 0);
        const float kf = k.sample(f, 0);
        const float vf = v.sample(f, 0);
        const float w0 = w[0]->sample(f, 0);
        const float w1 = w[1]->sample(f, 0);
        const float w2 = w[2]->sample(f, 0);
        const float w3 = w[3]->sample(f, 0);
        const float w4 = w[4]->sample(f, 0);
        for (int32 c = 0; c < Channels; ++c) {
            const float x = input.sample(f, c);
            // Here the feedback sum itself is clipped, before the first pole, so the w0 tap is
            // already limited to ±11.5.
            float p = clampToRange(x * vf - kf * (y[c] + yPrev[c]), -12.0f, 12.0f);
            p = p - p * p * p * 0.00028935185f; // p³ / 3456
            s1[c] = gf * (p - s1[c]) + s1[c];
            s2[c] = gf * (s1[c] - s2[c]) + s2[c];
            s3[c] = gf * (s2[c] - s3[c]) + s3[c];
            const float y4 = y[c] + (s3[c] - y[c]) * gf;
            // With weights 1, -4, 6, -4, 1 the mix is a four-pole high-pass: on a steady input all
            // taps settle to one value and the weights sum to 0. The mix takes y4, as y still
            // holds the previous output.
            out[f * Channels + c] = w0 * p + w1 * s1[c] + w2 * s2[c] + w3 * s3[c] + w4 * y4;
            yPrev[c] = y[c];
            y[c] = y4;
        }
    }
    storeState(state);
    output.setConstant(false);
}

} // namespace engine
