// The engine's load figures: the mean of the last 16 blocks' processing time over their duration, the jitter of
// their start times, and the status record the document's node writes on the housekeeping tick, measured against
// a node that spends a known part of each block, and the CPU load ring it fills block by block.

#include "engine/slave/model/EngineLoadStatistics.h"
#include "base/core/Clock.h"
#include "engine/core/test/EngineFakes.h"
#include "engine/core/test/FakeIoDevice.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/VantelDocumentNode.h"
#include "engine/slave/model/analysis/EngineSharedMemoryHelper.h"
#include "engine/slave/model/analysis/ObserverComponents.h"
#include "engine/slave/model/fulgor/FulgorAtom.h"
#include "engine/slave/model/midi/MidiClockSlaveComponentNode.h"
#include "engine/slave/model/midi/MidiComponents.h"
#include "engine/slave/model/transport/AbletonLinkComponent.h"
#include "engine/slave/model/transport/TransportNode.h"
#include "engine/slave/test/AnalysisTestSupport.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <vector>

namespace vnl::core::test {
namespace {

using base::core::uint64;

TEST(EngineLoadStatisticsTest, LoadIsTheMeanRatioOfTheLast16BlocksAndJitterTheSpreadOfTheirStarts) {
    // 128 frames at 48 kHz last 2,666.67 us.
    constexpr double kSecondsPerFrame = 1.0 / 48000.0;
    const struct {
        const char* name;
        std::vector<uint64> spent;     ///< us per block
        std::vector<uint64> intervals; ///< us from one start to the next
        float load;
        float jitter;
    } cases[] = {
        {"one block, half its time", {1333}, {}, 0.5f / 16, 0.0f},
        {"16 blocks at half", std::vector<uint64>(16, 1333), std::vector<uint64>(15, 2667), 0.5f, 0.0f},
        {"the 17th replaces the first",
         [] {
             std::vector<uint64> v(16, 1333);
             v.push_back(2667);
             return v;
         }(),
         std::vector<uint64>(16, 2667), (15 * 0.5f + 1.0f) / 16, 0.0f},
        {"one late start", std::vector<uint64>(4, 0), {2000, 3000, 2000}, 0.0f, 0.5f},
        {"jitter is capped", std::vector<uint64>(3, 0), {1000, 5000}, 0.0f, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineLoadStatistics statistics;
        uint64 start = 1000000;
        for (std::size_t i = 0; i < c.spent.size(); ++i) {
            if (i > 0)
                start += c.intervals.empty() ? 2667 : c.intervals[i - 1];
            statistics.addBlock(start, start + c.spent[i], 128, kSecondsPerFrame);
        }
        EXPECT_NEAR(statistics.load(), c.load, 1e-3);
        EXPECT_NEAR(statistics.jitter(), c.jitter, 1e-6);
    }
}

/// A port observer's node that spends a fraction of every block's duration, measured on the monotonic clock.
class BusyNode : public EngineObjectNode {
public:
    BusyNode() : EngineObjectNode(nullptr) {}
    engine::Outport* getOutport(uint32) override { return nullptr; }
    bool connectInput(uint32, engine::Outport*) override { return false; }
    void setArguments(int32, engine::Arguments*) override {}
    engine::ProcessCallback getProcessCallback() override {
        return engine::ProcessCallback::bind<&BusyNode::run>(this);
    }
    void run(engine::ProcessContext& context) {
        const auto busy = static_cast<uint64>(mFraction * context.mFrames * context.mInverseSampleRate * 1e9);
        const uint64 until = base::core::getTimeNanos(false) + busy;
        while (base::core::getTimeNanos(false) < until) {
        }
    }
    double mFraction = 0.0;
};

class DocumentLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        mProject = makeTestProject(120.0);
        addToProject();
        SmartPtr<solvane::core::ModelObject> helper = allocate("vantel_core", "engine_shared_memory_helper");
        mHelper = SmartPtr<EngineSharedMemoryHelper>(dynamic_cast<EngineSharedMemoryHelper*>(helper.get()));
        mHelper->setSharedMemoryId(mMemory.slot(0, 0, EngineLoadStatistics::kStatusBytes));
        mHelper->setShouldBeUpdatedByEngine(true);
        storeMember(mProject.document->getEngineSharedMemoryHelperRelationship(), mHelper.get());
        mCpuLoad = makeAnalysisAtom<CyclicBufferAnalysisComponent>("cyclic_buffer_analysis_component",
                                                                   mMemory.slot(0, kRingOffset, 4 + 2 * kRingSize));
        mCpuLoad->getClassDefinition()->getBufferSizeDefinition()->set(mCpuLoad.get(), kRingSize);
        mCpuLoad->getClassDefinition()->getBufferTypeDefinition()->set(mCpuLoad.get(), &CyclicBufferType::SHORT);
        storeMember(mProject.document->getCpuLoadBufferRelationship(), mCpuLoad.get());
        mWorld.setRoot(mProject.document.get());
        mNode = static_cast<VantelDocumentNode*>(mWorld.mRootNode);
        mBusy.updateProcessCallback();
        mNode->list(VantelDocument::kPortObserversList)->insert(&mBusy, 0);
        mNode->updateProcessCallback();
    }
    void TearDown() override {
        mNode->list(VantelDocument::kPortObserversList)->eraseNode(&mBusy);
        mWorld.tick();
    }
    /// What a test adds to the project before its node is made.
    virtual void addToProject() {}
    /// `blocks` blocks, the last with the housekeeping tick.
    void run(int blocks) {
        for (int i = 0; i < blocks; ++i) {
            mWorld.mContext.setTick(i == blocks - 1);
            mWorld.runBlocks(1);
        }
    }
    /// `blocks` blocks on one audio thread, the last with the housekeeping tick; returns the wall time of each
    /// block but the first, as the audio thread measured it from the end of the one before (us).
    std::vector<double> runTimed(int blocks) {
        std::vector<uint64> ends;
        ends.reserve(static_cast<std::size_t>(blocks));
        mWorld.mContext.setTick(blocks == 1);
        mWorld.runBlocks(blocks, [&] {
            ends.push_back(base::core::getTimeNanos(false));
            mWorld.mContext.setTick(static_cast<int>(ends.size()) == blocks - 1);
        });
        std::vector<double> spent;
        for (std::size_t i = 1; i < ends.size(); ++i)
            spent.push_back(static_cast<double>(ends[i] - ends[i - 1]) / 1000.0);
        return spent;
    }
    float statusLoad() const { return mMemory.field<float>(0, 0, 0); }
    int32 overloadFlag() const { return mMemory.field<int32>(0, 0, 4); }
    /// The microseconds the ring holds for the last block: its first int32 is the position written last.
    int32 lastRingEntry() const {
        const int32 last = mMemory.field<int32>(0, kRingOffset, 0);
        return mMemory.field<base::core::int16>(0, kRingOffset, 4 + 2 * static_cast<uint32>(last % kRingSize));
    }

