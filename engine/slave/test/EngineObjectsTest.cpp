/*
 * Checks when engine objects and their audio-side nodes are created, listed, handed back and
 * deleted, by counting destructions in a Lifetimes. The test thread plays the model thread:
 * world.change() edits the tree as one batch, runBlocks() applies committed batches on a thread it
 * joins, and tick() delivers messages and deletes what came back. A removed child that is to die
 * needs that order of change, block and tick. Lifetimes is declared before the world and the
 * objects because their destructors write to it through raw pointers. Tests that count what the
 * engine's end deletes put the world in an inner scope.
 */
#include "engine/slave/test/EngineObjectsTestSupport.h"

#include "base/core/ThreadPool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace vnl::core::test {
namespace {

// The tests wrap the raw pointer of this result again as SmartPtr<TestComponent>, which works
// because the reference count belongs to the object, so both pointers share it. The index only
// feeds the signal the node computes.
SmartPtr<TestLeaf> leaf(Lifetimes& lifetimes, int index) {
    return SmartPtr<TestLeaf>(new TestLeaf(&lifetimes, index));
}

TEST(EngineObjectLifeCycle, ANodeJoinsTheGraphOnlyWithItsBatch) {
    Lifetimes lifetimes;
    TestWorld world;
    // A raw pointer is enough here: setRoot() stores it in the world's SmartPtr, which holds the
    // root until the world is destroyed.
    auto* root = new TestGroup(&lifetimes);
    world.setRoot(root);
    SmartPtr<TestLeaf> child = leaf(lifetimes, 1);

    // The steps of change() are spelled out by hand because change() commits before it returns,
    // and this test has to run a block while the batch is still open.
    engine::exchangeCurrentNodeManager(&world.mManager);
    world.mManager.beginBatch();
    root->insert(SmartPtr<TestComponent>(child.get()), 0);
    engine::exchangeCurrentNodeManager(nullptr);
    ASSERT_NE(child->getNode(), nullptr) << "created and initialised on the model thread";
    world.runBlocks(1);
    EXPECT_EQ(child->leafNode()->mRuns.load(), 0) << "the batch is still open";
    EXPECT_TRUE(static_cast<TestGroupNode*>(root->getNode())->mOwned.empty());

    world.mManager.commitBatch();
    // Both blocks run the leaf: the first applies the batch before it invokes the root's callback,
    // so the new node already takes part in that same block.
    world.runBlocks(2);
    EXPECT_EQ(child->leafNode()->mRuns.load(), 2);
    EXPECT_EQ(child->getNode()->getParent(), root->getNode());
}

TEST(EngineObjectLifeCycle, ARemovedChildOutlivesItsNodeUntilTheNodeComesBackAndDiesOnTheModelThread) {
    Lifetimes lifetimes;
    TestWorld world;
    auto* root = new TestGroup(&lifetimes);
    world.setRoot(root);
    {
        SmartPtr<TestLeaf> child = leaf(lifetimes, 1);
        world.change([&] { root->insert(SmartPtr<TestComponent>(child.get()), 0); });
        world.runBlocks(1);
        // The flag is a plain bool, so it is set between blocks, when runBlocks() has joined its
        // thread. The message id is the run count after its increment: run 1 has passed silently,
        // so the next block posts 2.
        child->leafNode()->mPostsMessages = true;
    }
    world.runBlocks(1); // posts message 2
    // The inner scope has dropped the test's own reference, so the group's list holds the last one
    // and erasing it inside the batch starts the deletion.
    world.change([&] { root->remove(0); });
    EXPECT_EQ(lifetimes.objectsDeleted.load(), 0) << "pending until its node is back";
    EXPECT_EQ(world.mManager.pendingDeletions().size(), 1u);
    world.runBlocks(1);
    EXPECT_EQ(lifetimes.nodesDeleted.load(), 0) << "the audio thread frees nothing";
    world.tick();
    EXPECT_EQ(lifetimes.objectsDeleted.load(), 1);
    EXPECT_EQ(lifetimes.nodesDeleted.load(), 1);
    EXPECT_EQ(lifetimes.lastNodeDeletionThread, std::this_thread::get_id());
    EXPECT_TRUE(static_cast<TestGroupNode*>(root->getNode())->mOwned.empty());
}

TEST(EngineObjectLifeCycle, AChildTakenOutOfAnOwningListWithoutBeingDeletedGoesWithTheEngineUnlessListedAgain) {
    // A plain remove (a move the peer may complete later) leaves the object alive and its node in no list: only
    // the node manager can still delete it, once, when the engine ends.
    enum class Then { kKept, kListedAgain, kDeletedLater };
    for (const Then then : {Then::kKept, Then::kListedAgain, Then::kDeletedLater}) {
        SCOPED_TRACE(static_cast<int>(then));
        Lifetimes lifetimes;
        {
            TestWorld world;
            auto* root = new TestGroup(&lifetimes);
            world.setRoot(root);
            SmartPtr<TestGroup> holder(new TestGroup(&lifetimes));
            SmartPtr<TestLeaf> child = leaf(lifetimes, 1);
            world.change([&] {
                root->insert(holder, 0);
                root->insert(SmartPtr<TestComponent>(child.get()), 1);
            });
            world.runBlocks(1);
            // Here `child` still holds a reference, so the object survives the removal and the
            // block and tick below have nothing to delete.
            world.change([&] { root->remove(1); });
            world.runBlocks(1);
            world.tick();
            EXPECT_EQ(lifetimes.nodesDeleted.load(), 0) << "kept while it may be listed again";
            if (then == Then::kListedAgain) {
                world.change([&] { holder->insert(SmartPtr<TestComponent>(child.get()), 0); });
                world.runBlocks(1);
                EXPECT_EQ(child->getNode()->getParent(), holder->getNode());
                EXPECT_EQ(lifetimes.nodesDeleted.load(), 0);
            } else if (then == Then::kDeletedLater) {
                // Releasing inside change() matters: with a batch open the object waits for its
                // node and both go in the tick, whereas with no batch open it would be deleted at
                // once and leave its node behind.
                world.change([&] { child = nullptr; });
                world.runBlocks(1);
                world.tick();
                EXPECT_EQ(lifetimes.nodesDeleted.load(), 1) << "with its object";
            }
        }
        // The three nodes are those of root, holder and child. In the kDeletedLater case one was
        // already counted before the world ended, so a second deletion would show up as 4.
        EXPECT_EQ(lifetimes.nodesDeleted.load(), 3) << "every node went with the engine, once";
    }
}

TEST(EngineObjectLifeCycle, AChildThatOutlivesAClearOfItsOwningListGoesWithTheEngineUnlessListedAgain) {
    // A clear empties the node's list in one change: a child released with it goes with its node, one held
    // elsewhere leaves its node to the node manager, as a plain remove does.
    for (const bool listedAgain : {false, true}) {
        SCOPED_TRACE(listedAgain);
        Lifetimes lifetimes;
        {
            TestWorld world;
            auto* root = new TestGroup(&lifetimes);
            world.setRoot(root);
            SmartPtr<TestLeaf> kept = leaf(lifetimes, 1);
            world.change([&] {
                root->insert(SmartPtr<TestComponent>(kept.get()), 0);
                // The temporary from leaf() dies at the end of this statement, which leaves the
                // group as the only holder of leaf 2. The clear below therefore releases leaf 2
                // but not `kept`.
                root->insert(SmartPtr<TestComponent>(leaf(lifetimes, 2).get()), 1);
            });
            world.runBlocks(1);
            world.change([&] { root->clear(); });
            world.runBlocks(1);
            world.tick();
            EXPECT_TRUE(static_cast<TestGroupNode*>(root->getNode())->mOwned.empty());
            EXPECT_EQ(lifetimes.nodesDeleted.load(), 1) << "the released child's node went with it";
            EXPECT_TRUE(world.keepsRemovedNode(kept->getNode())) << "kept while it may be listed again";
            if (listedAgain) {
                world.change([&] { root->insert(SmartPtr<TestComponent>(kept.get()), 0); });
                world.runBlocks(1);
                EXPECT_EQ(kept->getNode()->getParent(), root->getNode());
                EXPECT_FALSE(world.keepsRemovedNode(kept->getNode()));
            }
        }
        // Root, `kept` and leaf 2 make three. Leaf 2's node was counted at the tick, the other two
        // when the world went.
        EXPECT_EQ(lifetimes.nodesDeleted.load(), 3) << "every node went with the engine, once";
    }
}

TEST(EngineObjectLifeCycle, ANodeTheManagerKeepsStaysKeptWhenOnlyASharedListPointsAtIt) {
    // A shared list never deletes what it lists: listing a kept node there must leave it with the manager, and only
    // an owning list takes it back.
    for (const bool ownedAgain : {false, true}) {
        SCOPED_TRACE(ownedAgain);
        Lifetimes lifetimes;
        {
            TestWorld world;
            auto* root = new TestGroup(&lifetimes);
            world.setRoot(root);
            SmartPtr<TestLeaf> kept = leaf(lifetimes, 1);
            world.change([&] { root->insert(SmartPtr<TestComponent>(kept.get()), 0); });
            world.runBlocks(1);
            world.change([&] { root->remove(0); });
            world.runBlocks(1);
            // Publishes straight to list 1, the shared one, without TestGroup::insert(), so
            // mChildren stays empty and only the node side changes. The node's adoptsChildren()
            // accepts list 0 alone, which is why this listing takes no ownership.
            world.change([&] { EngineObject::publishChild(root->getNode(), 1, kept.get(), 0); });
            world.runBlocks(1);
            EXPECT_EQ(static_cast<TestGroupNode*>(root->getNode())->mShared.size(), 1);
            EXPECT_TRUE(world.keepsRemovedNode(kept->getNode())) << "a shared listing does not own it";
            if (ownedAgain) {
                world.change([&] { root->insert(SmartPtr<TestComponent>(kept.get()), 0); });
                world.runBlocks(1);
                EXPECT_FALSE(world.keepsRemovedNode(kept->getNode()));
                EXPECT_EQ(kept->getNode()->getParent(), root->getNode());
            }
            EXPECT_EQ(lifetimes.nodesDeleted.load(), 0);
        }
        // Root and `kept` make two. When owned again, `kept` is listed in both mOwned and mShared
        // at the end, and must still be deleted a single time.
        EXPECT_EQ(lifetimes.nodesDeleted.load(), 2) << "every node went with the engine, once";
    }
}

TEST(EngineObjectLifeCycle, MessagesArriveInOrderAndNoneReachesAnObjectPendingDeletion) {
    Lifetimes lifetimes;
    TestWorld world;
    auto* root = new TestGroup(&lifetimes);
    world.setRoot(root);
    SmartPtr<TestLeaf> child = leaf(lifetimes, 1);
    world.change([&] { root->insert(SmartPtr<TestComponent>(child.get()), 0); });
    world.runBlocks(1);
    child->leafNode()->mPostsMessages = true;
    // Run 1 came before the flag was set, so these five blocks are runs 2 to 6 and post those
    // numbers. Nothing is delivered until the tick.
    world.runBlocks(5);
    world.tick();
    EXPECT_EQ(child->mMessages, (std::vector<int32>{2, 3, 4, 5, 6}));

    // Released inside a batch: the object stays (count zero); what its node posts meanwhile is dropped.
    auto* raw = child.get();
    world.change([&] {
        root->remove(0);
        child = nullptr;
    });
    // Zero blocks means the loop never reaches applyBatches(), so the removal is committed but not
    // yet applied and the node is still attached.
    world.runBlocks(0);
    raw->leafNode()->process(world.mContext); // a last message, before the block that detaches it
    EXPECT_EQ(lifetimes.objectsDeleted.load(), 0);
    world.runBlocks(1);
    world.tick();
    EXPECT_EQ(lifetimes.objectsDeleted.load(), 1);
}

TEST(EngineObjectLifeCycle, AnObjectWithoutNodeOrBatchGoesAtOnce) {
    Lifetimes lifetimes;
    {
        // No TestWorld exists yet, so this deletion happens without any node manager having been
        // set up by the test.
        SmartPtr<TestLeaf> alone = leaf(lifetimes, 0);
    }
    EXPECT_EQ(lifetimes.objectsDeleted.load(), 1);

    TestWorld world;
    SmartPtr<TestLeaf> withNode = leaf(lifetimes, 0);
    EngineObjectNode* node = withNode->getOrCreateNode();
    EXPECT_EQ(withNode->getOrCreateNode(), node) << "created once";
    withNode = nullptr;
    EXPECT_EQ(lifetimes.objectsDeleted.load(), 2) << "no batch open: deleted at once";
    EXPECT_EQ(lifetimes.nodesDeleted.load(), 0) << "the node stays with its owner";
    // The node was never put in a list, so the test is its owner and has to delete it itself.
    delete node;
}

TEST(EngineObjectLifeCycle, LostMessagesFreeTheirPayloadAndAreCounted) {
    struct Payload : engine::NodeMessagePayload {
        explicit Payload(std::atomic<int>* freed) : mFreed(freed) {}
        ~Payload() override { ++*mFreed; }
        std::atomic<int>* mFreed;
    };
    Lifetimes lifetimes;
    TestWorld world;
    SmartPtr<TestLeaf> child = leaf(lifetimes, 0);
    EngineObjectNode* node = child->getOrCreateNode();
    std::atomic<int> freed{0};
    // With no tick in between, the first kMessageCapacity messages fill the queue and the last
    // three find it full. Those three payloads are freed during the post itself, the rest once the
    // tick has delivered them.
    const int total = engine::NodeManager::kMessageCapacity + 3;
    for (int i = 0; i < total; ++i) {
        node->postMessageToObject(i, new Payload(&freed));
    }
    EXPECT_EQ(world.mManager.droppedMessageCount(), 3u);
    EXPECT_EQ(freed.load(), 3);
    world.tick();
    EXPECT_EQ(freed.load(), total);
    EXPECT_EQ(child->mMessages.size(), static_cast<size_t>(engine::NodeManager::kMessageCapacity));
    // The object is released first, with no batch open, so it goes at once and leaves the node to
    // be deleted by the test.
    child = nullptr;
    delete node;
}

TEST(EngineObjectLifeCycle, AChildReleasedWithItsParentInOneBatchIsDeletedOnce) {
    for (const bool childFirst : {true, false}) {
        Lifetimes lifetimes;
        TestWorld world;
        auto* root = new TestGroup(&lifetimes);
        world.setRoot(root);
        SmartPtr<TestGroup> group(new TestGroup(&lifetimes));
        SmartPtr<TestLeaf> child = leaf(lifetimes, 1);
        // The group has no node yet, so this only fills mChildren. The child's node is created
        // later, when inserting the group into root creates the group's node and its initialize()
        // walks the children.
        group->insert(SmartPtr<TestComponent>(child.get()), 0);
        world.change([&] { root->insert(SmartPtr<TestComponent>(group.get()), 0); });
        world.runBlocks(1);
        ASSERT_EQ(child->leafNode()->mRuns.load(), 1);
        // Both objects lose their last outside reference in the same change set, the group by its removal.
        world.change([&] {
            if (childFirst) {
                // Clearing the vector directly skips TestGroup::clear(), so nothing is unpublished
                // and the child's node stays in the group node's owning list.
                group->mChildren.clear(); // the child's deletion is queued while its node is still listed
                child = nullptr;
                root->remove(0);
                group = nullptr;
            } else {
                // In this order the group reaches count zero first but stays alive awaiting its
                // node, and its mChildren still holds the child. Dropping `child` is then not the
                // last release; that comes when the group is destroyed.
                root->remove(0);
                group = nullptr;
                child = nullptr;
            }
        });
        world.runBlocks(1);
        world.tick();
        // Two objects and two nodes, the group's and the child's; root stays alive in the world.
        EXPECT_EQ(lifetimes.objectsDeleted.load(), 2) << childFirst;
        EXPECT_EQ(lifetimes.nodesDeleted.load(), 2) << childFirst;
    }
}

TEST(EngineObjectLifeCycle, ReleasingAParentDeletesChildrenHeldOnlyByItInTheSamePass) {
    Lifetimes lifetimes;
    TestWorld world;
    auto* root = new TestGroup(&lifetimes);
    world.setRoot(root);
    SmartPtr<TestGroup> group(new TestGroup(&lifetimes));
    for (int i = 0; i < 3; ++i) {
        group->insert(SmartPtr<TestComponent>(leaf(lifetimes, i).get()), i);
    }
    world.change([&] { root->insert(SmartPtr<TestComponent>(group.get()), 0); });
    // Root's list still holds the group, so this release outside a batch deletes nothing. It makes
    // the later remove(0) the last release.
    group = nullptr;
    world.runBlocks(1);
    world.change([&] { root->remove(0); });
    world.runBlocks(1);
    // Read before the tick, because the tick retires the applied batch. The count falls only if
    // deleting the leaves does not put a new batch in its place.
    const int64 batches = world.mManager.batchesInFlight();
    world.tick();
    // The group and its three leaves make four: destroying the group empties its mChildren, and
    // the leaves released by that go within the same processReturns() call.
    EXPECT_EQ(lifetimes.objectsDeleted.load(), 4);
    EXPECT_EQ(lifetimes.nodesDeleted.load(), 4);
    EXPECT_LT(world.mManager.batchesInFlight(), batches) << "no further round trip";
    EXPECT_TRUE(world.mManager.pendingDeletions().empty());
}

} // namespace
} // namespace vnl::core::test
