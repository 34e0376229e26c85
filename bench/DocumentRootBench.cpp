// Per-block overhead of the document root node: a project (transport, metronome, loop region) whose main track
// group holds 0, 64 or 512 empty track groups, run serially and on the parallel executor. One iteration is one
// 128-frame internal block as the engine runs it: the committed batches applied, then the root node's process
// callback (48 kHz: 2,667 us of budget). The schema modules are registered before the document is built, as the
// engine registers them before any project opens: the objects bind their relationships through them.

#include "base/core/ThreadPool.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

namespace {

using namespace vnl::core;
using namespace vnl::core::test;

void runDocument(benchmark::State& state, bool parallel) {
    const auto groups = static_cast<base::core::int32>(state.range(0));
    base::core::ThreadPool pool(base::core::String("audio"),
                                std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8), 0);
    ComponentNodeWithChildren::setExecutorPool(&pool);
    ComponentNodeWithChildren::setMultiCore(parallel);
    {
        TestWorld world;
        TestProject project = makeTestProject(120.0);
        // Built before the root's node exists: the node takes the whole tree when it is made. Objects made in code
        // start inactive (the generated zero values): an inactive group would be skipped, not measured.
        project.trackGroup->setActive(true);
        for (base::core::int32 i = 0; i < groups; ++i) {
            base::core::SmartPtr<TrackGroup> group = makeCoreObject<TrackGroup>("track_group");
            group->setActive(true);
            project.trackGroup->insertOwnedMainTrack(group.get(), i);
        }
        world.setRoot(project.document.get());
        world.change([&] { project.transport->transportReadyToStart(); });
        world.mManager.applyBatches();
        world.tick();
        for (auto _ : state) {
            world.mManager.applyBatches();
            world.mRootNode->processCallback().invoke(world.mContext);
        }
        state.counters["budget_us"] = 2667; // one 128-frame block at 48 kHz
        world.tick();                       // the transport's messages reach it while the project still exists
    }
    ComponentNodeWithChildren::setMultiCore(true);
    ComponentNodeWithChildren::setExecutorPool(nullptr);
}

void BM_DocumentRootSerial(benchmark::State& state) {
    runDocument(state, false);
}
void BM_DocumentRootParallel(benchmark::State& state) {
    runDocument(state, true);
}

BENCHMARK(BM_DocumentRootSerial)->Arg(0)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DocumentRootParallel)->Arg(0)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