    static constexpr uint32 kRingOffset = 1024;
    static constexpr int32 kRingSize = 4;

    ApplicationMemory mMemory;
    BusyNode mBusy;
    TestWorld mWorld;
    TestProject mProject;
    SmartPtr<EngineSharedMemoryHelper> mHelper;
    SmartPtr<CyclicBufferAnalysisComponent> mCpuLoad;
    VantelDocumentNode* mNode = nullptr;
};

TEST_F(DocumentLoadTest, TheStatusRecordCarriesTheLoadOfABlockThatSpendsAKnownPartOfItsTime) {
    ASSERT_NE(mNode->statusHelperNode(), nullptr);
    // 128 frames at 48 kHz.
    const double blockMicros = 128.0 * 1e6 / 48000.0;
    for (double fraction : {0.3, 0.6}) {
        // Whatever the machine's load, each block's processing time lies between the busy wait and the block's
        // wall time on the audio thread, so the load does too: a wrong figure leaves that range in every run. A
        // loaded machine stretches blocks past their busy wait (the sanitizer build's own work adds to it); runs
        // are repeated to find one that it left alone, to tell the figure within 10%. Where none was, the range
        // checks stand alone.
        bool within = false;
        for (int attempt = 0; attempt < 20 && !within; ++attempt) {
            mBusy.mFraction = fraction;
            const std::vector<double> spent = runTimed(EngineLoadStatistics::kBlocks + 1);
            ASSERT_EQ(spent.size(), static_cast<std::size_t>(EngineLoadStatistics::kBlocks));
            double wall = 0.0;
            for (double micros : spent)
                wall += micros / blockMicros / EngineLoadStatistics::kBlocks;
            EXPECT_GE(statusLoad(), fraction * 0.999) << fraction;
            // The document node reads its clock in whole microseconds: up to 1 us a block on top.
            EXPECT_LE(statusLoad(), wall + 1.0 / blockMicros) << fraction;
            EXPECT_FLOAT_EQ(statusLoad(), mNode->loadStatistics().load());
            EXPECT_GE(lastRingEntry(), static_cast<int32>(fraction * blockMicros)) << fraction;
            EXPECT_LE(lastRingEntry(), static_cast<int32>(spent.back()) + 1) << fraction;
            within = wall <= fraction * 1.1;
            if (within) {
                EXPECT_NEAR(statusLoad(), fraction, fraction * 0.1);
            }
        }
        if (!within)
            std::cout << fraction << ": the machine stretched every run past 10%; load " << statusLoad() << "\n";
    }
}

TEST_F(DocumentLoadTest, TheEngineKeepsTheLoadOfEveryBlockAsItsValue) {
    base::core::SmartPtr<engine::test::FakeIoDevice> device(new engine::test::FakeIoDevice(engine::test::FakeIoDeviceConfig{}));
    engine::test::FakeProjectEngine engine(device.get());
    mBusy.mFraction = 0.3;
    run(EngineLoadStatistics::kBlocks);
    EXPECT_GE(engine.getValue(), 0.3 * 0.999);
    EXPECT_DOUBLE_EQ(engine.getValue(), mNode->loadStatistics().load());
}

TEST_F(DocumentLoadTest, TheOverloadIndicatorShowsInTheNext50ReportsOnly) {
    // Not live, so that a block the loaded machine stretches past its time does not start the indicator again.
    mWorld.mContext.mRealTime = false;
    run(1);
    EXPECT_EQ(overloadFlag(), 0);
    mNode->startLoadIndicator();
    for (int report = 1; report <= 51; ++report) {
        run(3); // two blocks without a report do not count down
        EXPECT_EQ(overloadFlag(), report <= 50 ? 1 : 0) << report;
    }
}

TEST_F(DocumentLoadTest, ALiveBlockOverItsTimeShowsTheOverloadIndicator) {
    const struct {
        const char* name;
        bool live;
        int32 flag;
    } cases[] = {{"live", true, 1}, {"on a device that is not real time", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mWorld.mContext.mRealTime = c.live;
        mBusy.mFraction = 1.5;
        run(1);
        EXPECT_EQ(overloadFlag(), c.flag);
        EXPECT_EQ(mNode->loadIndicatorCountdown(), c.flag == 1 ? VantelDocumentNode::kLoadIndicatorReports - 1 : 0);
        mBusy.mFraction = 0.0;
        mWorld.mContext.mRealTime = false;
        for (int32 report = 0; report < VantelDocumentNode::kLoadIndicatorReports; ++report)
            run(1);
        EXPECT_EQ(overloadFlag(), 0);
    }
}

TEST_F(DocumentLoadTest, TheStatusRecordCarriesTheCompileCountAndTheClockFlag) {
    for (bool fromHost : {true, false}) {
        mMemory.chunk(0)[8 + 48] = 77;
        mWorld.mContext.mDeadlineFromHost = fromHost;
        run(1);
        EXPECT_EQ(mMemory.field<int32>(0, 0, 48), common_atoms::FulgorAtom::compilingCount());
        EXPECT_EQ(mMemory.field<int32>(0, 0, 52), fromHost ? 1 : 0);
    }
}

/// The transport follows neither MIDI clock nor Link, but has both components.
class DocumentLoadWithClockFollowersTest : public DocumentLoadTest {
protected:
    void addToProject() override {
        SmartPtr<MidiClockSlaveComponent> clock = makeCoreObject<MidiClockSlaveComponent>("midi_clock_slave_component");
        storeMember(mProject.transport->getMidiClockSlaveComponentRelationship(), clock.get());
        SmartPtr<AbletonLinkComponent> link = makeCoreObject<AbletonLinkComponent>("ableton_link_component");
        storeMember(mProject.transport->getAbletonLinkComponentRelationship(), link.get());
    }
};

TEST_F(DocumentLoadTest, WithoutClockFollowersTheirTemposAreZero) {
    std::memset(mMemory.chunk(0) + 8 + 40, 0x4D, 8);
    run(1);
    EXPECT_EQ(mMemory.field<float>(0, 0, 40), 0.0f);
    EXPECT_EQ(mMemory.field<float>(0, 0, 44), 0.0f);
}

TEST_F(DocumentLoadWithClockFollowersTest, TheStatusRecordCarriesTheTemposOfTheTransportsClockFollowers) {
    const auto* clock = mNode->transportNode()->midiClockSlaveNode();
    const auto* link = mNode->transportNode()->linkNode();
    ASSERT_NE(clock, nullptr);
    ASSERT_NE(link, nullptr);
    std::memset(mMemory.chunk(0) + 8 + 40, 0x4D, 8);
    run(1);
    EXPECT_EQ(mMemory.field<float>(0, 0, 40), static_cast<float>(clock->tempoEstimate()));
    EXPECT_EQ(mMemory.field<float>(0, 0, 44), static_cast<float>(link->currentTempo()));
    EXPECT_GT(mMemory.field<float>(0, 0, 40), 0.0f);
}

} // namespace
} // namespace vnl::core::test
