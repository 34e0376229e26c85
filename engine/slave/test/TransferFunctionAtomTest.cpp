// The gain computers' atom node owns the node of the atom's shared-memory helper, so that the dynamics gain
// computer inside it publishes the range of the levels it saw into the application's record, and stops when the
// application no longer asks for it.

#include "engine/core/port/AudioBuffer.h"
#include "engine/core/port/Outport.h"
#include "engine/slave/model/analysis/AnalysisHelperNodes.h"
#include "engine/slave/model/analysis/EngineSharedMemoryHelper.h"
#include "engine/slave/model/dynamics/DynamicsAtoms.h"
#include "engine/slave/model/dynamics/TransferFunctionAtom.h"
#include "engine/slave/test/AnalysisTestSupport.h"
#include "engine/slave/test/AtomPortsTestSupport.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vnl::core::test {
namespace {

using common_atoms::TransferFunctionAtomAtomNode;

/// A gain computer atom `name` with its seven mono inputs and a helper over a record of two floats.
template <typename A> struct GainComputer {
    explicit GainComputer(const char* name) {
        ChannelCount* mono = &ChannelCount::MONO;
        mAtom = atomWithPorts<A>(name, {mono, mono, mono, mono, mono, mono, mono}, {mono});
        mHelper = SmartPtr<EngineSharedMemoryHelper>(
            dynamic_cast<EngineSharedMemoryHelper*>(allocate("vantel_core", "engine_shared_memory_helper").get()));
        mHelper->setSharedMemoryId(mMemory.slot(0, 0, 8));
        mHelper->setShouldBeUpdatedByEngine(true);
        mAtom->getEngineAnalysisHelperRelationship()->getDefinition()->storeTarget(mAtom.get(), mHelper.get());
        mWorld.setRoot(mAtom.get());
        mNode = dynamic_cast<TransferFunctionAtomAtomNode*>(mWorld.mRootNode);
    }

    ApplicationMemory mMemory;
    TestWorld mWorld;
    SmartPtr<A> mAtom;
    SmartPtr<EngineSharedMemoryHelper> mHelper;
    TransferFunctionAtomAtomNode* mNode = nullptr;
};

TEST(TransferFunctionAtomTest, BothGainComputersOwnTheirHelpersNode) {
    GainComputer<common_atoms::GateGainComputerAtom> gate("gate_gain_computer_atom");
    ASSERT_NE(gate.mNode, nullptr);
    ASSERT_NE(gate.mNode->helperNode(), nullptr);
    EXPECT_EQ(gate.mNode->helperNode(), gate.mHelper->getNode());
    EXPECT_EQ(gate.mNode->helperNode()->getParent(), gate.mNode);
    EXPECT_TRUE(gate.mNode->levelRangeTarget().mEnabled);
    EXPECT_NE(gate.mNode->levelRangeTarget().mRecord, nullptr);
}

TEST(TransferFunctionAtomTest, TheDynamicsGainComputerPublishesTheLevelRangeWhileItIsAskedFor) {
    GainComputer<common_atoms::DynamicsGainComputerAtom> dynamics("dynamics_gain_computer_atom");
    ASSERT_NE(dynamics.mNode, nullptr);
    ASSERT_EQ(dynamics.mNode->processorCount(), 1);
    // The level ramps from -30 dB to about -14 dB over the block; the thresholds and slopes stay at 0.
    std::vector<std::unique_ptr<engine::AudioOutport>> inputs;
    for (uint32 i = 0; i < 7; ++i) {
        inputs.push_back(std::make_unique<engine::AudioOutport>(1, 128));
        dynamics.mNode->connectInput(i, inputs.back().get());
    }
    float* level = inputs[0]->buffer()->samples();
    for (int f = 0; f < 128; ++f)
        level[f] = -30.0f + 0.125f * static_cast<float>(f);
    inputs[0]->buffer()->setConstant(false);
    dynamics.mNode->updateProcessCallback();
    const auto range = [&] {
        return std::vector<float>{dynamics.mMemory.field<float>(0, 0, 0), dynamics.mMemory.field<float>(0, 0, 4)};
    };

    const struct {
        bool asked;
        bool publish;
        std::vector<float> record;
    } blocks[] = {
        {true, false, {0.0f, 0.0f}},           // gathered, not yet due
        {true, true, {-30.0f, -14.125f}},      // due: the two blocks' range
        {false, true, {-30.0f, -14.125f}},     // not asked for: left as it was
    };
    for (const auto& b : blocks) {
        if (b.asked != dynamics.mHelper->getShouldBeUpdatedByEngine())
            dynamics.mWorld.change([&] { dynamics.mHelper->setShouldBeUpdatedByEngine(b.asked); });
        dynamics.mWorld.mContext.setTick(b.publish);
        dynamics.mWorld.runBlocks(1);
        EXPECT_EQ(range(), b.record) << b.asked << b.publish;
    }
}

} // namespace
} // namespace vnl::core::test
