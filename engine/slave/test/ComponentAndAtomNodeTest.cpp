#include "engine/slave/model/AtomNode.h"
#include "engine/slave/model/ComponentWithChannelCount.h"
#include "engine/slave/model/Atom.h"
#include "engine/slave/model/BooleanPort.h"
#include "engine/slave/model/DoubleAudioPort.h"
#include "engine/slave/model/FulgorEventPort.h"
#include "engine/slave/model/MidiPort.h"
#include "engine/slave/model/NotePort.h"
#include "engine/slave/model/SignalPort.h"
#include "engine/slave/model/TriggerPort.h"
#include "engine/slave/model/track/TrackGroup.h"
#include "engine/slave/model/track/TrackGroupNode.h"
#include "engine/slave/test/DeviceTestSupport.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "schema/vantel_core/AudioPortBase.h"

#include "base/core/ThreadPool.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/ParallelComponentExecutor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace vnl::core::test {
namespace {

SmartPtr<TestLeaf> leaf(Lifetimes& lifetimes, int index) {
    return SmartPtr<TestLeaf>(new TestLeaf(&lifetimes, index));
}

/// Every component `node` waits for ran before it in the last block.
void expectRanAfterItsDependencies(const TestLeafNode& node, size_t leaf) {
    for (const engine::ExecutableComponent* dependency : node.mDependencies) {
        EXPECT_LT(static_cast<const TestLeafNode*>(dependency)->mRunStamp, node.mRunStamp) << "leaf " << leaf;
    }
}

/// A chain and a fan of leaves under an ordered root, with a nested group; returns the leaves.
std::vector<SmartPtr<TestLeaf>> buildTree(Lifetimes& lifetimes, TestWorld& world, TestGroup* root) {
    std::vector<SmartPtr<TestLeaf>> leaves;
    for (int i = 0; i < 24; ++i) {
        leaves.push_back(leaf(lifetimes, i));
    }
    SmartPtr<TestGroup> nested(new TestGroup(&lifetimes, true, true));
    world.change([&] {
        for (int i = 0; i < 16; ++i) {
            root->insert(SmartPtr<TestComponent>(leaves[static_cast<size_t>(i)].get()), i);
        }
        root->insert(SmartPtr<TestComponent>(nested.get()), 16);
        for (int i = 16; i < 24; ++i) {
            nested->insert(SmartPtr<TestComponent>(leaves[static_cast<size_t>(i)].get()), i - 16);
        }
    });
    // Dependencies are fixed before the first block: a chain 0 <- 1 <- 2, a fan 3 <- 4..9, nested 16 <- 17 <- 18.
    auto dependOn = [&](int node, int on) {
        leaves[static_cast<size_t>(node)]->leafNode()->mDependencies.push_back(leaves[static_cast<size_t>(on)]->leafNode());
    };
    dependOn(1, 0);
    dependOn(2, 1);
    for (int i = 4; i < 10; ++i) {
        dependOn(i, 3);
    }
    dependOn(17, 16);
    dependOn(18, 17);
    dependOn(12, 20);
    return leaves;
}

TEST(ComponentNodeChildren, SerialAndParallelRunsGiveBitIdenticalOutput) {
    base::core::ThreadPool pool(base::core::String("audio"), 4, 0);
    ComponentNodeWithChildren::setExecutorPool(&pool);
    std::vector<std::vector<float>> outputs[2];
    for (const bool parallel : {false, true}) {
        ComponentNodeWithChildren::setMultiCore(parallel);
        Lifetimes lifetimes;
        TestWorld world;
        auto* root = new TestGroup(&lifetimes, true);
        world.setRoot(root);
        std::vector<SmartPtr<TestLeaf>> leaves = buildTree(lifetimes, world, root);
        world.runBlocks(3);
        for (auto& each : leaves) {
            EXPECT_EQ(each->leafNode()->mRuns.load(), 3) << "every child runs once per block";
            outputs[parallel].emplace_back(each->leafNode()->mOutput, each->leafNode()->mOutput + TestLeafNode::kFrames);
        }
        EXPECT_LT(leaves[0]->leafNode()->mRunStamp, leaves[1]->leafNode()->mRunStamp);
        EXPECT_LT(leaves[1]->leafNode()->mRunStamp, leaves[2]->leafNode()->mRunStamp);
        if (parallel) { // serially the array order holds, whatever a child waits for
            EXPECT_LT(leaves[20]->leafNode()->mRunStamp, leaves[12]->leafNode()->mRunStamp);
        }
    }
    ComponentNodeWithChildren::setMultiCore(true);
    ComponentNodeWithChildren::setExecutorPool(nullptr);
    ASSERT_EQ(outputs[0].size(), outputs[1].size());
    for (size_t i = 0; i < outputs[0].size(); ++i) {
        EXPECT_EQ(std::memcmp(outputs[0][i].data(), outputs[1][i].data(), sizeof(float) * TestLeafNode::kFrames), 0)
            << "leaf " << i;
    }
}

TEST(ComponentNodeChildren, NoChildIsSkippedAndTheOrderedArrayGrowsOnlyThroughBatches) {
    base::core::ThreadPool pool(base::core::String("audio"), 2, 0);
    ComponentNodeWithChildren::setExecutorPool(&pool);
    Lifetimes lifetimes;
    TestWorld world;
    auto* root = new TestGroup(&lifetimes, true);
    world.setRoot(root);
    std::vector<SmartPtr<TestLeaf>> leaves;
    // More children than the executor takes (1,024) and than the ordered array first holds, added while running.
    for (int round = 0; round < 3; ++round) {
        world.change([&] {
            for (int i = 0; i < 400; ++i) {
                leaves.push_back(leaf(lifetimes, static_cast<int>(leaves.size())));
                root->insert(SmartPtr<TestComponent>(leaves.back().get()), static_cast<int32>(leaves.size() - 1));
            }
        });
        world.runBlocks(1);
        world.tick();
    }
    // A child waiting for a node that is not collected (never published) still runs.
    SmartPtr<TestLeaf> outside = leaf(lifetimes, -1);
    outside->getOrCreateNode();
    leaves[5]->leafNode()->mDependencies.push_back(outside->leafNode());
    leaves[6]->leafNode()->mDependencies.push_back(leaves[5]->leafNode());
    ComponentNodeWithChildren::dependenciesChanged();
    world.runBlocks(1);
    auto* rootNode = static_cast<TestGroupNode*>(root->getNode());
    EXPECT_EQ(rootNode->droppedOrderedCount(), 0u);
    EXPECT_GE(rootNode->orderedCapacity(), 1200);
    for (size_t i = 0; i < leaves.size(); ++i) {
        const int expected = i < 400 ? 4 : i < 800 ? 3 : 2;
        ASSERT_EQ(leaves[i]->leafNode()->mRuns.load(), expected) << "leaf " << i;
    }
    EXPECT_LT(leaves[5]->leafNode()->mRunStamp, leaves[6]->leafNode()->mRunStamp);
    ComponentNodeWithChildren::setExecutorPool(nullptr);
    leaves[5]->leafNode()->mDependencies.clear();
    delete outside->getNode(); // no graph owns the node of an object that was never published
    outside = nullptr;
}

TEST(ComponentNodeChildren, AParallelRunKeepsItsPlanUntilWhatItCollectsOrAChildListOrADependencyChanges) {
    // Each row changes the tree between blocks, then runs three. A plan is built in the first block after a change
    // and kept for the next two; a plan that leaves a child to run serially is built every block. Every collected
    // leaf runs once per block after its dependencies, and the leaves end as a serial run of the same rows leaves
    // them.
    base::core::ThreadPool pool(base::core::String("audio"), 4, 0);
    ComponentNodeWithChildren::setExecutorPool(&pool);
    constexpr int kBlocks = 3;
    struct Row {
        const char* change;
        int collected;
        int built;
    };
    const Row rows[] = {{"first blocks", 24, 1},
                        {"nothing", 24, 0},
                        {"a child added", 25, 1},
                        {"a child removed", 24, 1},
                        {"two children swapped", 24, 1},
                        {"a dependency added", 24, 1},
                        {"a nested group no longer flattened", 16, kBlocks}, // leaf 12 waits for one left out
                        {"the group flattened again", 24, 1},
                        {"nothing after all that", 24, 0}};
    std::vector<std::vector<float>> outputs[2];
    for (const bool parallel : {false, true}) {
        ComponentNodeWithChildren::setMultiCore(parallel);
        Lifetimes lifetimes;
        TestWorld world;
        auto* root = new TestGroup(&lifetimes, true);
        world.setRoot(root);
        std::vector<SmartPtr<TestLeaf>> leaves = buildTree(lifetimes, world, root);
        SmartPtr<TestLeaf> added = leaf(lifetimes, 24);
        auto* rootNode = static_cast<TestGroupNode*>(root->getNode());
        auto* nestedNode = static_cast<TestGroupNode*>(root->mChildren[16]->getNode());
        std::vector<TestLeaf*> inTree;
        for (auto& each : leaves) {
            inTree.push_back(each.get());
        }
        const std::function<void()> changes[] = {
            [] {},
            [] {},
            [&] {
                world.change([&] { root->insert(SmartPtr<TestComponent>(added.get()), 3); });
                inTree.push_back(added.get());
            },
            [&] {
                world.change([&] { root->remove(6); }); // leaf 5
                inTree.erase(std::find(inTree.begin(), inTree.end(), leaves[5].get()));
            },
            [&] {
                world.change([&] {
                    SmartPtr<TestComponent> first = root->mChildren[0];
                    root->remove(0);
                    root->insert(first, 1);
                });
            },
            [&] {
                leaves[7]->leafNode()->mDependencies.push_back(leaves[11]->leafNode());
                ComponentNodeWithChildren::dependenciesChanged();
            },
            [&] { nestedNode->setFlattened(false); },
            [&] { nestedNode->setFlattened(true); },
            [] {},
        };
        for (size_t r = 0; r < std::size(rows); ++r) {
            const Row& row = rows[r];
            SCOPED_TRACE(testing::Message() << row.change << (parallel ? ", parallel" : ", serial"));
            changes[r]();
            std::vector<int> runsBefore;
            for (TestLeaf* each : inTree) {
                runsBefore.push_back(each->leafNode()->mRuns.load());
            }
            const base::core::uint64 built = rootNode->builtPlanCount();
            const base::core::uint64 kept = rootNode->keptPlanCount();
            world.runBlocks(kBlocks);
            int collected = 0;
            for (size_t i = 0; i < inTree.size(); ++i) {
                const TestLeafNode* node = inTree[i]->leafNode();
                const int runs = node->mRuns.load() - runsBefore[i];
                ASSERT_TRUE(runs == 0 || runs == kBlocks) << "leaf " << i << " ran " << runs << " times";
                collected += runs == kBlocks ? 1 : 0;
                if (parallel && runs == kBlocks) {
                    expectRanAfterItsDependencies(*node, i);
                }
                outputs[parallel].emplace_back(node->mOutput, node->mOutput + TestLeafNode::kFrames);
            }
            EXPECT_EQ(collected, row.collected);
            if (parallel) {
                EXPECT_EQ(rootNode->builtPlanCount() - built, static_cast<base::core::uint64>(row.built));
                EXPECT_EQ(rootNode->keptPlanCount() - kept, static_cast<base::core::uint64>(kBlocks - row.built));
            }
        }
        leaves[7]->leafNode()->mDependencies.clear();
    }
    ComponentNodeWithChildren::setMultiCore(true);
    ComponentNodeWithChildren::setExecutorPool(nullptr);
    ASSERT_EQ(outputs[0].size(), outputs[1].size());
    for (size_t i = 0; i < outputs[0].size(); ++i) {
        EXPECT_EQ(outputs[0][i], outputs[1][i]) << "leaf snapshot " << i;
    }
}

TEST(ComponentNodeChildren, ACollectionIsReusedUntilAListACallbacksEmptinessOrAFlatteningChangesAndEachIsSeenAtOnce) {
    // Each row changes the tree between blocks, then runs three: the first collects anew and the others reuse what
    // it collected, and every change shows in the very next block (a leaf runs in all three blocks or in none). The
    // root reuses its own collection, or collects every block, as one that reads other state does, and the nested
    // group reuses its part of it.
    base::core::ThreadPool pool(base::core::String("audio"), 4, 0);
    ComponentNodeWithChildren::setExecutorPool(&pool);
    constexpr int kBlocks = 3;
    struct Row {
        const char* change;
        int ran;
        int reusedByRoot;
        int reusedByNested;
    };
    const Row rows[] = {{"first blocks", 24, 2, 2},
                        {"nothing", 24, 3, 3},
                        {"a root leaf's callback emptied", 23, 2, 2},
                        {"that callback published again", 24, 2, 2},
                        {"a nested leaf's callback emptied", 23, 2, 2},
                        {"that callback published again", 24, 2, 2},
                        {"the nested group no longer flattened", 16, 2, 0},
                        {"the group flattened again", 24, 2, 2},
                        {"a leaf added to the nested group", 25, 2, 2},
                        {"nothing after all that", 25, 3, 3}};
    for (const bool rootReuses : {true, false}) {
        Lifetimes lifetimes;
        TestWorld world;
        auto* root = new TestGroup(&lifetimes, true);
        world.setRoot(root);
        std::vector<SmartPtr<TestLeaf>> leaves = buildTree(lifetimes, world, root);
        SmartPtr<TestLeaf> added = leaf(lifetimes, 24);
        auto* rootNode = static_cast<TestGroupNode*>(root->getNode());
        rootNode->mCollectsFromChildListsAlone = rootReuses;
        auto* nested = static_cast<TestGroup*>(root->mChildren[16].get());
        auto* nestedNode = static_cast<TestGroupNode*>(nested->getNode());
        std::vector<TestLeaf*> all;
        for (auto& each : leaves) {
            all.push_back(each.get());
        }
        all.push_back(added.get());
        const std::function<void()> changes[] = {
            [] {},
            [] {},
            [&] { leaves[5]->leafNode()->setBypassed(true); },
            [&] { leaves[5]->leafNode()->setBypassed(false); },
            [&] { leaves[21]->leafNode()->setBypassed(true); },
            [&] { leaves[21]->leafNode()->setBypassed(false); },
            [&] { nestedNode->setFlattened(false); },
            [&] { nestedNode->setFlattened(true); },
            [&] { world.change([&] { nested->insert(SmartPtr<TestComponent>(added.get()), 8); }); },
            [] {},
        };
        for (size_t r = 0; r < std::size(rows); ++r) {
            const Row& row = rows[r];
            SCOPED_TRACE(testing::Message() << row.change << (rootReuses ? ", root reusing" : ", root collecting"));
            changes[r]();
            // The added leaf has no node before it joins the tree.
            const auto runsOf = [](TestLeaf* each) { return each->getNode() != nullptr ? each->leafNode()->mRuns.load() : 0; };
            std::vector<int> runsBefore;
            for (TestLeaf* each : all) {
                runsBefore.push_back(runsOf(each));
            }
            const base::core::uint64 byRoot = rootNode->reusedCollectionCount();
            const base::core::uint64 byNested = nestedNode->reusedCollectionCount();
            world.runBlocks(kBlocks);
            int ran = 0;
            for (size_t i = 0; i < all.size(); ++i) {
                const int runs = runsOf(all[i]) - runsBefore[i];
                ASSERT_TRUE(runs == 0 || runs == kBlocks) << "leaf " << i << " ran " << runs << " times";
                ran += runs == kBlocks ? 1 : 0;
            }
            EXPECT_EQ(ran, row.ran);
            EXPECT_EQ(rootNode->reusedCollectionCount() - byRoot,
                      static_cast<base::core::uint64>(rootReuses ? row.reusedByRoot : 0));
            EXPECT_EQ(nestedNode->reusedCollectionCount() - byNested,
                      static_cast<base::core::uint64>(rootReuses ? 0 : row.reusedByNested));
        }
        for (auto& each : leaves) {
            each->leafNode()->mDependencies.clear();
        }
    }
    ComponentNodeWithChildren::setExecutorPool(nullptr);
}

TEST(ComponentNodeChildren, ATrackGroupSwitchedOffOrOnStaysCollectedAndEachSwitchShowsFromTheVeryNextBlock) {
    // A track group nested in an ordered parent is collected in place whether it and the groups around it are
    // active or not: its tracks, which do not run while it is off, still follow the transport (their callbacks
    // say so). The parent reuses what it collected meanwhile, and each switch shows in the next block.
    Lifetimes lifetimes;
    TestWorld world;
    auto* root = new TestGroup(&lifetimes, true);
    world.setRoot(root);
    SmartPtr<TestLeaf> outside = leaf(lifetimes, 0);
    world.change([&] { root->insert(SmartPtr<TestComponent>(outside.get()), 0); });
    world.runBlocks(1);
    auto* rootNode = static_cast<TestGroupNode*>(root->getNode());
    SmartPtr<TrackGroup> group = make<TrackGroup>();
    group->ChannelBase::setActive(true);
    // No node manager returns these nodes to their objects here: the test owns them and lets them go at the end.
    std::unique_ptr<EngineObjectNode> groupNodeOwner(group->getOrCreateNode());
    auto* groupNode = static_cast<TrackGroupNode*>(groupNodeOwner.get());
    SmartPtr<TestLeaf> inside = leaf(lifetimes, 1);
    std::unique_ptr<EngineObjectNode> insideNodeOwner(inside->getOrCreateNode());
    EngineObjectNode* insideNode = insideNodeOwner.get();
    groupNode->addChild(TrackGroupNode::kMainTracks, insideNode, 0);
    groupNode->updateProcessCallback();
    rootNode->addChild(1, groupNode, 0);
    const auto setActive = [&](bool active) {
        std::unique_ptr<engine::Arguments> value(engine::Arguments::ofBool(active));
        groupNode->setArguments(0, value.get());
    };
    struct Row {
        const char* change;
        std::function<void()> apply;
    };
    const Row rows[] = {
        {"active", [] {}},
        {"switched off", [&] { setActive(false); }},
        {"switched on", [&] { setActive(true); }},
        {"an enclosing group switched off", [&] { groupNode->setParentActive(false); }},
        {"the group switched off too", [&] { setActive(false); }},
        {"the enclosing group switched on", [&] { groupNode->setParentActive(true); }},
        {"both on", [&] { setActive(true); }},
    };
    constexpr int kBlocks = 3;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.change);
        row.apply();
        const int insideBefore = inside->leafNode()->mRuns.load();
        const int outsideBefore = outside->leafNode()->mRuns.load();
        const base::core::uint64 reused = rootNode->reusedCollectionCount();
        world.runBlocks(kBlocks);
        EXPECT_EQ(inside->leafNode()->mRuns.load() - insideBefore, kBlocks);
        EXPECT_EQ(outside->leafNode()->mRuns.load() - outsideBefore, kBlocks);
        EXPECT_GE(rootNode->reusedCollectionCount() - reused, static_cast<base::core::uint64>(kBlocks - 1));
    }
    rootNode->removeChild(1, groupNode, 0);
    groupNode->removeChild(TrackGroupNode::kMainTracks, insideNode, 0);
}

