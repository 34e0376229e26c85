// The VST 3 adapter's own cost per block: one iteration is one 256-frame stereo block of the kit's pass-through
// plug-in (a gain that follows its one parameter's points), with 16 parameter changes per block at distinct
// offsets, through the adapter's process call; beside it the same block without changes. The time per iteration
// is the per-block figure in ns.

#include "pluginhost/lib/LocalPluginAudioContext.h"
#include "pluginhost/lib/Plugin.h"
#include "pluginhost/lib/PluginHost.h"
#include "pluginhost/lib/PluginHostProxyHandler.h"
#include "pluginhost/lib/vst3/Vst3PluginInstance.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace engine;
using base::core::SmartPtr;
using base::core::String;

constexpr int32 kFrames = 256;

/// A handler whose audio contexts are local ones and which drops everything else.
class LocalHandler : public PluginHostProxyHandler {
public:
    void sendReply(PluginHostRequest&, const SmartPtr<PluginHostReply>&) override {}
    void sendVoidReply(PluginHostRequest&) override {}
    void sendError(PluginHostRequest&, const String&) override {}
    void sendNotifications(const SmartPtr<PluginNotifications>&) override {}
    void shutdown() override {}
    SmartPtr<PluginAudioContext> createAudioContext(PluginInstance& instance, PluginIOState& state) override {
        return SmartPtr<PluginAudioContext>(new LocalPluginAudioContext(instance, state, kFrames));
    }
};

void runBlocks(benchmark::State& state, int32 changes) {
    PluginHost host(false);
    host.setSampleRateAndBlockSize(48000, kFrames);
    LocalHandler handler;
    SmartPtr<PluginInstance> instance = host.createPluginInstance(
        1, 1, String(std::string(TEST_VST3_DIR) + "/KitPassThrough.vst3"), String());
    instance->finishCreation(handler);
    auto& context = static_cast<LocalPluginAudioContext&>(*instance->ioState()->mAudioContext);
    PluginNativeAudioContext& c = *context.nativeContext();
    for (int32 f = 0; f < kFrames; ++f) {
        c.mInputs[0][f] = 0.5f;
        c.mInputs[1][f] = -0.5f;
    }
    context.start();
    for (auto _ : state) {
        for (int32 i = 0; i < changes; ++i) {
            c.mParameterChanges[i] = PluginParameterChange{0.5f + 0.01f * static_cast<float>(i), 0,
                                                           static_cast<std::uint16_t>(i * (kFrames / 16))};
        }
        *c.mParameterChangeCount = changes;
        benchmark::DoNotOptimize(context.process(kFrames, true, true));
        benchmark::DoNotOptimize(c.mOutputs[0][kFrames - 1]);
    }
    context.stop();
    host.destroyPluginInstance(instance.get());
    host.runDeferred();
}

void BM_Vst3PassThroughSixteenChanges(benchmark::State& state) { runBlocks(state, 16); }
void BM_Vst3PassThroughNoChanges(benchmark::State& state) { runBlocks(state, 0); }

BENCHMARK(BM_Vst3PassThroughSixteenChanges);
BENCHMARK(BM_Vst3PassThroughNoChanges);

} // namespace
