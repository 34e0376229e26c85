// Transport block processing: the transport node's four per-block steps for one internal block while playing,
// stopped, and playing through a loop region with punch in. One iteration is one block of 128 or 1,024 frames at
// 48 kHz (128 frames: 2,667 us of budget).

#include "engine/slave/model/transport/TransportNode.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace vnl::core;
using namespace vnl::core::test;

void transportBlocks(benchmark::State& state, bool playing, bool loop) {
    const auto frames = static_cast<base::core::int32>(state.range(0));
    Lifetimes lifetimes;
    TestWorld world;
    world.mContext.setFrames(frames);
    SmartPtr<TestComponent> owner(new TestComponent(&lifetimes));
    TransportInitialValues values;
    values.mPunchIn = loop;
    auto node = std::make_unique<TransportNode>(owner.get(), 48000.0, values);
    node->setHostTempo(127.0);
    TransportLoopRegion region{0, engine::kOneBeat * 4, true};
    if (loop)
        node->setLoopRegion(&region);
    engine::ProcessContext document;
    if (playing)
        node->onDeviceStart();
    for (auto _ : state) {
        node->prepareBlock(world.mContext, 0);
        node->processBlock(world.mContext, document, 0);
        node->refreshTimeSignatureAndGrid(document);
        node->finishBlock(document);
        benchmark::DoNotOptimize(document.mBlockSpan);
    }
    world.tick();
    state.SetItemsProcessed(state.iterations());
}

void BM_TransportPlaying(benchmark::State& state) {
    transportBlocks(state, true, false);
}
void BM_TransportStopped(benchmark::State& state) {
    transportBlocks(state, false, false);
}
void BM_TransportLoopAndPunch(benchmark::State& state) {
    transportBlocks(state, true, true);
}

BENCHMARK(BM_TransportPlaying)->Arg(128)->Arg(1024);
BENCHMARK(BM_TransportStopped)->Arg(128)->Arg(1024);
BENCHMARK(BM_TransportLoopAndPunch)->Arg(128)->Arg(1024);

} // namespace
