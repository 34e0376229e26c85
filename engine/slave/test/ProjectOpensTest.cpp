#include "base/core/Exception.h"
#include "base/core/NamedObject.h"
#include "base/core/SharedMemory.h"
#include "base/core/SmartPtr.h"
#include "engine/core/io/IoDevice.h"
#include "engine/slave/model/HostTimeFilter.h"
#include "engine/slave/model/EngineDocumentClient.h"
#include "engine/slave/model/EngineDocumentObjectManager.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/VantelDocumentNode.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"

#include "solvane/lib/core/DefaultObjectManager.h"
#include "solvane/lib/core/ObjectManagerListener.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

namespace vnl::core {
namespace {

TEST(ProjectSharedMemoryLayout, PeerFiguresAreCheckedBeforeMapping) {
    struct Case {
        const char* name;
        base::core::int32 blockSize;
        base::core::int32 blocks;
        bool valid;
    };
    const Case cases[] = {
        {"ostrel-engine-shm", 4096, 4, true},
        {"ostrel-engine-shm", 0, 4, false},
        {"ostrel-engine-shm", 4096, 0, false},
        {"ostrel-engine-shm", -1, 4, false},
        {"ostrel-engine-shm", 0x7FFFFFFF, 0x7FFFFFFF, false}, // the largest chunk's size leaves 64 bits
        {"", 4096, 4, false},
        {"../escape", 4096, 4, false},
        {"name with blanks", 4096, 4, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isValidSharedMemoryLayout(c.name, c.blockSize, c.blocks), c.valid) << c.name << " " << c.blockSize;
}

/// Counts the actions a manager runs.
class ActionCounter : public solvane::core::ObjectManagerAdapter {
public:
    void actionStarted(solvane::core::ObjectManager*) override { ++mStarted; }
    void actionFinished(solvane::core::ObjectManager*) override { ++mFinished; }
    int mStarted = 0;
    int mFinished = 0;
};

TEST(ProjectObjectManager, ActionsLeaveTheConfigurationsManagerAloneOnceItShutsDown) {
    base::core::SmartPtr<VantelDocument> configurationRoot = test::makeCoreObject<VantelDocument>("vantel_document");
    base::core::SmartPtr<solvane::core::DefaultObjectManager> parent =
        solvane::core::DefaultObjectManager::create(configurationRoot.get());
    base::core::SmartPtr<ActionCounter> counter = new ActionCounter();
    parent->addListener(counter.get());
    base::core::SmartPtr<EngineDocumentObjectManager> project = new EngineDocumentObjectManager(nullptr, parent.get());

    project->beginAction();
    project->beginAction();
    project->endAction();
    project->endAction();
    EXPECT_EQ(counter->mStarted, 2) << "each level brackets one of the configuration's";
    EXPECT_EQ(counter->mFinished, 2);

    // A level begun before the shutdown request still leaves the parent; later ones never enter it.
    project->beginAction();
    parent->requestShutdown();
    project->beginAction();
    project->endAction();
    project->endAction();
    EXPECT_EQ(counter->mStarted, 3);
    EXPECT_EQ(counter->mFinished, 3);
    // The configuration's manager may be let go first: the project's keeps it until its own end.
    parent = nullptr;
    project->beginAction();
    project->endAction();
    EXPECT_EQ(counter->mStarted, 3);
    project = nullptr;
}

TEST(DocumentNodeHardwareEvents, AFullRingDropsAndCountsInsteadOfOverwriting) {
    base::core::SmartPtr<VantelDocument> document = new VantelDocument();
    auto node = std::make_unique<VantelDocumentNode>(document.get());
    DocumentHardwareEvent event{};
    int accepted = 0;
    for (int i = 0; i < VantelDocumentNode::kHardwareEventCapacity + 10; ++i)
        accepted += node->pushHardwareEvent(event) ? 1 : 0;
    EXPECT_EQ(accepted, VantelDocumentNode::kHardwareEventCapacity - 1);
    EXPECT_EQ(node->droppedHardwareEvents(), 11u);
    // Every queued event is taken in one block, sixteen at a time.
    EXPECT_EQ(node->dispatchHardwareEvents(), accepted);
    EXPECT_TRUE(node->pushHardwareEvent(event));
    EXPECT_EQ(node->dispatchHardwareEvents(), 1);
}

TEST(DocumentNodeHardwareEvents, SeventeenEventsAreTakenInTwoBatchesOfOneBlock) {
    base::core::SmartPtr<VantelDocument> document = new VantelDocument();
    auto node = std::make_unique<VantelDocumentNode>(document.get());
    DocumentHardwareEvent event{};
    for (int i = 0; i < 17; ++i)
        ASSERT_TRUE(node->pushHardwareEvent(event));
    EXPECT_EQ(node->dispatchHardwareEvents(), 17);
    EXPECT_EQ(node->dispatchHardwareEvents(), 0);
}

TEST(DocumentNode, LoadIndicatorCountsFiftyReports) {
    base::core::SmartPtr<VantelDocument> document = new VantelDocument();
    auto node = std::make_unique<VantelDocumentNode>(document.get());
    node->startLoadIndicator();
    EXPECT_EQ(node->loadIndicatorCountdown(), 50);
}

TEST(AudioDeviceFormat, ADeviceReportingNoUsableRateIsRefused) {
    struct Case {
        base::core::int32 rate;
        bool valid;
    };
    const Case cases[] = {{0, false}, {-44100, false}, {1, false}, {44100, true}, {48000, true}, {96000, true}};
    for (const Case& c : cases) {
        if (c.valid)
            EXPECT_NO_THROW(engine::IoDevice::validateFormat(c.rate, 256)) << c.rate;
        else
            EXPECT_THROW(engine::IoDevice::validateFormat(c.rate, 256), base::core::IOException) << c.rate;
    }
}

TEST(HostTimeFilter, TimesEitherSideOfThePredictionAreSmoothedWithSignedDifferences) {
    // One second of frames per update at 48 kHz: x = pi, so a step takes pi / (pi + 1) of the error.
    struct Case {
        const char* name;
        base::core::int64 error; ///< The measured time minus the prediction, in ns.
        base::core::int64 step;  ///< What the filter adds to the prediction.
    };
    const Case cases[] = {
        {"on time", 0, 0},
        {"late", 1000, 758},
        {"early", -10000000, -7585469},            // an unsigned difference would wrap to a huge lateness
        {"49 ms late", 49000000, 37168802},
        {"more than 50 ms late", 50000001, 50000001}, // taken as measured
        {"more than 50 ms early", -50000001, -50000001},
    };
    constexpr base::core::int64 kStart = 5000000000;
    constexpr base::core::int64 kSecond = 1000000000;
    for (const Case& c : cases) {
        vnl::preferences::HostTimeFilter filter;
        EXPECT_EQ(filter.update(48000, 48000, true, kStart), kStart) << c.name; // the first update takes its time
        EXPECT_EQ(filter.update(48000, 48000, true, kStart + kSecond + c.error), kStart + kSecond + c.step) << c.name;
    }
    // A rate of 0 divides nothing: the time is taken as measured; a reset does the same once.
    vnl::preferences::HostTimeFilter filter;
    filter.update(256, 48000, true, kStart);
    EXPECT_EQ(filter.update(256, 0, true, kStart + 123), kStart + 123);
    filter.reset();
    EXPECT_EQ(filter.update(256, 48000, true, 42), 42);
}

} // namespace
} // namespace vnl::core