TEST(ComponentNodeChildren, ABlockRunAloneChecksTheArraysOrderOnlyAfterWhatItCollectsOrADependencyChanged) {
    // Each row changes the tree between blocks, then runs three small enough to run on this thread alone. The order
    // check marks the children with a new run, so the first leaf's mark tells the blocks that made it: the first
    // alone after a change, then none while the array runs in order; every block while a child waits for a later
    // one (those blocks go to the executor). Every collected leaf runs once per block after its dependencies.
    base::core::ThreadPool pool(base::core::String("audio"), 4, 0);
    ComponentNodeWithChildren::setExecutorPool(&pool);
    ComponentNodeWithChildren::setMultiCore(true);
    constexpr int kBlocks = 3;
    Lifetimes lifetimes;
    TestWorld world;
    auto* root = new TestGroup(&lifetimes, true);
    world.setRoot(root);
    std::vector<SmartPtr<TestLeaf>> leaves;
    for (int i = 0; i < 9; ++i) {
        leaves.push_back(leaf(lifetimes, i));
    }
    world.change([&] {
        for (int i = 0; i < 8; ++i) {
            root->insert(SmartPtr<TestComponent>(leaves[static_cast<size_t>(i)].get()), i);
        }
    });
    auto dependOn = [&](int node, int on) {
        leaves[static_cast<size_t>(node)]->leafNode()->mDependencies.push_back(leaves[static_cast<size_t>(on)]->leafNode());
    };
    dependOn(1, 0);
    dependOn(2, 1);
    dependOn(5, 3);
    std::vector<TestLeaf*> inTree;
    for (int i = 0; i < 8; ++i) {
        inTree.push_back(leaves[static_cast<size_t>(i)].get());
    }
    struct Row {
        const char* change;
        std::function<void()> apply;
        int checks;
    };
    const Row rows[] = {
        {"first blocks", [] {}, 2}, // the first, with no cost measured yet, goes to the executor
        {"nothing", [] {}, 0},
        {"a child added",
         [&] {
             world.change([&] { root->insert(SmartPtr<TestComponent>(leaves[8].get()), 8); });
             inTree.push_back(leaves[8].get());
         },
         1},
        {"a child removed",
         [&] {
             world.change([&] { root->remove(4); });
             inTree.erase(std::find(inTree.begin(), inTree.end(), leaves[4].get()));
         },
         1},
        {"two children swapped",
         [&] {
             world.change([&] {
                 SmartPtr<TestComponent> moved = root->mChildren[5];
                 root->remove(5);
                 root->insert(moved, 6);
             });
         },
         1},
        {"a dependency added in array order",
         [&] {
             dependOn(6, 7); // leaf 7 now runs before leaf 6
             ComponentNodeWithChildren::dependenciesChanged();
         },
         1},
        {"a dependency on a later child",
         [&] {
             dependOn(2, 6);
             ComponentNodeWithChildren::dependenciesChanged();
         },
         kBlocks},
        {"that dependency dropped",
         [&] {
             leaves[2]->leafNode()->mDependencies.pop_back();
             ComponentNodeWithChildren::dependenciesChanged();
         },
         1},
        {"nothing after all that", [] {}, 0},
    };
    const TestLeafNode* first = leaves[0]->leafNode();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.change);
        row.apply();
        std::vector<int> runsBefore;
        for (TestLeaf* each : inTree) {
            runsBefore.push_back(each->leafNode()->mRuns.load());
        }
        int checks = 0;
        for (int block = 0; block < kBlocks; ++block) {
            const base::core::uint64 mark = first->mExecutorMark.load();
            world.runBlocks(1);
            checks += first->mExecutorMark.load() != mark ? 1 : 0;
        }
        EXPECT_EQ(checks, row.checks);
        for (size_t i = 0; i < inTree.size(); ++i) {
            const TestLeafNode* node = inTree[i]->leafNode();
            EXPECT_EQ(node->mRuns.load() - runsBefore[i], kBlocks) << "leaf " << i;
            expectRanAfterItsDependencies(*node, i);
        }
    }
    for (auto& each : leaves) {
        each->leafNode()->mDependencies.clear();
    }
    ComponentNodeWithChildren::setExecutorPool(nullptr);
}

