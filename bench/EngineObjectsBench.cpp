// Per-block overhead of component trees: an ordered root with 1, 64 or 512 atom nodes whose processors do nothing,
// run serially and on the parallel executor. One iteration is one 128-frame block (48 kHz: 2,667 us of budget).

#include "base/core/ThreadPool.h"
#include "engine/core/core/Processor.h"
#include "engine/slave/model/Atom.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

namespace {

using namespace vnl::core;
using namespace vnl::core::test;

/// A processor without ports or work.
class EmptyProcessor : public engine::Processor {
public:
    explicit EmptyProcessor(const engine::ProcessorConstructionRecord&) {}
    engine::Outport* getOutport(base::core::uint32) override { return nullptr; }
    engine::Inport* inport(base::core::uint32) override { return nullptr; }
    base::core::uint32 inportCount() const override { return 0; }
    base::core::uint32 outportCount() const override { return 0; }
    engine::ProcessCallback getProcessCallback() override {
        // The callback holds this object's address, so the processor must stay in place while the
        // callback is in use.
        return engine::ProcessCallback::bind<&EmptyProcessor::process>(this);
    }
    // A compiler barrier that emits no instructions: the body stays free of work, yet the call is
    // not optimized away as having no effect.
    void process(engine::ProcessContext&) { benchmark::ClobberMemory(); }
};

/// An atom running one EmptyProcessor.
class EmptyAtom : public Atom {
public:
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override {
        return &engine::ProcessorCreatorSingleton<EmptyProcessor>::instance();
    }
};

void runTree(benchmark::State& state, bool parallel) {
    const auto atoms = static_cast<int>(state.range(0));
    // hardware_concurrency() may return 0 when the count is unknown; the clamp turns that into 1
    // worker, and 16 cores into 8.
    base::core::ThreadPool pool(base::core::String("audio"),
                                std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8), 0);
    ComponentNodeWithChildren::setExecutorPool(&pool);
    ComponentNodeWithChildren::setMultiCore(parallel);
    {
        // The inner scope destroys the world while the pool is still alive and set as the
        // executor's.
        TestWorld world;
        auto* root = new TestGroup(nullptr, true);
        world.setRoot(root);
        std::vector<SmartPtr<Atom>> held;
        world.change([&] {
            for (int i = 0; i < atoms; ++i) {
                SmartPtr<Atom> atom(new EmptyAtom());
                // The tree gets a raw pointer; `held` keeps a reference to each atom so that the
                // same objects can be unpublished by index after the timing.
                EngineObject::publishChild(root->getNode(), 0, atom.get(), i);
                held.push_back(atom);
            }
        });
        // Applied before the loop so that building the tree is not timed; the loop itself commits
        // no changes.
        world.mManager.applyBatches();
        world.tick();
        for (auto _ : state) {
            world.mManager.applyBatches();
            world.mRootNode->processCallback().invoke(world.mContext);
        }
        state.counters["budget_us"] = 2667; // one 128-frame block at 48 kHz
        world.change([&] {
            // Goes from the last child to the first, so removing one never shifts the index of
            // those still to go: with three atoms the order is 2, 1, 0.
            for (int i = atoms - 1; i >= 0; --i) {
                EngineObject::unpublishChild(root->getNode(), 0, held[static_cast<size_t>(i)].get(), i);
            }
            held.clear();
        });
        world.mManager.applyBatches();
        world.tick();
    }
    // Both settings are static and outlive this run. The pool is a local, so its pointer must be
    // cleared before the function returns.
    ComponentNodeWithChildren::setMultiCore(true);
    ComponentNodeWithChildren::setExecutorPool(nullptr);
}

void BM_EmptyAtomTreeSerial(benchmark::State& state) {
    runTree(state, false);
}
void BM_EmptyAtomTreeParallel(benchmark::State& state) {
    runTree(state, true);
}

BENCHMARK(BM_EmptyAtomTreeSerial)->Arg(1)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);
// Wall time is used because the calling thread's CPU time would leave out the work done on the
// pool.
BENCHMARK(BM_EmptyAtomTreeParallel)->Arg(1)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
