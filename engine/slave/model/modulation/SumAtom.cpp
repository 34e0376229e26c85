/*
 * Mixes audio inputs into one output buffer, a block at a time. The constructor looks up output 0
 * as an audio port, and getProcessCallback hands out the block routine only if that port exists
 * and has a buffer, which process then uses unchecked. process starts from constant silence and
 * adds the connected inputs in port order, in one call for equal channel counts and sample by
 * sample otherwise.
 */
#include "engine/slave/model/modulation/SumAtom.h"

#include "engine/core/core/ProcessContext.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"

#include <algorithm>

namespace vnl::core {

SumProcessor::SumProcessor(const engine::ProcessorConstructionRecord& record)
    : common_atoms::LayoutPortsProcessor(record) {
    mOutput = mOutports.empty() ? nullptr : dynamic_cast<engine::AudioOutport*>(mOutports[0].get());
    updateInputState(); // again: the base asked before this class made every input optional
}

engine::ProcessCallback SumProcessor::getProcessCallback() {
    if (mOutput == nullptr || mOutput->buffer() == nullptr) {
        return {};
    }
    return engine::ProcessCallback::bind<&SumProcessor::process>(this);
}

void SumProcessor::process(engine::ProcessContext& context) noexcept {
    engine::AudioBuffer& out = *mOutput->buffer();
    const int32 frames = std::min(context.mFrames, out.maxFrames());
    common_atoms::writeConstant(out, 0.0f);
    const int32 channels = out.channels();
    for (const auto& port : mInports) {
        const auto* input = dynamic_cast<const engine::AudioInport*>(port.get());
        if (input == nullptr || !input->isConnected()) {
            continue;
        }
        const engine::AudioBuffer& in = *input->buffer();
        if (in.channels() == channels) {
            engine::AudiobufferOperations::addInPlace(out, in, static_cast<base::core::uint32>(frames));
            continue;
        }
        // Adding silence changes nothing, and skipping it leaves a constant output constant.
        if (in.isConstantZero()) {
            continue;
        }
        // Mismatched channel counts: per sample, the input's channel c modulo its count.
        if (out.isConstant()) {
            // A constant buffer keeps its one frame in its first samples. They are copied out
            // first because the loop below writes every frame into the same memory.
            float constant[8];
            std::copy(out.samples(), out.samples() + 8, constant);
            out.setConstant(false);
            for (int32 f = 0; f < frames; ++f) {
                for (int32 c = 0; c < channels; ++c) {
                    out.samples()[f * out.frameStride() + c] = constant[c];
                }
            }
        }
        const int32 inChannels = in.channels();
        for (int32 f = 0; f < frames; ++f) {
            for (int32 c = 0; c < channels; ++c) {
                // With 2 input and 4 output channels, c = 0 to 3 reads input channels 0, 1, 0, 1;
                // a mono input gives channel 0 to all.
                const float x = in.isConstant() ? in.samples()[c % inChannels] : in.sample(f, c % inChannels);
                out.samples()[f * out.frameStride() + c] += x;
            }
        }
    }
}

const engine::ProcessorCreatorSingletonBase* SumAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<SumProcessor>::instance();
}

} // namespace vnl::core