TEST(ComponentNodeChildren, TwoNodesRunningTheSameChildrenInTurnNeverRepeatAPlanTheOtherRebuilt) {
    // The root collects the nested group's leaves, and the group runs them too after every block: each build takes
    // over what the executor keeps in those leaves, so neither may repeat its plan after the other built one, even
    // a plan it does not keep itself (a leaf of the group waiting for one outside it).
    base::core::ThreadPool pool(base::core::String("audio"), 4, 0);
    ComponentNodeWithChildren::setExecutorPool(&pool);
    ComponentNodeWithChildren::setMultiCore(true);
    for (const bool groupKeepsItsPlan : {true, false}) {
        SCOPED_TRACE(groupKeepsItsPlan ? "the group keeps its plan" : "the group builds every block");
        Lifetimes lifetimes;
        TestWorld world;
        auto* root = new TestGroup(&lifetimes, true);
        world.setRoot(root);
        std::vector<SmartPtr<TestLeaf>> leaves = buildTree(lifetimes, world, root);
        // Out of array order, so the group never runs its leaves in order without the executor.
        leaves[17]->leafNode()->mDependencies.push_back(leaves[19]->leafNode());
        if (!groupKeepsItsPlan) {
            leaves[21]->leafNode()->mDependencies.push_back(leaves[0]->leafNode());
        }
        auto* nestedNode = static_cast<TestGroupNode*>(root->mChildren[16]->getNode());
        constexpr int kBlocks = 4;
        world.runBlocks(kBlocks, [&] { nestedNode->processChildren(world.mContext); });
        for (size_t i = 0; i < leaves.size(); ++i) {
            EXPECT_EQ(leaves[i]->leafNode()->mRuns.load(), i < 16 ? kBlocks : 2 * kBlocks) << "leaf " << i;
        }
        auto* rootNode = static_cast<TestGroupNode*>(root->getNode());
        EXPECT_EQ(rootNode->builtPlanCount(), static_cast<base::core::uint64>(kBlocks));
        EXPECT_EQ(nestedNode->builtPlanCount(), static_cast<base::core::uint64>(kBlocks));
        leaves[17]->leafNode()->mDependencies.pop_back();
        leaves[21]->leafNode()->mDependencies.clear();
    }
    ComponentNodeWithChildren::setExecutorPool(nullptr);
}

