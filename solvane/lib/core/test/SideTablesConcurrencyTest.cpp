// The process-wide side tables (listeners, root to object manager, root to change recorder) under two object
// managers that work at once on their own threads, as the engine's configuration and project clients do. Run under
// ThreadSanitizer it must report nothing; in an ordinary build unguarded tables corrupt or crash.

#include "solvane/lib/core/ChangeRecorder.h"
#include "solvane/lib/core/DefaultObjectManager.h"
#include "solvane/lib/core/ObjectManager.h"
#include "solvane/lib/core/test/RecordingChangeRecorder.h"
#include "solvane/lib/core/test/TestModule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace solvane::test {
namespace {

using core::DefaultObjectManager;
using core::ObjectManager;

SmartPtr<Group> newGroup() {
    SmartPtr<Group> group(static_cast<Group*>(TestModule::get().getGroupClass()->allocateInstance()));
    group->bindRelationships();
    group->setMain(static_cast<Shape*>(TestModule::get().getCircleClass()->allocateInstance()));
    return group;
}

/// One manager's life, again and again: a document with a recorder, children inserted and removed (each change
/// announced to the manager's listener), lookups of the manager and the recorder, then everything torn down.
/// Counts the lookups that found the wrong manager or recorder.
int workOnOwnDocuments(int rounds) {
    int wrong = 0;
    for (int round = 0; round < rounds; ++round) {
        SmartPtr<Group> root = newGroup();
        SmartPtr<DefaultObjectManager> manager = DefaultObjectManager::create(root.get());
        RecordingChangeRecorder recorder;
        core::ChangeRecorder::registerRoot(root.get(), &recorder);
        for (int32 index = 0; index < 8; ++index) {
            SmartPtr<Group> child = newGroup();
            root->insertChild(child.get(), index);
            wrong += ObjectManager::forObject(child->getMain()) != manager.get();
            wrong += core::ChangeRecorder::forObject(child.get()) != &recorder;
        }
        while (root->getChildrenCount() > 0)
            root->removeChild(nullptr, 0, true);
        core::ChangeRecorder::unregisterRoot(root.get());
        manager->shutdown();
        manager = nullptr;
        wrong += ObjectManager::forObject(root.get()) != nullptr;
    }
    return wrong;
}

TEST(SideTablesConcurrencyTest, TwoObjectManagersOnTheirOwnThreadsShareTheSideTables) {
    // Modules are registered once, before any client starts, as the engine does at start-up.
    newGroup();
    const int live = Group::sLiveCount;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 2; ++thread)
        threads.emplace_back([&wrong] { wrong += workOnOwnDocuments(2000); });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(Group::sLiveCount, live);
}

} // namespace
} // namespace solvane::test
