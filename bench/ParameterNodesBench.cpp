// The per-block cost of parameter nodes: 1,000 decimal parameter nodes, idle, all ramping and all modulated by one
// varying monophonic mapping, one iteration
// being one 128-frame block at 48 kHz through every node. The "ns/node" counter is the figure to compare (in
// nanoseconds per node per block; the library prints a rate unit after it).

#include "base/core/BlockPool.h"
#include "base/core/SmartPtr.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/slave/model/parameter/DecimalValueAtom.h"
#include "engine/slave/model/parameter/DecimalValueAtomNode.h"
#include "engine/slave/model/parameter/DecimalValueType.h"
#include "schema/vantel_core/VantelCoreModule.h"
#include "solvane/lib/core/Model.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace vnl::core;

constexpr int kNodes = 1000;
constexpr int kFrames = 128;

/// 1,000 decimal parameters of range [0, 1] with smoothing, and their nodes.
struct Parameters {
    Parameters() {
        static const bool once = [] {
            base::core::BlockPool::initializeAll();
            auto* model = new solvane::core::Model();
            model->incrementRefCount();
            ensureCoreModules(*model);
            return true;
        }();
        (void)once;
        mContext.setFrames(kFrames);
        mContext.setSampleRate(48000.0);
        for (int i = 0; i < kNodes; ++i) {
            base::core::SmartPtr<DecimalValueType> type(new DecimalValueType());
            type->bindRelationships();
            type->DecimalValueTypeBase::setMax(1.0);
            type->DecimalValueTypeBase::setParameterSmoothing(true);
            base::core::SmartPtr<DecimalValueAtom> atom(new DecimalValueAtom());
            atom->bindRelationships();
            atom->getClassDefinition()->getValueTypeDefinition()->storeTarget(atom.get(), type.get());
            auto* node = static_cast<DecimalValueAtomNode*>(atom->getOrCreateNode());
            node->updateProcessCallback();
            mAtoms.push_back(atom);
            mNodes.emplace_back(node);
        }
    }
    /// One block through every node.
    void block() {
        for (auto& node : mNodes) {
            node->processCallback().invoke(mContext);
        }
        ++mContext.mBlockCounter;
    }

    engine::ProcessContext mContext;
    std::vector<base::core::SmartPtr<DecimalValueAtom>> mAtoms;
    std::vector<std::unique_ptr<DecimalValueAtomNode>> mNodes;
};

void counters(benchmark::State& state) {
    state.counters["ns/node"] = benchmark::Counter(static_cast<double>(state.iterations()) * kNodes,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ParameterNodesIdle(benchmark::State& state) {
    Parameters parameters;
    parameters.block(); // settle: every node goes idle
    for (auto _ : state) {
        parameters.block();
    }
    counters(state);
}
BENCHMARK(BM_ParameterNodesIdle);

void BM_ParameterNodesRamping(benchmark::State& state) {
    Parameters parameters;
    parameters.block();
    float target = 1.0f;
    for (auto _ : state) {
        // A new target every block keeps every node on its smoothing curve.
        for (auto& node : parameters.mNodes) {
            node->setValue(target, ValueAtomNode::kApplicationOrigin, 0);
        }
        parameters.block();
        target = 1.0f - target;
    }
    counters(state);
}
BENCHMARK(BM_ParameterNodesRamping);

/// A mapping that hands every node the same varying signal.
class RampMapping final : public ParameterModulationNode {
public:
    RampMapping() : ParameterModulationNode(nullptr) { mSignal->fillRamp(0.0f, 0.5f / kFrames, kFrames); }
    float modulationAmount() const noexcept override { return 0.25f; }
    bool isPolyphonicModulation() const noexcept override { return false; }
    const engine::AudioBuffer* modulationSignal(engine::ProcessContext&) noexcept override { return mSignal.get(); }
    const engine::AudioBuffer* voiceModulationSignal(int32) noexcept override { return nullptr; }

private:
    engine::OwnedAudioBuffer mSignal{engine::AudioBuffer::create(kFrames, 1)};
};

void BM_ParameterNodesModulated(benchmark::State& state) {
    Parameters parameters;
    RampMapping mapping;
    for (auto& node : parameters.mNodes) {
        node->addChild(ValueAtomNode::kModulationList, &mapping, 0);
    }
    parameters.block();
    for (auto _ : state) {
        parameters.block();
    }
    counters(state);
    for (auto& node : parameters.mNodes) {
        node->childrenChanged(ValueAtomNode::kModulationList);
    }
}
BENCHMARK(BM_ParameterNodesModulated);

} // namespace