TEST(ComponentNodeChildren, NestedOrderedNodesAreFlattenedOrLeftOutAndListsRunInOrder) {
    for (const bool flattened : {true, false}) {
        ComponentNodeWithChildren::setMultiCore(false);
        Lifetimes lifetimes;
        TestWorld world;
        auto* root = new TestGroup(&lifetimes, true);
        world.setRoot(root);
        SmartPtr<TestGroup> nested(new TestGroup(&lifetimes, true, flattened));
        SmartPtr<TestLeaf> inner = leaf(lifetimes, 1);
        SmartPtr<TestLeaf> outer = leaf(lifetimes, 2);
        nested->insert(SmartPtr<TestComponent>(inner.get()), 0);
        world.change([&] {
            root->insert(SmartPtr<TestComponent>(nested.get()), 0);
            root->insert(SmartPtr<TestComponent>(outer.get()), 1);
        });
        world.runBlocks(1);
        EXPECT_EQ(inner->leafNode()->mRuns.load(), flattened ? 1 : 0);
        EXPECT_EQ(outer->leafNode()->mRuns.load(), 1);
    }
    ComponentNodeWithChildren::setMultiCore(true);

    // List mode: list 0 in order, then list 1 (a shared listing of a node owned by list 0).
    Lifetimes lifetimes;
    TestWorld world;
    auto* root = new TestGroup(&lifetimes, false);
    world.setRoot(root);
    SmartPtr<TestLeaf> a = leaf(lifetimes, 1);
    SmartPtr<TestLeaf> b = leaf(lifetimes, 2);
    world.change([&] {
        root->insert(SmartPtr<TestComponent>(b.get()), 0);
        root->insert(SmartPtr<TestComponent>(a.get()), 0);
        root->share(b.get());
    });
    world.runBlocks(1);
    EXPECT_LT(a->leafNode()->mRunStamp, b->leafNode()->mRunStamp);
    EXPECT_EQ(b->leafNode()->mRuns.load(), 2) << "listed twice, run twice";
}

