#include "engine/core/core/ParallelComponentExecutor.h"

#include "base/core/Assert.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "base/core/ThreadPool.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/test/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace engine {
namespace {

using base::core::ThreadPool;

/// A component that stamps when it starts and ends, on which thread, and how often it ran.
class TestComponent final : public ExecutableComponent {
public:
    explicit TestComponent(std::atomic<int>& clock) : mClock(clock) {}

    const ProcessCallback& executableCallback() const override { return mCallback; }
    int32 dependencyCount() const override { return static_cast<int32>(mDependencies.size()); }
    const ExecutableComponent* dependency(int32 index) const override {
        return mDependencies[static_cast<size_t>(index)];
    }

    void process(ProcessContext&) {
        mStart = mClock.fetch_add(1);
        mThread = std::this_thread::get_id();
        if (mWork) {
            mWork();
        }
        const auto until = std::chrono::steady_clock::now() + mSpin;
        while (std::chrono::steady_clock::now() < until) {
        }
        mEnd = mClock.fetch_add(1);
        mRuns.fetch_add(1);
    }

    std::atomic<int>& mClock;
    ProcessCallback mCallback = ProcessCallback::bind<&TestComponent::process>(this);
    std::vector<const ExecutableComponent*> mDependencies;
    std::function<void()> mWork;
    std::chrono::microseconds mSpin{0};
    int mStart = -1;
    int mEnd = -1;
    std::thread::id mThread;
    std::atomic<int> mRuns{0};
};

class ParallelComponentExecutorTest : public ::testing::Test {
protected:
    void SetUp() override { ApplyComponentTaskPool::instance(); }

    /// `count` new components.
    std::vector<std::unique_ptr<TestComponent>> makeComponents(int count) {
        std::vector<std::unique_ptr<TestComponent>> components;
        for (int i = 0; i < count; ++i) {
            components.push_back(std::make_unique<TestComponent>(mClock));
        }
        return components;
    }

    /// Every component ran once, after each of its dependencies ended.
    static void expectDependencyOrder(const std::vector<std::unique_ptr<TestComponent>>& components) {
        for (const auto& component : components) {
            ASSERT_EQ(component->mRuns.load(), 1);
            for (const ExecutableComponent* dependency : component->mDependencies) {
                EXPECT_LT(static_cast<const TestComponent*>(dependency)->mEnd, component->mStart);
            }
        }
    }

