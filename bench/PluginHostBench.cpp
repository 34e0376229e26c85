// In-process plug-in call overhead per block: the no-op test plug-in processed through its audio context, beside a
// plain virtual call in the same binary as the anchor.

#include "pluginhost/lib/LocalPluginAudioContext.h"
#include "pluginhost/lib/LocalPluginHostProxy.h"
#include "pluginhost/lib/PluginHost.h"
#include "testing/plugin-format/TestPluginFormat.h"

#include <benchmark/benchmark.h>

#include <climits>
#include <string>
#include <unistd.h>

namespace {

using namespace engine;

/// The test plug-ins sit beside the bench folder in the build tree.
std::string noopPluginPath() {
    char self[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir(self, length > 0 ? static_cast<std::size_t>(length) : 0);
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/../testing/plugin-format/NoopPlugin.so";
}

class Block {
public:
    virtual ~Block() = default;
    virtual int process(int frames) = 0;
};

class NoopBlock : public Block {
public:
    int process(int frames) override { return frames > 0 ? 1 : 0; }
};

void BM_PlainVirtualCall(benchmark::State& state) {
    NoopBlock noop;
    Block* block = &noop;
    benchmark::DoNotOptimize(block);
    for (auto _ : state) {
        benchmark::DoNotOptimize(block->process(256));
    }
}
BENCHMARK(BM_PlainVirtualCall);

void BM_NoopPluginBlock(benchmark::State& state) {
    PluginFormatTable formats;
    formats.add(TestPluginApi::instance());
    PluginHost host(false, formats);
    host.setSampleRateAndBlockSize(48000, 256);
    const base::core::SmartPtr<PluginHostProxy> proxy(new LocalPluginHostProxy(host));
    base::core::SmartPtr<PluginInstance> instance = host.createPluginInstance(
        1, TestPluginApi::kFormatNumber, base::core::String(noopPluginPath()), base::core::String());
    instance->finishCreation(*host.requestHandler());
    auto* context = static_cast<LocalPluginAudioContext*>(instance->ioState()->mAudioContext.get());
    context->start();
    for (auto _ : state) {
        benchmark::DoNotOptimize(context->process(256, true, true));
    }
    context->stop();
    host.destroyPluginInstance(instance.get());
    host.runDeferred();
}
BENCHMARK(BM_NoopPluginBlock);

} // namespace