/// A leaf that spins for `mSpin` per run and records how many threads its block may split work over.
class SpinningLeafNode : public TestLeafNode {
public:
    using TestLeafNode::TestLeafNode;
    engine::ProcessCallback getProcessCallback() override {
        return engine::ProcessCallback::bind<&SpinningLeafNode::run>(this);
    }
    void run(engine::ProcessContext& context) {
        process(context);
        const auto until = std::chrono::steady_clock::now() + mSpin.load();
        while (std::chrono::steady_clock::now() < until) {
        }
        mPartThreads.store(engine::ParallelComponentExecutor::partThreads());
    }

    std::atomic<std::chrono::microseconds> mSpin{std::chrono::microseconds(0)};
    std::atomic<int32> mPartThreads{0};
};
class SpinningLeaf : public TestLeaf {
public:
    SpinningLeaf(Lifetimes* lifetimes, int index) : TestLeaf(lifetimes, index), mIndex(index) {}
    EngineObjectNode* createNode() override { return new SpinningLeafNode(this, mLifetimes, mIndex); }
    SpinningLeafNode* spinningNode() { return static_cast<SpinningLeafNode*>(getNode()); }

private:
    int mIndex;
};

TEST(ComponentNodeChildren, ABlockTooSmallToShareRunsInArrayOrderAndStartsSharingOnceItsCostGrows) {
    // c waits for a. The executor runs a dependant as soon as its dependency is done (a, c, b); a block the
    // executor would not share runs in array order (a, b, c) without it, and its cost still counts.
    base::core::ThreadPool pool(base::core::String("audio"), 4, 0);
    ComponentNodeWithChildren::setExecutorPool(&pool);
    ComponentNodeWithChildren::setMultiCore(true);
    Lifetimes lifetimes;
    TestWorld world;
    auto* root = new TestGroup(&lifetimes, true);
    world.setRoot(root);
    std::vector<SmartPtr<SpinningLeaf>> leaves;
    world.change([&] {
        for (int i = 0; i < 3; ++i) {
            leaves.emplace_back(new SpinningLeaf(&lifetimes, i));
            root->insert(SmartPtr<TestComponent>(leaves.back().get()), i);
        }
    });
    SpinningLeafNode* a = leaves[0]->spinningNode();
    SpinningLeafNode* b = leaves[1]->spinningNode();
    SpinningLeafNode* c = leaves[2]->spinningNode();
    c->mDependencies.push_back(a);

    struct Block {
        bool arrayOrder;
        int32 partThreads;
    };
    constexpr int kBlocks = 4;
    std::vector<Block> seen(kBlocks);
    auto run = [&] {
        int block = 0;
        world.runBlocks(kBlocks, [&] {
            seen[static_cast<size_t>(block++)] = Block{b->mRunStamp < c->mRunStamp, b->mPartThreads.load()};
        });
    };
    // Phases: a cost far below the period's quarter (a 128 s period); b's cost grown past a 2,667 us period's
    // quarter; the cost down again. The first block ever has no measured cost and shares; a block shares once the
    // cost of the block before it, as one thread saw it, nears the deadline, and falls back at once.
    struct Phase {
        double sampleRate;
        int spinMicros;
        bool shared[kBlocks];
    };
    const Phase phases[] = {{1.0, 0, {true, false, false, false}},
                            {48000.0, 1000, {false, true, true, true}},
                            {1.0, 0, {false, false, false, false}}};
    for (const Phase& phase : phases) {
        SCOPED_TRACE(phase.spinMicros);
        world.mContext.setSampleRate(phase.sampleRate);
        b->mSpin.store(std::chrono::microseconds(phase.spinMicros));
        run();
        for (int i = 0; i < kBlocks; ++i) {
            const Block& block = seen[static_cast<size_t>(i)];
            EXPECT_EQ(block.partThreads > 1, phase.shared[i]) << "block " << i << ": " << block.partThreads;
            if (!phase.shared[i]) {
                EXPECT_TRUE(block.arrayOrder) << "block " << i << " ran c before b";
            }
        }
    }
    ComponentNodeWithChildren::setExecutorPool(nullptr);
    c->mDependencies.clear();
}