    std::atomic<int> mClock{0};
    ProcessContext mContext;
};

TEST_F(ParallelComponentExecutorTest, ASharedDependantRunsAfterBothOnAFinishingThread) {
    ThreadPool pool("executor test", 4, base::core::Thread::kDefaultPriority);
    auto c = makeComponents(3);
    // Each root waits for the other to start: only two roots running at once get past it.
    std::atomic<int> started{0};
    std::atomic<int> metTheOther{0};
    for (int i = 0; i < 2; ++i) {
        c[i]->mWork = [&] {
            started.fetch_add(1);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (started.load() < 2 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            metTheOther.fetch_add(started.load() == 2 ? 1 : 0);
        };
    }
    c[2]->mDependencies = {c[0].get(), c[1].get()};

    ParallelComponentExecutor executor(&pool);
    for (auto& component : c) {
        ASSERT_TRUE(executor.add(component.get(), mContext));
    }
    executor.execute();

    expectDependencyOrder(c);
    EXPECT_EQ(metTheOther.load(), 2) << "the two roots ran at the same time";
    EXPECT_TRUE(c[2]->mThread == c[0]->mThread || c[2]->mThread == c[1]->mThread);
    EXPECT_EQ(executor.entryCount(), 0);
}

TEST_F(ParallelComponentExecutorTest, AChainRunsOnTheThreadThatRanItsHead) {
    ThreadPool pool("executor test", 4, base::core::Thread::kDefaultPriority);
    auto c = makeComponents(3);
    c[1]->mDependencies = {c[0].get()};
    c[2]->mDependencies = {c[1].get()};
    ParallelComponentExecutor executor(&pool);
    for (auto& component : c) {
        executor.add(component.get(), mContext);
    }
    executor.execute();
    expectDependencyOrder(c);
    EXPECT_EQ(c[1]->mThread, c[0]->mThread);
    EXPECT_EQ(c[2]->mThread, c[0]->mThread);
}

TEST_F(ParallelComponentExecutorTest, WithoutEntriesNothingIsPosted) {
    ThreadPool pool("executor test", 2, base::core::Thread::kDefaultPriority);
    const int32 used = ApplyComponentTaskPool::instance().usedCount();
    ParallelComponentExecutor executor(&pool);
    executor.execute();
    EXPECT_EQ(ApplyComponentTaskPool::instance().usedCount(), used);
}

TEST_F(ParallelComponentExecutorTest, ADependencyListedTwiceIsWaitedForTwiceAndTheDependantStillRuns) {
    ThreadPool pool("executor test", 2, base::core::Thread::kDefaultPriority);
    auto c = makeComponents(2);
    c[1]->mDependencies = {c[0].get(), c[0].get()};
    ParallelComponentExecutor executor(&pool);
    executor.add(c[0].get(), mContext);
    executor.add(c[1].get(), mContext);
    executor.execute();
    expectDependencyOrder(c);
}

TEST_F(ParallelComponentExecutorTest, RandomGraphsRunInDependencyOrderBlockAfterBlock) {
    ThreadPool pool("executor test", 4, base::core::Thread::kDefaultPriority);
    std::mt19937 random(7);
    ParallelComponentExecutor executor(&pool);
    for (int block = 0; block < 50; ++block) {
        auto c = makeComponents(200);
        for (int i = 1; i < 200; ++i) {
            const int dependencies = static_cast<int>(random() % 4);
            for (int d = 0; d < dependencies; ++d) {
                c[i]->mDependencies.push_back(c[random() % i].get());
            }
        }
        for (auto& component : c) {
            ASSERT_TRUE(executor.add(component.get(), mContext));
        }
        // Components this small would run on the caller alone after the first block.
        executor.setCostHistory({});
        executor.execute();
        expectDependencyOrder(c);
    }
    pool.waitForTasks();
}

TEST_F(ParallelComponentExecutorTest, ABlockIsSharedOnlyWhenItsMeasuredCostPaysForTheHelpers) {
    struct Case {
        const char* name;
        int count;
        bool fanOut;
        std::chrono::microseconds spin;
        bool shared;
    };
    const Case cases[] = {
        {"4 empty roots", 4, false, std::chrono::microseconds(0), false},
        {"three dependants of one empty root", 4, true, std::chrono::microseconds(0), false},
        {"16 roots of 100 us", 16, false, std::chrono::microseconds(100), true},
    };
    ThreadPool pool("executor test", 4, base::core::Thread::kDefaultPriority);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto c = makeComponents(test.count);
        for (int i = 1; test.fanOut && i < test.count; ++i) {
            c[i]->mDependencies = {c[0].get()};
        }
        for (auto& component : c) {
            component->mSpin = test.spin;
        }
        // A posted helper holds a task block until the pool has run it, so the blocks in use during the run tell
        // whether the block was shared, however quickly the caller got through it alone.
        int32 idleBlocks = 0;
        int32 helpersOut = 0;
        c[0]->mWork = [&] { helpersOut = ApplyComponentTaskPool::instance().usedCount() - idleBlocks; };
        ParallelComponentExecutor executor(&pool);
        // The first block shares, not yet knowing the cost; from the third on they follow what two blocks measured.
        // A loaded machine can preempt two blocks in a row and make empty components look costly, so the check is
        // on most blocks: an executor that decides wrongly does so in every one.
        constexpr int kBlocks = 30;
        constexpr int kJudged = kBlocks - 2;
        int sharedBlocks = 0;
        for (int block = 0; block < kBlocks; ++block) {
            pool.waitForTasks();
            idleBlocks = ApplyComponentTaskPool::instance().usedCount();
            for (auto& component : c) {
                executor.add(component.get(), mContext);
            }
            executor.execute();
            if (block >= 2 && helpersOut > 0) {
                ++sharedBlocks;
            }
        }
        EXPECT_EQ(sharedBlocks > kJudged / 2, test.shared)
            << sharedBlocks << " of " << kJudged << " blocks shared, last measured " << executor.costHistory().mLast
            << " ns";
        const auto cost = std::chrono::nanoseconds(executor.costHistory().estimate());
        EXPECT_GE(cost, test.spin * test.count) << "the measured cost misses work";
        pool.waitForTasks();
    }
}

TEST_F(ParallelComponentExecutorTest, ABlockUsesAtMostOneThreadPerWorkerTheCallerIncluded) {
    // Costly blocks share as widely as they may: the caller holds a core of its own, so a pool sized by the cores
    // lends one worker fewer, and a pool of one (a process bound to one core) none.
    for (const int32 workers : {1, 3}) {
        SCOPED_TRACE(workers);
        ThreadPool pool("executor test", workers, base::core::Thread::kDefaultPriority);
        ParallelComponentExecutor executor(&pool);
        auto c = makeComponents(16);
        size_t widest = 0;
        for (int block = 0; block < 20; ++block) {
            for (auto& component : c) {
                component->mSpin = std::chrono::microseconds(200);
                executor.add(component.get(), mContext);
            }
            executor.execute();
            std::set<std::thread::id> threads;
            for (auto& component : c) {
                threads.insert(component->mThread);
            }
            widest = std::max(widest, threads.size());
        }
        EXPECT_LE(widest, static_cast<size_t>(workers)) << "threads on one block";
        pool.waitForTasks();
    }
}

TEST(ParallelComponentExecutorDecisionTest, OneThreadPerShareOfTheEstimatedCost) {
    constexpr uint64 kShare = ParallelComponentExecutor::kNanosPerHelper;
    struct Case {
        const char* name;
        uint64 cost;
        int32 workers;
        int32 helpers;
    };
    const Case cases[] = {
        {"not measured yet: every worker", ParallelComponentExecutor::kUnknownCost, 8, 8},
        {"nothing", 0, 8, 0},
        {"below two shares: the caller alone", 2 * kShare - 1, 8, 0},
        {"two shares: the caller and one helper", 2 * kShare, 8, 1},
        {"sixteen tracks of 15 us", 16 * 15'000, 8, static_cast<int32>(16 * 15'000 / kShare) - 1},
        // What a helper costs the engine beside its share (wake, sleep, the misses of what it takes) pays only
        // for blocks well past what 64 quiet tracks cost; 64 oscillator tracks still share.
        {"64 quiet tracks of 6 us: the caller alone", 64 * 6'000, 14, 0},
        {"64 oscillator tracks of 9 us: one helper", 64 * 9'000, 14, 1},
        {"a block of 2 ms: nine helpers", 2'000'000, 14, 9},
        {"more shares than workers", 100 * kShare, 8, 8},
        {"no pool", 100 * kShare, 0, 0},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(ParallelComponentExecutor::helpersFor(test.cost, test.workers), test.helpers) << test.name;
    }
}

TEST_F(ParallelComponentExecutorTest, NoHeapUseAndEveryTaskBlockComesBack) {
    ThreadPool pool("executor test", 4, base::core::Thread::kDefaultPriority);
    auto c = makeComponents(64);
    for (int i = 16; i < 64; ++i) {
        c[i]->mDependencies = {c[i % 16].get(), c[(i * 7) % 16].get()};
    }
    ParallelComponentExecutor executor(&pool);
    const int32 used = ApplyComponentTaskPool::instance().usedCount();
    auto block = [&] {
        for (auto& component : c) {
            executor.add(component.get(), mContext);
        }
        executor.setCostHistory({});
        executor.execute();
    };
    block(); // the first post from each thread registers it with the pool's queue
    EXPECT_EQ(test::AllocationCounter::count(block), 0u);
    {
        base::core::RealtimeScope realtime;
        block();
    }
    pool.waitForTasks();
    EXPECT_EQ(ApplyComponentTaskPool::instance().usedCount(), used) << "cancelled helpers are freed once run";
    for (auto& component : c) {
        EXPECT_EQ(component->mRuns.load(), 3);
    }
}

TEST_F(ParallelComponentExecutorTest, CompletesWhenEveryWorkerIsBusyOrItselfExecutes) {
    // One worker, and it is the thread that executes: with a wait on the pool this would never finish.
    ThreadPool pool("executor test", 1, base::core::Thread::kDefaultPriority);
    auto inner = makeComponents(6);
    inner[5]->mDependencies = {inner[0].get(), inner[1].get(), inner[2].get()};
    auto outer = makeComponents(2);
    outer[0]->mWork = [&] {
        ParallelComponentExecutor nested(&pool);
        for (auto& component : inner) {
            nested.add(component.get(), mContext);
        }
        nested.execute();
    };
    std::atomic<bool> finished{false};
    pool.post(new ThreadPool::FunctionTask([&] {
        ParallelComponentExecutor executor(&pool);
        executor.add(outer[0].get(), mContext);
        executor.add(outer[1].get(), mContext);
        executor.execute();
        finished.store(true);
    }));
    for (int i = 0; i < 5000 && !finished.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(finished.load()) << "deadlocked";
    expectDependencyOrder(inner);
    expectDependencyOrder(outer);
    pool.waitForTasks();
}

TEST_F(ParallelComponentExecutorTest, WithoutAPoolEverythingRunsOnTheCaller) {
    auto c = makeComponents(4);
    c[3]->mDependencies = {c[0].get(), c[2].get()};
    ParallelComponentExecutor executor(nullptr);
    for (auto& component : c) {
        executor.add(component.get(), mContext);
    }
    executor.execute();
    expectDependencyOrder(c);
    for (auto& component : c) {
        EXPECT_EQ(component->mThread, std::this_thread::get_id());
    }
}

TEST_F(ParallelComponentExecutorTest, AnyNumberOfComponentsRunsADuplicateIsRefusedAndACycleIsReported) {
    ThreadPool pool("executor test", 2, base::core::Thread::kDefaultPriority);
    // Past any fixed table: 2,048 tracks into one master, as a large project has them.
    constexpr int kTracks = 2048;
    auto c = makeComponents(kTracks + 1);
    for (int i = 0; i < kTracks; ++i) {
        c[kTracks]->mDependencies.push_back(c[i].get());
    }
    ParallelComponentExecutor executor(&pool);
    for (int block = 0; block < 3; ++block) {
        for (auto& component : c) {
            ASSERT_TRUE(executor.add(component.get(), mContext));
        }
        executor.execute();
        if (block == 0) {
            expectDependencyOrder(c);
        }
    }
    for (const auto& component : c) {
        ASSERT_EQ(component->mRuns.load(), 3);
    }

    executor.add(c[0].get(), mContext);
    base::core::pushAssertMode(1);
    EXPECT_THROW(executor.add(c[0].get(), mContext), base::core::AssertionFailedException);
    base::core::popAssertMode();
    base::core::gAssertionsEnabled = false;
    EXPECT_FALSE(executor.add(c[0].get(), mContext));
    base::core::gAssertionsEnabled = true;
    EXPECT_EQ(executor.entryCount(), 1);
    executor.execute();
    EXPECT_EQ(c[0]->mRuns.load(), 4) << "a component added twice runs once";

    auto cycle = makeComponents(3);
    cycle[1]->mDependencies = {cycle[2].get()};
    cycle[2]->mDependencies = {cycle[1].get()};
    for (auto& component : cycle) {
        executor.add(component.get(), mContext);
    }
    base::core::pushAssertMode(1);
    EXPECT_THROW(executor.execute(), base::core::AssertionFailedException);
    base::core::popAssertMode();
    EXPECT_EQ(cycle[0]->mRuns.load(), 1);
    EXPECT_EQ(cycle[1]->mRuns.load(), 0);
    EXPECT_EQ(executor.entryCount(), 0) << "reset for the next block all the same";
    pool.waitForTasks();
}

} // namespace
} // namespace engine
