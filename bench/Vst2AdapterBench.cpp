// Per-block overhead of the VST 2 adapter around a pass-through effect: a block through the instance's audio
// context (time information, channel pointers, tail query), beside the same effect's processReplacing called
// directly.

#include "pluginhost/lib/LocalPluginAudioContext.h"
#include "pluginhost/lib/LocalPluginHostProxy.h"
#include "pluginhost/lib/PluginHost.h"
#include "pluginhost/lib/vst2/Vst2Plugin.h"
#include "pluginhost/lib/vst2/Vst2PluginApi.h"
#include "pluginhost/lib/vst2/Vst2PluginInstance.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using namespace engine;

// Sets the host's block size, the length of the direct call's channels and the count given to both
// process calls, so the two rows stay comparable.
constexpr int kFrames = 256;

/// A stereo effect that copies its inputs to its outputs.
struct PassThrough {
    vst2::Effect mEffect{};
    PassThrough() {
        mEffect.mMagic = vst2::kEffectMagic;
        // Answers 1 to the tail query, which in VST 2 means no tail, and 0 to every other opcode.
        mEffect.mDispatcher = [](vst2::Effect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*,
                                 float) -> std::intptr_t { return opcode == vst2::kGetTailSize ? 1 : 0; };
        // Copies exactly two channels, so the channel counts set below must stay at 2.
        mEffect.mProcessReplacing = [](vst2::Effect*, float** in, float** out, std::int32_t frames) {
            for (int c = 0; c < 2; ++c) {
                std::memcpy(out[c], in[c], sizeof(float) * static_cast<std::size_t>(frames));
            }
        };
        mEffect.mInputCount = 2;
        mEffect.mOutputCount = 2;
        mEffect.mFlags = vst2::kFlagCanReplace;
    }
};

// Static storage keeps the effect alive for both benchmarks and for whatever holds the pointer
// that entry returns.
PassThrough gEffect;

// Ignores the host callback and returns the same effect on each call, so instances made through it
// would share one object.
vst2::Effect* entry(vst2::HostCallback) {
    return &gEffect.mEffect;
}

void BM_DirectProcessReplacing(benchmark::State& state) {
    // One allocation holds four channels: inputs start at samples 0 and 256, outputs at 512 and
    // 768, so memcpy never sees overlapping ranges.
    std::vector<float> samples(4 * kFrames, 0.25f);
    float* inputs[2] = {samples.data(), samples.data() + kFrames};
    float* outputs[2] = {samples.data() + 2 * kFrames, samples.data() + 3 * kFrames};
    vst2::Effect* effect = &gEffect.mEffect;
    // Hides the pointer's origin from the optimiser, which could otherwise inline the copy and
    // drop the indirect call being measured.
    benchmark::DoNotOptimize(effect);
    for (auto _ : state) {
        effect->mProcessReplacing(effect, inputs, outputs, kFrames);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DirectProcessReplacing);

void BM_AdapterBlock(benchmark::State& state) {
    PluginHost host(false);
    host.setSampleRateAndBlockSize(48000, kFrames);
    const base::core::SmartPtr<PluginHostProxy> proxy(new LocalPluginHostProxy(host));
    base::core::SmartPtr<Vst2Plugin> plugin(
        new Vst2Plugin(Vst2PluginApi::instance(), host, base::core::String("PassThrough.so"), &entry));
    base::core::SmartPtr<PluginInstance> instance = plugin->createInstance(1, base::core::String());
    instance->open();
    host.registerInstance(instance);
    instance->finishCreation(*host.requestHandler());
    // Read after finishCreation has been given the request handler. The cast is unchecked, so the
    // context must really be a LocalPluginAudioContext.
    auto* context = static_cast<LocalPluginAudioContext*>(instance->ioState()->mAudioContext.get());
    context->start();
    for (auto _ : state) {
        benchmark::DoNotOptimize(context->process(kFrames, true, true));
    }
    // Stops the context before its instance is destroyed; like the setup, this runs outside the
    // timed loop.
    context->stop();
    host.destroyPluginInstance(instance.get());
    host.runDeferred();
}
BENCHMARK(BM_AdapterBlock);

} // namespace