TEST(ComponentNodeChildren, ChildrenInOneDependencyChainAreNeverSharedNorTimedAndOtherArraysShareOnceDear) {
    // A leaf spinning 700 us costs more than a quarter of a 2,667 us period. A block shares once the block before it
    // cost that much as one thread saw it (the first block ever shares, its cost unknown) and falls back once one is
    // cheap; an array whose children each wait for the one before it runs one child at a time on
    // any number of threads, so it is never shared and its cost never measured. Rows: the graph (leaves under the
    // root, then those under a nested group flattened into it; the leaves each waits for), whether it is a chain.
    // Phases: dear, cheap, dear again, and the blocks of each that an array other than a chain shares.
    base::core::ThreadPool pool(base::core::String("audio"), 4, 0);
    ComponentNodeWithChildren::setExecutorPool(&pool);
    ComponentNodeWithChildren::setMultiCore(true);
    constexpr int kBlocks = 4;
    struct Row {
        const char* graph;
        int rootLeaves;
        int nestedLeaves;
        std::vector<std::pair<int, int>> waits; // {leaf, the leaf it waits for}
        bool chain;
    };
    const Row rows[] = {
        {"one leaf", 1, 0, {}, true},
        {"three in a chain", 3, 0, {{1, 0}, {2, 1}}, true},
        {"a chain through a nested group", 1, 2, {{1, 0}, {2, 1}}, true},
        {"three apart", 3, 0, {}, false},
        {"a chain and a leaf apart", 3, 0, {{1, 0}}, false},
        {"a leaf waiting for two", 3, 0, {{1, 0}, {2, 1}, {2, 0}}, false},
        {"a chain out of array order", 2, 0, {{0, 1}}, false},
        {"nested leaves apart", 1, 2, {}, false},
    };
    struct Phase {
        int spinMicros;
        bool shared[kBlocks];
    };
    const Phase sharingPhases[] = {
        {700, {true, true, true, true}}, {0, {true, false, false, false}}, {700, {false, true, true, true}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.graph);
        Lifetimes lifetimes;
        TestWorld world;
        auto* root = new TestGroup(&lifetimes, true);
        world.setRoot(root);
        SmartPtr<TestGroup> nested(new TestGroup(&lifetimes, true, true));
        std::vector<SmartPtr<SpinningLeaf>> leaves;
        world.change([&] {
            for (int i = 0; i < row.rootLeaves + row.nestedLeaves; ++i) {
                leaves.emplace_back(new SpinningLeaf(&lifetimes, i));
                if (i < row.rootLeaves) {
                    root->insert(SmartPtr<TestComponent>(leaves.back().get()), i);
                } else {
                    nested->insert(SmartPtr<TestComponent>(leaves.back().get()), i - row.rootLeaves);
                }
            }
            if (row.nestedLeaves > 0) {
                root->insert(SmartPtr<TestComponent>(nested.get()), row.rootLeaves);
            }
        });
        for (const auto& [leafIndex, on] : row.waits) {
            leaves[static_cast<size_t>(leafIndex)]->spinningNode()->mDependencies.push_back(
                leaves[static_cast<size_t>(on)]->spinningNode());
        }
        world.mContext.setSampleRate(48000.0);
        auto* rootNode = static_cast<TestGroupNode*>(root->getNode());
        for (const Phase& phase : sharingPhases) {
            SCOPED_TRACE(phase.spinMicros);
            for (auto& each : leaves) {
                each->spinningNode()->mSpin.store(std::chrono::microseconds(phase.spinMicros));
            }
            std::vector<int32> partThreads(kBlocks);
            int block = 0;
            world.runBlocks(kBlocks, [&] {
                partThreads[static_cast<size_t>(block++)] = leaves[0]->spinningNode()->mPartThreads.load();
            });
            for (int i = 0; i < kBlocks; ++i) {
                EXPECT_EQ(partThreads[static_cast<size_t>(i)] > 1, !row.chain && phase.shared[i]) << "block " << i;
            }
            for (size_t i = 0; i < leaves.size(); ++i) {
                expectRanAfterItsDependencies(*leaves[i]->spinningNode(), i);
            }
        }
        EXPECT_EQ(rootNode->orderedCosts().mLast == engine::ParallelComponentExecutor::kUnknownCost, row.chain);
        for (auto& each : leaves) {
            each->spinningNode()->mDependencies.clear();
        }
    }
    ComponentNodeWithChildren::setExecutorPool(nullptr);
}

