#include "base/core/Exception.h"
#include "base/core/NamedObject.h"
#include "base/core/SharedMemory.h"
#include "base/core/SmartPtr.h"
#include "engine/core/io/IoDevice.h"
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

} // namespace
} // namespace vnl::core
