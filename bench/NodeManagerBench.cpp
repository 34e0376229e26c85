// Node manager costs: applying committed operations on the audio thread (per operation, for change sets of
// several sizes), and the whole round trip of one operation from the model thread to the graph and back.

#include "base/core/BlockPool.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/NodeManager.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace engine;

/// A node whose operations do nothing but count.
class NullNode : public EngineObjectNode {
public:
    NullNode() : EngineObjectNode(nullptr) {}
    Outport* getOutport(uint32) override { return nullptr; }
    bool connectInput(uint32, Outport*) override { return false; }
    void setArguments(int32, Arguments* arguments) override { benchmark::DoNotOptimize(arguments); }
    void addChild(int32, EngineObjectNode*, int64) override { ++mCalls; }
    void removeChild(int32, EngineObjectNode*, int64) override { ++mCalls; }
    void childrenChanged(int32) override { ++mCalls; }
    void detach() override {}

    int64 mCalls = 0;
};

/// Fills `count` operations alternating over `nodes` into the open batch: add, change, set arguments, remove.
void queueOperations(NodeManager& manager, std::vector<std::unique_ptr<NullNode>>& nodes, int64 count) {
    const auto size = static_cast<int64>(nodes.size());
    for (int64 i = 0; i < count; ++i) {
        NullNode* parent = nodes[static_cast<std::size_t>(i % size)].get();
        NullNode* child = nodes[static_cast<std::size_t>((i + 1) % size)].get();
        switch (i % 4) {
        case 0:
            manager.addChild(parent, 0, child, i);
            break;
        case 1:
            manager.notifyChildrenChanged(parent, 0);
            break;
        case 2:
            manager.setArguments(parent, 1, Arguments::ofInt(static_cast<int32>(i)));
            break;
        default:
            manager.removeChild(parent, 0, child, i);
            break;
        }
    }
}

/// One iteration: applyBatches() over one committed change set of range(0) operations (building it is not timed).
void nodeManagerApply(benchmark::State& state) {
    base::core::BlockPool::initializeAll();
    NodeManager manager(nullptr, nullptr);
    std::vector<std::unique_ptr<NullNode>> nodes;
    for (int i = 0; i < 64; ++i) {
        nodes.push_back(std::make_unique<NullNode>());
    }
    const int64 operations = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        manager.beginBatch();
        queueOperations(manager, nodes, operations);
        manager.commitBatch();
        state.ResumeTiming();
        manager.applyBatches();
        state.PauseTiming();
        manager.processReturns();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * operations);
    state.SetLabel("items = applied operations");
}
BENCHMARK(nodeManagerApply)->Arg(16)->Arg(256)->Arg(4096);

/// One iteration: range(0) operations queued, committed, applied and handed back, all on one thread.
void nodeManagerRoundTrip(benchmark::State& state) {
    base::core::BlockPool::initializeAll();
    NodeManager manager(nullptr, nullptr);
    std::vector<std::unique_ptr<NullNode>> nodes;
    for (int i = 0; i < 64; ++i) {
        nodes.push_back(std::make_unique<NullNode>());
    }
    const int64 operations = state.range(0);
    for (auto _ : state) {
        manager.beginBatch();
        queueOperations(manager, nodes, operations);
        manager.commitBatch();
        manager.applyBatches();
        manager.processReturns();
    }
    state.SetItemsProcessed(state.iterations() * operations);
    state.SetLabel("items = operations, queue to release");
}
BENCHMARK(nodeManagerRoundTrip)->Arg(1)->Arg(256);

} // namespace