TEST(ComponentNodeChildren, AChainThatGainsALeafApartSharesOnceDearAndStopsWhenItIsAChainAgain) {
    // A chain of two, dear from the start, never shares; a leaf that waits for neither makes the array one the
    // executor may share, and its first block, with no cost measured while it was a chain, shares as the first
    // block ever does; without that leaf, or with one that waits for the second, it is a chain again.
    base::core::ThreadPool pool(base::core::String("audio"), 4, 0);
    ComponentNodeWithChildren::setExecutorPool(&pool);
    ComponentNodeWithChildren::setMultiCore(true);
    constexpr int kBlocks = 3;
    Lifetimes lifetimes;
    TestWorld world;
    world.mContext.setSampleRate(48000.0);
    auto* root = new TestGroup(&lifetimes, true);
    world.setRoot(root);
    std::vector<SmartPtr<SpinningLeaf>> leaves;
    for (int i = 0; i < 4; ++i) {
        leaves.emplace_back(new SpinningLeaf(&lifetimes, i));
    }
    world.change([&] {
        for (int i = 0; i < 2; ++i) {
            root->insert(SmartPtr<TestComponent>(leaves[static_cast<size_t>(i)].get()), i);
        }
    });
    auto node = [&](int index) { return leaves[static_cast<size_t>(index)]->spinningNode(); };
    node(1)->mDependencies.push_back(node(0));
    struct Step {
        const char* change;
        std::function<void()> apply;
        bool shared[kBlocks];
    };
    const Step steps[] = {
        {"a chain of two", [] {}, {false, false, false}},
        {"a leaf apart added",
         [&] { world.change([&] { root->insert(SmartPtr<TestComponent>(leaves[2].get()), 2); }); },
         {true, true, true}},
        {"that leaf taken out", [&] { world.change([&] { root->remove(2); }); }, {false, false, false}},
        {"a leaf waiting for the second added",
         [&] {
             world.change([&] { root->insert(SmartPtr<TestComponent>(leaves[3].get()), 2); });
             node(3)->mDependencies.push_back(node(1));
             ComponentNodeWithChildren::dependenciesChanged();
         },
         {false, false, false}},
        {"that leaf waiting for nothing",
         [&] {
             node(3)->mDependencies.clear();
             ComponentNodeWithChildren::dependenciesChanged();
         },
         {true, true, true}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.change);
        step.apply();
        for (int i : {0, 1, 3}) {
            if (node(i) != nullptr) {
                node(i)->mSpin.store(std::chrono::microseconds(700));
            }
        }
        std::vector<int32> partThreads(kBlocks);
        int block = 0;
        world.runBlocks(kBlocks,
                        [&] { partThreads[static_cast<size_t>(block++)] = node(0)->mPartThreads.load(); });
        for (int i = 0; i < kBlocks; ++i) {
            EXPECT_EQ(partThreads[static_cast<size_t>(i)] > 1, step.shared[i]) << "block " << i;
        }
    }
    node(1)->mDependencies.clear();
    ComponentNodeWithChildren::setExecutorPool(nullptr);
}

/// A processor without ports that counts its runs and records the context it ran with.
class CountingProcessor : public engine::Processor {
public:
    CountingProcessor(const engine::ProcessorConstructionRecord&, engine::ProcessorVoice voice)
        : mVoice(voice.mVoiceIndex) {}
    ~CountingProcessor() override { ++sDeleted; }
    engine::Outport* getOutport(uint32) override { return nullptr; }
    engine::Inport* inport(uint32) override { return nullptr; }
    uint32 inportCount() const override { return 0; }
    uint32 outportCount() const override { return 0; }
    engine::ProcessCallback getProcessCallback() override {
        return engine::ProcessCallback::bind<&CountingProcessor::process>(this);
    }
    void process(engine::ProcessContext& context) {
        ++mRuns;
        mLastContext = &context;
    }

    static inline std::atomic<int> sDeleted{0};
    int mVoice;
    int mRuns = 0;
    engine::ProcessContext* mLastContext = nullptr;
};

/// An atom whose processors count their runs.
class CountingAtom : public Atom {
public:
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override {
        return &engine::ProcessorCreatorSingleton<CountingProcessor>::instance();
    }
};

/// A group whose node answers per-voice active bytes, as a polyphonic root module does.
class VoiceRootNode : public TestGroupNode {
public:
    using TestGroupNode::TestGroupNode;
    const base::core::uint8* activeVoices() const override { return mActive; }
    base::core::uint8 mActive[8] = {1, 0, 1, 0, 0, 0, 0, 1};
};
class VoiceRoot : public TestGroup {
public:
    using TestGroup::TestGroup;
    EngineObjectNode* createNode() override { return new VoiceRootNode(this, nullptr, false, true); }
};

/// The processors of `atom`'s node.
std::vector<CountingProcessor*> processorsOf(Atom& atom) {
    auto* node = static_cast<AbstractAtomNode*>(atom.getNode());
    std::vector<CountingProcessor*> result;
    for (int32 i = 0; i < node->processorCount(); ++i) {
        result.push_back(static_cast<CountingProcessor*>(node->processorAt(i)));
    }
    return result;
}

TEST(AtomNodeVoices, TheFourRoutinesRunTheRightProcessorsInTheRightContext) {
    Lifetimes lifetimes;
    TestWorld world;
    auto* root = new VoiceRoot(&lifetimes);
    world.setRoot(root);
    SmartPtr<CountingAtom> atom(new CountingAtom());
    atom->getOrCreateNode();
    auto* node = static_cast<AbstractAtomNode*>(atom->getNode());
    ASSERT_EQ(node->processorCount(), 1);
    EXPECT_EQ(node->getProcessCallback().target(), node->processorAt(0)) << "a single processor is inlined";
    engine::ProcessContext derived;
    world.mContext.mOversampled[1] = &derived;

    world.change([&] {
        // Four processors, as an atom builds them for four voices.
        auto layouts = atom->buildPortLayouts();
        auto processors = std::make_unique<ProcessorArray>(4);
        for (int v = 0; v < 4; ++v) {
            processors->push(new CountingProcessor(*layouts, engine::ProcessorVoice{4, v}));
        }
        EngineObject::publishChild(root->getNode(), 0, atom.get(), 0);
        world.mManager.setArguments(node, engine::Arguments::kChannelCountKey, new AtomVoiceCountArguments(4, 4));
        world.mManager.setArguments(node, engine::Arguments::kPortLayoutKey,
                                    new AtomConfigurationArguments(layouts.release(), processors.release()));
    });
    // The first array goes back in its record and is freed on the model thread.
    const int deletedBefore = CountingProcessor::sDeleted.load();
    world.runBlocks(1);
    EXPECT_EQ(CountingProcessor::sDeleted.load(), deletedBefore);
    world.tick();
    EXPECT_EQ(CountingProcessor::sDeleted.load(), deletedBefore + 1);
    std::vector<CountingProcessor*> voices = processorsOf(*atom);
    ASSERT_EQ(voices.size(), 4u);
    EXPECT_FALSE(node->runsAllVoices()) << "active voices only";
    EXPECT_EQ(voices[0]->mRuns, 1);
    EXPECT_EQ(voices[1]->mRuns, 0);
    EXPECT_EQ(voices[2]->mRuns, 1);
    EXPECT_EQ(voices[3]->mRuns, 0);

    // Oversampled at order 2: the second derived context.
    world.change([&] {
        auto layouts = atom->buildPortLayouts();
        layouts->mLayouts.mOversamplingShift = 2;
        auto processors = std::make_unique<ProcessorArray>(4);
        for (int v = 0; v < 4; ++v) {
            processors->push(new CountingProcessor(*layouts, engine::ProcessorVoice{4, v}));
        }
        world.mManager.setArguments(node, engine::Arguments::kPortLayoutKey,
                                    new AtomConfigurationArguments(layouts.release(), processors.release()));
    });
    world.runBlocks(1);
    voices = processorsOf(*atom);
    EXPECT_EQ(voices[0]->mLastContext, &derived);
    EXPECT_EQ(voices[1]->mRuns, 0);

    // A voice count sent alone beyond the processors held never reads past them; back to one voice the surplus
    // processors go back in the record.
    world.change([&] {
        world.mManager.setArguments(node, engine::Arguments::kChannelCountKey, engine::Arguments::ofInt(8));
    });
    world.runBlocks(1);
    EXPECT_EQ(node->usableProcessorCount(), 4);
    EXPECT_EQ(node->getVoiceOutport(0, 7), nullptr);
    node->activateVoice(7);
    world.tick();
    const int deletedBeforeDrop = CountingProcessor::sDeleted.load();
    world.change([&] {
        world.mManager.setArguments(node, engine::Arguments::kChannelCountKey, new AtomVoiceCountArguments(1, 4));
    });
    world.runBlocks(1);
    EXPECT_EQ(node->processorCount(), 1);
    EXPECT_EQ(CountingProcessor::sDeleted.load(), deletedBeforeDrop) << "nothing freed on the audio thread";
    world.tick();
    EXPECT_EQ(CountingProcessor::sDeleted.load(), deletedBeforeDrop + 3) << "the three dropped voices";
    EXPECT_TRUE(node->runsAllVoices());
    world.mContext.mOversampled[1] = nullptr;
    world.change([&] {
        root->mChildren.clear();
        EngineObject::unpublishChild(root->getNode(), 0, atom.get(), 0);
        atom = nullptr;
    });
    world.runBlocks(1);
    world.tick();
}

TEST(AtomNodeVoices, ChangingTheChannelCountSendsBothKeysInOrderInOneBatch) {
    Lifetimes lifetimes;
    TestWorld world;
    SmartPtr<CountingAtom> atom(new CountingAtom());
    EngineObjectNode* node = atom->getOrCreateNode();
    world.change([&] { atom->setChannelCount(&ChannelCount::MONO); });
    EXPECT_EQ(world.mManager.batchesInFlight(), 1);
    world.change([&] { atom->updateVoiceCount(); });
    EXPECT_EQ(world.mManager.batchesInFlight(), 1) << "an unchanged voice count sends nothing";
    EXPECT_EQ(atom->sentVoiceCount(), 1);
    world.mManager.applyBatches();
    world.tick();
    atom = nullptr;
    delete node;
}

TEST(ModelPorts, LayoutCodes) {
    struct Row {
        SmartPtr<Port> port;
        int32 code;
    };
    auto signal = [](ChannelCount* count) {
        auto* port = new SignalPort();
        port->setChannelCount(count);
        return SmartPtr<Port>(port);
    };
    auto fulgor = [](int32 size, bool value) {
        auto* port = new FulgorEventPort();
        port->setEventDataSize(size);
        port->setIsValuePort(value);
        return SmartPtr<Port>(port);
    };
    auto* doubleAudio = new DoubleAudioPort();
    doubleAudio->setChannelCount(&ChannelCount::OCTA);
    const Row rows[] = {
        {signal(&ChannelCount::PARENT), 1},        {signal(&ChannelCount::STEREO), 1},
        {signal(&ChannelCount::MONO), 0},          {signal(&ChannelCount::SCALAR), 0},
        {signal(&ChannelCount::QUAD), 2},          {signal(&ChannelCount::OCTA), 3},
        {signal(&ChannelCount::SURROUND_5_1), 29}, {SmartPtr<Port>(doubleAudio), 4},
        {SmartPtr<Port>(new AudioPort()), 29},     {SmartPtr<Port>(new TriggerPort()), 8},
        {SmartPtr<Port>(new MidiPort()), 11},      {SmartPtr<Port>(new NotePort()), 12},
        {SmartPtr<Port>(new BooleanPort()), 25},   {SmartPtr<Port>(new MidiPort()), 11},
        {fulgor(40, true), 0x18028},               {fulgor(0x12345, false), 0xA345},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.port->getLayoutCode(), row.code) << row.code;
    }
    const int32 channels[][2] = {{0, 2}, {1, 1}, {2, 1}, {3, 2}, {4, 4}, {5, 0}, {6, 8}, {7, 0}};
    for (const auto& row : channels) {
        EXPECT_EQ(ComponentWithChannelCount::channelsOfOrdinal(row[0]), row[1]) << row[0];
    }
}

/// A node counting its deletions.
class CountedNode : public EngineObjectNode {
public:
    explicit CountedNode(int* deleted) : EngineObjectNode(nullptr), mDeleted(deleted) {}
    ~CountedNode() override { ++*mDeleted; }
    int* mDeleted;
};

TEST(NodeChildContainers, InsertEraseAndOwnership) {
    int deleted = 0;
    CountedNode* nodes[4] = {new CountedNode(&deleted), new CountedNode(&deleted), new CountedNode(&deleted),
                             new CountedNode(&deleted)};
    {
        SharedNodeChildContainer<CountedNode> shared;
        NodeChildContainer<CountedNode> owned;
        for (int i = 0; i < 3; ++i) {
            owned.insert(nodes[i + 1], i);
            shared.insert(nodes[i + 1], i);
        }
        owned.insert(nodes[0], 0);
        ASSERT_EQ(owned.size(), 4);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(owned.at(i), nodes[i]);
        }
        owned.erase(3);
        EXPECT_EQ(owned.size(), 3);
        EXPECT_EQ(owned.at(2), nodes[2]);
        owned.insert(nullptr, 3); // a null entry is skipped when destroying
        shared.clear();
    }
    EXPECT_EQ(deleted, 3) << "the owning list deleted its three nodes, the shared one none";
    delete nodes[3];
}

} // namespace
} // namespace vnl::core::test
