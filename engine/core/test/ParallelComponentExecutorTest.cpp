#include "engine/core/core/ParallelComponentExecutor.h"

#include "base/core/Assert.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "base/core/ThreadPool.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/test/AllocationCounter.h"
#include "engine/core/test/EngineFakes.h"
#include "engine/core/test/FakeIoDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <numeric>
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
        mEndNanos.store(base::core::getTimeNanos(false));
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
    /// When the last run ended (getTimeNanos(false)).
    std::atomic<base::core::uint64> mEndNanos{0};
};

/// Waits (up to half a minute) until `spinning` workers of the pool spin and the others sleep; false if never.
bool settlesAt(const ThreadPool& pool, int32 spinning) {
    for (int32 i = 0; i < 30000; ++i) {
        if (pool.getSpinningWorkers() == spinning && pool.getSleepingWorkers() == pool.getNumberOfWorkers() - spinning) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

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

    /// `count` new components that each spin for `spin`.
    std::vector<std::unique_ptr<TestComponent>> makeComponents(int count, std::chrono::microseconds spin) {
        auto components = makeComponents(count);
        for (auto& component : components) {
            component->mSpin = spin;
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

    /// Blocks after the first two, which sharedBlocks() judges.
    static constexpr int kJudgedBlocks = 28;

    /// Runs kJudgedBlocks + 2 blocks of `components` and counts the shared ones from the third on: the first shares,
    /// not yet knowing the cost, the second follows what that shared block measured, and the later ones follow the
    /// block before. A posted helper holds a task block until the pool has run it, so the blocks in use while the
    /// first component runs tell whether a block was shared, however quickly the caller got through it alone. A
    /// loaded machine can preempt a block and make empty components look costly, so callers judge on most blocks: a
    /// wrong decision is made in every one.
    int sharedBlocks(ThreadPool& pool, ParallelComponentExecutor& executor,
                     const std::vector<std::unique_ptr<TestComponent>>& components) {
        int32 idleBlocks = 0;
        int32 helpersOut = 0;
        components[0]->mWork = [&] { helpersOut = ApplyComponentTaskPool::instance().usedCount() - idleBlocks; };
        int shared = 0;
        for (int block = 0; block < kJudgedBlocks + 2; ++block) {
            pool.waitForTasks();
            idleBlocks = ApplyComponentTaskPool::instance().usedCount();
            for (const auto& component : components) {
                executor.add(component.get(), mContext);
            }
            executor.execute();
            if (block >= 2 && helpersOut > 0) {
                ++shared;
            }
        }
        pool.waitForTasks();
        components[0]->mWork = nullptr;
        return shared;
    }

    std::atomic<int> mClock{0};
    ProcessContext mContext;
};

/// Offline blocks decided by their cost alone while it lives: on a loaded machine the wall-time check rightly keeps a
/// render on the caller, an outcome the tests of the other rules must not depend on.
struct OfflineWallCheckOff {
    OfflineWallCheckOff() { ParallelComponentExecutor::setOfflineWallChecked(false); }
    ~OfflineWallCheckOff() { ParallelComponentExecutor::setOfflineWallChecked(true); }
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

TEST_F(ParallelComponentExecutorTest, AComponentWaitingForManyStartsOnceAsItsLastDependencyEnds) {
    // Dependencies past kRunLength are counted in runs: a dependency listed twice, one that a second component waits
    // for too (linked before or after the first), more runs than the block has, and a dependency left out must all
    // still make the component ready exactly when its last dependency has ended, whatever order they end in.
    struct Case {
        const char* name;
        int workers;
        int dependencies;
        /// Every n-th dependency listed twice (0: none).
        int twiceEvery;
        /// Every n-th dependency of the first waiting component also waited for by another (0: none).
        int sharedEvery;
        /// Whether that other component is added, and so linked, before the first.
        bool sharedFirst;
        /// Components that each wait for `dependencies` of their own.
        int waiting;
        /// Whether one dependency of the first is not added: then it never runs.
        bool leftOut;
    };
    const Case cases[] = {
        {"one thread", 1, 300, 0, 0, false, 1, false},
        {"two threads, listed twice", 2, 300, 7, 0, false, 1, false},
        {"three threads, shared after", 3, 300, 0, 5, false, 1, false},
        {"four threads, shared before", 4, 300, 0, 5, true, 1, false},
        {"five threads, one past a run", 5, 33, 0, 0, false, 1, false},
        {"six threads, more runs than a block has", 6, 400, 0, 0, false, 3, false},
        {"seven threads, twice and shared", 7, 300, 3, 4, true, 2, false},
        {"eight threads, shared after", 8, 300, 0, 11, false, 1, false},
        {"eight threads, one left out", 8, 300, 0, 0, false, 1, true},
    };
    std::mt19937 random(11);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ThreadPool pool("executor test", test.workers, base::core::Thread::kDefaultPriority);
        ParallelComponentExecutor executor(&pool);
        const int count = test.waiting * test.dependencies;
        auto dependencies = makeComponents(count);
        auto waiting = makeComponents(test.waiting + 1);
        TestComponent& other = *waiting[static_cast<size_t>(test.waiting)];
        for (int w = 0; w < test.waiting; ++w) {
            for (int d = 0; d < test.dependencies; ++d) {
                const TestComponent* dependency = dependencies[static_cast<size_t>(w * test.dependencies + d)].get();
                waiting[static_cast<size_t>(w)]->mDependencies.push_back(dependency);
                if (test.twiceEvery != 0 && d % test.twiceEvery == 0) {
                    waiting[static_cast<size_t>(w)]->mDependencies.push_back(dependency);
                }
                if (w == 0 && test.sharedEvery != 0 && d % test.sharedEvery == 0) {
                    other.mDependencies.push_back(dependency);
                }
            }
        }
        for (int block = 0; block < 4; ++block) {
            SCOPED_TRACE(block);
            // The dependencies are added in a random order. A random one of the first waiting component holds its
            // thread until all the others have run (a wrongly counted component would start meanwhile); one thread
            // runs them in add order, so there it is the last added.
            std::vector<int> added(static_cast<size_t>(count));
            std::iota(added.begin(), added.end(), 0);
            std::shuffle(added.begin(), added.end(), random);
            int last = static_cast<int>(random() % test.dependencies);
            if (test.workers == 1) {
                std::swap(*std::find(added.begin(), added.end(), last), added.back());
            }
            std::atomic<int> ended{0};
            for (int i = 0; i < count; ++i) {
                TestComponent& dependency = *dependencies[static_cast<size_t>(i)];
                dependency.mSpin = std::chrono::microseconds(random() % 12);
                dependency.mWork = [&, i] {
                    if (i != last) {
                        ended.fetch_add(1);
                        return;
                    }
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (ended.load() < count - 1 && std::chrono::steady_clock::now() < deadline) {
                        std::this_thread::yield();
                    }
                };
            }
            if (test.leftOut) {
                dependencies[static_cast<size_t>(last)]->mWork = nullptr;
            }
            std::vector<TestComponent*> order;
            for (int i : added) {
                if (!test.leftOut || i != last) {
                    order.push_back(dependencies[static_cast<size_t>(i)].get());
                }
            }
            if (test.sharedFirst && !other.mDependencies.empty()) {
                order.push_back(&other);
            }
            for (int w = 0; w < test.waiting; ++w) {
                order.push_back(waiting[static_cast<size_t>(w)].get());
            }
            if (!test.sharedFirst && !other.mDependencies.empty()) {
                order.push_back(&other);
            }
            for (TestComponent* component : order) {
                ASSERT_TRUE(executor.add(component, mContext));
            }
            executor.setCostHistory({});
            const int ranBefore = waiting[0]->mRuns.load();
            if (test.leftOut) {
                base::core::pushAssertMode(1);
                EXPECT_THROW(executor.execute(), base::core::AssertionFailedException);
                base::core::popAssertMode();
                EXPECT_EQ(waiting[0]->mRuns.load(), ranBefore) << "it waits for one that never ran";
                continue;
            }
            executor.execute();
            for (int w = 0; w <= test.waiting; ++w) {
                const TestComponent& component = *waiting[static_cast<size_t>(w)];
                if (component.mDependencies.empty()) {
                    continue;
                }
                SCOPED_TRACE(w);
                EXPECT_EQ(component.mRuns.load(), block + 1);
                for (const ExecutableComponent* dependency : component.mDependencies) {
                    ASSERT_LT(static_cast<const TestComponent*>(dependency)->mEnd, component.mStart);
                }
            }
        }
        pool.waitForTasks();
    }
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
        ParallelComponentExecutor executor(&pool);
        const int shared = sharedBlocks(pool, executor, c);
        EXPECT_EQ(shared > kJudgedBlocks / 2, test.shared)
            << shared << " of " << kJudgedBlocks << " blocks shared, last measured " << executor.costHistory().mLast
            << " ns";
        const auto cost = std::chrono::nanoseconds(executor.costHistory().estimate());
        EXPECT_GE(cost, test.spin * test.count) << "the measured cost misses work";
    }
}

TEST_F(ParallelComponentExecutorTest, AnOfflineEngineSharesWhatPlayingLiveRunsOnTheCaller) {
    // 16 roots of 10 us: below two live shares, above several offline ones. The engine's state decides.
    OfflineWallCheckOff wallCheckOff;
    base::core::SmartPtr<test::FakeIoDevice> device(new test::FakeIoDevice());
    test::FakeProjectEngine engine(device.get());
    ASSERT_EQ(currentEngine(), &engine);
    ThreadPool pool("executor test", 4, base::core::Thread::kDefaultPriority);
    auto c = makeComponents(16);
    for (auto& component : c) {
        component->mSpin = std::chrono::microseconds(10);
    }
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "live");
        engine.exchangeState(offline ? Engine::kOffline : Engine::kStopped);
        ParallelComponentExecutor executor(&pool);
        const int shared = sharedBlocks(pool, executor, c);
        EXPECT_EQ(shared > kJudgedBlocks / 2, offline)
            << shared << " of " << kJudgedBlocks << " blocks shared, last measured " << executor.costHistory().mLast
            << " ns";
    }
    engine.exchangeState(Engine::kStopped);
}

TEST_F(ParallelComponentExecutorTest, AnOfflineBlockKeepsItsHelpersAwakeForTheNextBlock) {
    // Offline the next block follows at once: every shared block keeps its helpers' workers awake until
    // offlineAwakeNanos after its end (no longer), also when it ran longer than that time (counted from its start, the workers
    // would have slept before the next block). Live no worker is kept awake. The pool's own tests show what a worker
    // kept awake does; this one reads what the executor asked of the pool, which no load on the machine can move.
    // When the render ends every worker sleeps within the time kept awake. 16 roots share in either state.
    OfflineWallCheckOff wallCheckOff;
    struct Case {
        const char* name;
        bool offline;
        std::chrono::microseconds spin;
    };
    constexpr auto kLongerThanKeptAwake =
        std::chrono::microseconds(ParallelComponentExecutor::kOfflineAwakeNanos / 1000 + 100);
    const Case cases[] = {
        {"live", false, std::chrono::microseconds(25)},
        {"offline", true, std::chrono::microseconds(25)},
        {"offline, each root longer than the time kept awake", true, kLongerThanKeptAwake},
    };
    base::core::SmartPtr<test::FakeIoDevice> device(new test::FakeIoDevice());
    test::FakeProjectEngine engine(device.get());
    ASSERT_EQ(currentEngine(), &engine);
    ThreadPool pool("executor test", 4, base::core::Thread::kDefaultPriority);
    mContext.setSampleRate(48000.0);
    mContext.setFrames(32);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto c = makeComponents(16, test.spin);
        engine.exchangeState(test.offline ? Engine::kOffline : Engine::kStopped);
        ParallelComponentExecutor executor(&pool);
        int sharedBlocks = 0;
        for (int block = 0; block < kJudgedBlocks; ++block) {
            for (const auto& component : c) {
                executor.add(component.get(), mContext);
            }
            executor.execute();
            const bool shared = std::any_of(c.begin(), c.end(), [](const auto& component) {
                return component->mThread != std::this_thread::get_id();
            });
            if (!shared) {
                continue;
            }
            ++sharedBlocks;
            base::core::uint64 lastEnd = 0;
            for (const auto& component : c) {
                lastEnd = std::max(lastEnd, component->mEndNanos.load());
            }
            if (test.offline) {
                const base::core::uint64 awake = ParallelComponentExecutor::offlineAwakeNanos(executor.costHistory());
                ASSERT_GE(pool.getAwakeUntil(), lastEnd + awake) << "block " << block << ": kept awake from before its end";
                ASSERT_LE(pool.getAwakeUntil(), base::core::getTimeNanos(false) + awake)
                    << "block " << block << ": kept awake for longer than its gap asks";
                ASSERT_GT(pool.getMaxAwakeWorkers(), 0) << "block " << block;
            } else {
                ASSERT_EQ(pool.getAwakeUntil(), 0u) << "block " << block << ": a live block kept workers awake";
            }
        }
        EXPECT_GT(sharedBlocks, 0) << "no block of " << kJudgedBlocks << " was shared";
    }
    engine.exchangeState(Engine::kStopped);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pool.getSleepingWorkers() != 4 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(pool.getSleepingWorkers(), 4) << "workers stayed awake after the render";
}

TEST_F(ParallelComponentExecutorTest, ALiveBlockIsSharedOnlyWhenItsCostNearsItsPeriod) {
    // 16 roots of 25 us pay for a helper by their cost alone. A 128-frame block at 48 kHz has 2,667 us to run them
    // in, so the caller keeps them; a 32-frame block has 667 us, and they take more than a quarter of it.
    struct Case {
        int32 frames;
        bool shared;
    };
    ThreadPool pool("executor test", 4, base::core::Thread::kDefaultPriority);
    for (const Case test : {Case{128, false}, Case{32, true}}) {
        SCOPED_TRACE(test.frames);
        mContext.setSampleRate(48000.0);
        mContext.setFrames(test.frames);
        auto c = makeComponents(16);
        for (auto& component : c) {
            component->mSpin = std::chrono::microseconds(25);
        }
        ParallelComponentExecutor executor(&pool);
        const int shared = sharedBlocks(pool, executor, c);
        EXPECT_EQ(shared > kJudgedBlocks / 2, test.shared)
            << shared << " of " << kJudgedBlocks << " blocks shared, last measured " << executor.costHistory().mLast
            << " ns";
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

/// What the parts of one split saw: how often each ran, and whether one ran on a thread outside the block (neither
/// the block's caller nor a worker of `mPool`).
struct SplitRecord {
    static constexpr int32 kParts = 8;
    std::atomic<int> mRuns[kParts] = {};
    std::thread::id mCaller = std::this_thread::get_id();
    const ThreadPool* mPool = nullptr;
    std::atomic<bool> mStrangeThread{false};
    std::atomic<int> mOrder{0};
    std::atomic<bool> mInOrder{true};

    static void run(void* target, int32 part, int32 parts) noexcept {
        auto& record = *static_cast<SplitRecord*>(target);
        if (parts != kParts || part < 0 || part >= kParts) {
            record.mInOrder.store(false);
            return;
        }
        record.mRuns[part].fetch_add(1);
        if (record.mOrder.fetch_add(1) != part) {
            record.mInOrder.store(false);
        }
        if (std::this_thread::get_id() != record.mCaller && ThreadPool::currentPool() != record.mPool) {
            record.mStrangeThread.store(true);
        }
        // Long enough for another thread to take the next part.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
        while (std::chrono::steady_clock::now() < until) {
        }
    }
};

TEST_F(ParallelComponentExecutorTest, APartSplitInASharedBlockRunsOnceOnTheThreadsThatLingerForIt) {
    // Six roots on four threads, then a component waiting for all of them that splits its work: the threads that ran
    // out of roots may still be there to take parts, or a loaded machine may have preempted them past their wait.
    // Either way every part runs exactly once, on a thread of the block: the caller or a worker of its pool. How
    // often a lingering worker helps is a benchmark's count, not something a test can demand. The pool's workers and,
    // after the first block, the caller run under the real-time allocation trap.
    ThreadPool pool("executor test", 4, base::core::Thread::kDefaultPriority, true);
    auto c = makeComponents(7);
    SplitRecord record;
    record.mPool = &pool;
    for (int i = 0; i < 6; ++i) {
        c[i]->mSpin = std::chrono::microseconds(300);
        c[6]->mDependencies.push_back(c[i].get());
    }
    c[6]->mWork = [&] {
        EXPECT_EQ(ParallelComponentExecutor::partThreads(), 4);
        ParallelComponentExecutor::runParts(SplitRecord::kParts, &SplitRecord::run, &record);
    };
    ParallelComponentExecutor executor(&pool);
    for (int block = 0; block < 30; ++block) {
        for (auto& runs : record.mRuns) {
            runs.store(0);
        }
        for (auto& component : c) {
            executor.add(component.get(), mContext);
        }
        executor.setCostHistory({});
        if (block == 0) {
            executor.execute(); // the first post from this thread registers it with the pool's queue
        } else {
            base::core::RealtimeScope realtime;
            executor.execute();
        }
        expectDependencyOrder(c);
        for (int32 part = 0; part < SplitRecord::kParts; ++part) {
            ASSERT_EQ(record.mRuns[part].load(), 1) << "part " << part << " in block " << block;
        }
        EXPECT_TRUE(executor.costHistory().mSplitWork);
        for (auto& component : c) {
            component->mRuns.store(0);
        }
    }
    EXPECT_FALSE(record.mStrangeThread.load()) << "a part ran on a thread outside its block";
    pool.waitForTasks();
}

TEST_F(ParallelComponentExecutorTest, WithAnyRuleSwitchedOffEveryComponentAndPartRunsOnceInDependencyOrder) {
    // A rule switched off must leave an executor that still runs every block right: shared blocks of a random graph,
    // a last component waiting for all the others (counted in runs while they are on) that splits its work, kept and
    // repeated, and built anew after a repeat is refused.
    using Rule = ParallelComponentExecutor::Rule;
    const Rule rules[] = {Rule::kSeats,       Rule::kSeatWorkers, Rule::kLinger, Rule::kKeptBlocks,
                          Rule::kAloneChecks, Rule::kSplitParts,  Rule::kRuns};
    ThreadPool pool("executor test", 4, base::core::Thread::kDefaultPriority);
    std::mt19937 random(11);
    auto c = makeComponents(120);
    for (int i = 1; i < 119; ++i) {
        for (int d = static_cast<int>(random() % 3); d > 0; --d) {
            c[i]->mDependencies.push_back(c[random() % i].get());
        }
    }
    for (int i = 0; i < 119; ++i) {
        c[119]->mDependencies.push_back(c[i].get());
    }
    SplitRecord record;
    c[119]->mWork = [&] { ParallelComponentExecutor::runParts(SplitRecord::kParts, &SplitRecord::run, &record); };
    int runs = 0;
    for (const Rule rule : rules) {
        SCOPED_TRACE(testing::Message() << "rule " << static_cast<int>(rule) << " off");
        ParallelComponentExecutor::setRuleEnabled(rule, false);
        EXPECT_FALSE(ParallelComponentExecutor::ruleEnabled(rule));
        ParallelComponentExecutor::KeptBlock kept;
        for (int block = 0; block < 6; ++block) {
            ParallelComponentExecutor executor(&pool);
            // Shared in full, as a first block is, and offline too, where helpers are handed to kept-awake workers.
            executor.setCostHistory({});
            if (block % 3 == 0 || !executor.repeat(kept)) {
                for (auto& component : c) {
                    ASSERT_TRUE(executor.add(component.get(), mContext));
                }
                executor.execute(kept);
            }
            EXPECT_EQ(kept.isEmpty(), rule == Rule::kKeptBlocks);
            ++runs;
            for (const auto& component : c) {
                ASSERT_EQ(component->mRuns.load(), runs);
                for (const ExecutableComponent* dependency : component->mDependencies) {
                    EXPECT_LT(static_cast<const TestComponent*>(dependency)->mEnd, component->mStart);
                }
            }
            for (int part = 0; part < SplitRecord::kParts; ++part) {
                ASSERT_EQ(record.mRuns[part].load(), runs) << "part " << part;
            }
            pool.keepAwakeFor(ParallelComponentExecutor::kOfflineAwakeNanos, 3);
        }
        pool.keepAwakeFor(0, 0);
        ParallelComponentExecutor::setRuleEnabled(rule, true);
        EXPECT_TRUE(ParallelComponentExecutor::ruleEnabled(rule));
    }
    pool.waitForTasks();
}

TEST(ParallelComponentExecutorDecisionTest, RulesAreSwitchedOffByNameAndAnUnknownNameSwitchesNone) {
    using Executor = ParallelComponentExecutor;
    EXPECT_FALSE(Executor::switchRulesOff("linger,no-such-rule"));
    EXPECT_TRUE(Executor::ruleEnabled(Executor::Rule::kLinger));
    EXPECT_TRUE(Executor::switchRulesOff("linger,,runs"));
    EXPECT_FALSE(Executor::ruleEnabled(Executor::Rule::kLinger));
    EXPECT_FALSE(Executor::ruleEnabled(Executor::Rule::kRuns));
    EXPECT_TRUE(Executor::ruleEnabled(Executor::Rule::kSeats));
    Executor::setRuleEnabled(Executor::Rule::kLinger, true);
    Executor::setRuleEnabled(Executor::Rule::kRuns, true);
}

TEST_F(ParallelComponentExecutorTest, PartsRunInOrderOnTheCallerOutsideASharedBlock) {
    // Outside any block, and inside one the caller runs alone; such a block records that it split nothing, so the
    // helpers of the next shared block do not linger.
    SplitRecord outside;
    ParallelComponentExecutor::runParts(SplitRecord::kParts, &SplitRecord::run, &outside);
    EXPECT_EQ(ParallelComponentExecutor::partThreads(), 1);
    EXPECT_TRUE(outside.mInOrder.load());
    EXPECT_EQ(outside.mOrder.load(), SplitRecord::kParts);

    SplitRecord inside;
    auto c = makeComponents(2);
    int32 threads = 0;
    c[0]->mWork = [&] {
        threads = ParallelComponentExecutor::partThreads();
        ParallelComponentExecutor::runParts(SplitRecord::kParts, &SplitRecord::run, &inside);
    };
    ParallelComponentExecutor executor(nullptr);
    for (auto& component : c) {
        executor.add(component.get(), mContext);
    }
    executor.execute();
    EXPECT_EQ(threads, 1);
    EXPECT_TRUE(inside.mInOrder.load());
    EXPECT_EQ(inside.mOrder.load(), SplitRecord::kParts);
    EXPECT_FALSE(executor.costHistory().mSplitWork);
}

TEST_F(ParallelComponentExecutorTest, EachThreadTakesTheSplitPartsOfItsOwnSeatFirst) {
    // Four roots on four seats: three spin while the last splits eight quick parts, so the thread that splits runs
    // every part itself, in the order it claims them: its seat's two parts, then the others from the lowest. Which
    // thread takes the splitting root depends on which workers the helpers got; a block where another thread took a
    // part is not judged, and one judged block split on a helper's seat is enough. Every part runs once in every
    // block.
    constexpr int32 kWorkers = 4;
    constexpr int32 kParts = 8;
    ThreadPool pool("executor test", kWorkers, base::core::Thread::kDefaultPriority, false);
    auto c = makeComponents(4);
    for (int i = 0; i < 3; ++i) {
        c[i]->mSpin = std::chrono::microseconds(3000);
    }
    struct Parts {
        std::atomic<int> mRuns[kParts] = {};
        int mOrder[kParts] = {};
        std::atomic<int> mNext{0};
        std::thread::id mSplitter;
        std::atomic<bool> mElsewhere{false};
        int32 mSeat = -1;
        static void run(void* target, int32 part, int32) noexcept {
            auto& parts = *static_cast<Parts*>(target);
            parts.mRuns[part].fetch_add(1);
            const int at = parts.mNext.fetch_add(1);
            if (at < kParts) {
                parts.mOrder[at] = part;
            }
            if (std::this_thread::get_id() != parts.mSplitter) {
                parts.mElsewhere.store(true);
            }
        }
    } parts;
    c[3]->mWork = [&] {
        parts.mSplitter = std::this_thread::get_id();
        parts.mSeat = ParallelComponentExecutor::currentSeat();
        ParallelComponentExecutor::runParts(kParts, &Parts::run, &parts);
    };
    ParallelComponentExecutor executor(&pool);
    int judgedOnAHelpersSeat = 0;
    for (int block = 0; block < 20; ++block) {
        for (auto& runs : parts.mRuns) {
            runs.store(0);
        }
        parts.mNext.store(0);
        parts.mElsewhere.store(false);
        for (auto& component : c) {
            component->mRuns.store(0);
            executor.add(component.get(), mContext);
        }
        executor.setCostHistory({});
        executor.execute();
        expectDependencyOrder(c);
        for (int32 part = 0; part < kParts; ++part) {
            ASSERT_EQ(parts.mRuns[part].load(), 1) << "part " << part << " in block " << block;
        }
        if (parts.mElsewhere.load()) {
            continue;
        }
        const uint64 own = ParallelComponentExecutor::partsOfSeat(parts.mSeat, kParts, kWorkers);
        std::vector<int> expected;
        for (int32 part = 0; part < kParts; ++part) {
            if ((own >> part) & 1) {
                expected.push_back(part);
            }
        }
        for (int32 part = 0; part < kParts; ++part) {
            if (((own >> part) & 1) == 0) {
                expected.push_back(part);
            }
        }
        EXPECT_EQ(std::vector<int>(parts.mOrder, parts.mOrder + kParts), expected)
            << "split on seat " << parts.mSeat << " in block " << block;
        judgedOnAHelpersSeat += parts.mSeat != 0 ? 1 : 0;
    }
    EXPECT_GT(judgedOnAHelpersSeat, 0) << "no block split on a helper's seat with its parts to itself";
    pool.waitForTasks();
}

TEST(ParallelComponentExecutorDecisionTest, SplitPartsAreDealtToTheSeatsInEvenRunsInPartOrder) {
    struct Case {
        int32 parts;
        int32 seats;
        int32 seat;
        uint64 mask;
    };
    const std::vector<Case> cases = {
        {8, 8, 3, 0b1000},
        {8, 8, 0, 0b1},
        {2, 8, 0, 0b01},
        {2, 8, 4, 0b10},
        {2, 8, 1, 0},
        {10, 4, 0, 0b111},
        {10, 4, 1, 0b11000},
        {10, 4, 3, 0b1100000000},
        {3, 8, 5, 0b100},
        {64, 1, 0, ~uint64{0}},
        {64, 2, 1, ~uint64{0} << 32},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParallelComponentExecutor::partsOfSeat(c.seat, c.parts, c.seats), c.mask)
            << c.parts << " parts, " << c.seats << " seats, seat " << c.seat;
    }
    // Every part belongs to exactly one seat, the one seatOfPart names.
    for (int32 parts = 1; parts <= ParallelComponentExecutor::kMaxParts; ++parts) {
        for (int32 seats = 1; seats <= ParallelComponentExecutor::kMaxSeats; ++seats) {
            uint64 dealt = 0;
            for (int32 seat = 0; seat < seats; ++seat) {
                const uint64 mask = ParallelComponentExecutor::partsOfSeat(seat, parts, seats);
                ASSERT_EQ(dealt & mask, 0U) << parts << " parts, " << seats << " seats, seat " << seat;
                dealt |= mask;
                for (int32 part = 0; part < parts; ++part) {
                    ASSERT_EQ(((mask >> part) & 1) != 0,
                              ParallelComponentExecutor::seatOfPart(part, parts, seats) == seat)
                        << parts << " parts, " << seats << " seats, part " << part;
                }
            }
            ASSERT_EQ(dealt, parts == 64 ? ~uint64{0} : (uint64{1} << parts) - 1) << parts << " parts, " << seats;
        }
    }
}

TEST(ParallelComponentExecutorDecisionTest, OneThreadPerShareOfTheEstimatedCost) {
    constexpr uint64 kShare = ParallelComponentExecutor::kNanosPerHelper;
    constexpr uint64 kOffline = ParallelComponentExecutor::kOfflineNanosPerHelper;
    struct Case {
        const char* name;
        uint64 cost;
        int32 workers;
        int32 helpers;
        uint64 share = kShare;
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
        // Offline only the render's time counts: 256 plain tracks of a 128-frame block use every worker the pool
        // lends, where the same block played live keeps to a few.
        {"256 plain tracks live", 256 * 1'800, 7, 1},
        {"256 plain tracks offline", 256 * 1'800, 7, 7, kOffline},
        {"256 plain tracks of 1 us offline", 256 * 1'000, 7, 7, kOffline},
        {"140 us summed offline: seven helpers, where a share of 20 us gave six", 140'000, 7, 7, kOffline},
        {"64 quiet tracks offline", 64 * 6'000, 14, std::min(14, static_cast<int32>(64 * 6'000 / kOffline) - 1),
         kOffline},
        {"below two offline shares", 2 * kOffline - 1, 7, 0, kOffline},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(ParallelComponentExecutor::helpersFor(test.cost, test.workers, test.share), test.helpers)
            << test.name;
    }
}

TEST(ParallelComponentExecutorDecisionTest, ALiveBlockSharesOnlyWhenItsCostAsOneThreadNearsItsPeriod) {
    using History = ParallelComponentExecutor::CostHistory;
    constexpr uint64 kUnknown = ParallelComponentExecutor::kUnknownCost;
    // 128 frames at 48 kHz: 2,667 us, a quarter of it 667 us.
    const uint64 period = ParallelComponentExecutor::periodNanos(128, 48000.0);
    ASSERT_EQ(period, 2'666'666U);
    struct Case {
        const char* name;
        uint64 cost;
        uint64 alone;
        uint64 period;
        bool offline;
        int32 helpers;
    };
    const Case cases[] = {
        {"64 drones on one thread: the caller alone", 135'000, 135'000, period, false, 0},
        {"the same shared, its threads preempted: judged as one thread", 700'000, 135'000, period, false, 0},
        {"just below a quarter of the period", 666'000, 666'000, period, false, 0},
        {"a quarter of the period: a thread per share of the cost", 667'000, 667'000, period, false, 2},
        {"shared and dearer: the summed cost sets the threads", 1'400'000, 700'000, period, false, 6},
        {"not measured yet: every worker", kUnknown, kUnknown, period, false, 7},
        {"a 32-frame block", 400'000, 400'000, ParallelComponentExecutor::periodNanos(32, 48000.0), false, 1},
        {"no rate, no period: the cost alone", 400'000, 400'000, 0, false, 1},
        {"offline, no deadline", 256 * 1'800, 256 * 1'800, period, true, 7},
        {"offline, a small block", 50'000, 50'000, period, true,
         static_cast<int32>(50'000 / ParallelComponentExecutor::kOfflineNanosPerHelper) - 1},
    };
    for (const Case& test : cases) {
        History costs;
        costs.mLast = test.cost;
        costs.mAloneLast = test.alone;
        EXPECT_EQ(ParallelComponentExecutor::helpersFor(costs, 7, test.period, test.offline), test.helpers)
            << test.name;
    }
    EXPECT_EQ(ParallelComponentExecutor::periodNanos(128, 0.0), 0U) << "a context without a rate";
}

TEST(ParallelComponentExecutorDecisionTest, ASharedBlockCountsAsOneThreadAtMostWhatTheBlockBeforeCounted) {
    // A block of 135 us that a preempted block makes look like 700 us shares; shared, its threads' summed time
    // (cold caches, preempted helpers) must not keep it shared: it falls back once that drops below the deadline's
    // share, however long the shared blocks looked.
    struct Step {
        uint64 nanos;
        bool shared;
        uint64 estimate;
        uint64 alone;
    };
    const Step steps[] = {
        {135'000, false, 135'000, 135'000}, {700'000, false, 700'000, 700'000},  {900'000, true, 900'000, 700'000},
        {1'200'000, true, 1'200'000, 700'000}, {500'000, true, 500'000, 500'000}, {135'000, false, 135'000, 135'000},
    };
    ParallelComponentExecutor::CostHistory costs;
    for (const Step& step : steps) {
        costs.add(step.nanos, step.shared);
        EXPECT_EQ(costs.estimate(), step.estimate) << step.nanos;
        EXPECT_EQ(costs.aloneEstimate(), step.alone) << step.nanos;
    }
}

TEST(ParallelComponentExecutorDecisionTest, ALongSharedLiveBlockRunsAloneForAWhileToMeasureItsCostAgain) {
    // 128 frames at 48 kHz: a quarter of the period is 667 us, half of it 1,333 us. A block whose cost as one thread
    // sees it came from its first, shared block or from preempted alone blocks, and whose shared blocks sum to more
    // than the deadline's share, would stay shared for good: after kAloneCheckBlocks shared blocks it runs alone
    // for kAloneCheckRun blocks once that cannot miss the deadline, and what they measure decides. The first of
    // them runs on caches the shared blocks left on other processors.
    static_assert(ParallelComponentExecutor::kAloneCheckRun == 2, "the steps below run two alone blocks a check");
    const uint64 period = ParallelComponentExecutor::periodNanos(128, 48000.0);
    constexpr int32 kRow = ParallelComponentExecutor::kAloneCheckBlocks;
    struct Step {
        const char* name;
        uint64 nanos;
        bool shared;
        int32 repeats;
        int32 helpers;
    };
    const Step steps[] = {
        {"the first block, shared before anything was measured", 14'000'000, true, 1, 7},
        {"shared on its cold summed cost", 1'200'000, true, kRow - 2, 5},
        {"the last shared block of the row", 1'200'000, true, 1, 0},
        {"alone on cold caches, still dear", 906'000, false, 1, 0},
        {"alone it is cheap", 330'000, false, 1, 0},
        {"and stays alone", 330'000, false, 3, 0},
        {"a preempted alone block", 700'000, false, 1, 2},
        {"shared on them", 1'000'000, true, kRow - 1, 4},
        {"shared for a row", 1'000'000, true, 1, 0},
        {"alone on cold caches", 900'000, false, 1, 0},
        {"alone still dear: shared again", 700'000, false, 1, 2},
        {"shared again for less than a row", 1'000'000, true, kRow - 1, 4},
        {"a row ends while the summed cost rises above half the period", 1'400'000, true, 2, 6},
        {"the check waits until it drops below", 1'000'000, true, 2, 0},
    };
    ParallelComponentExecutor::CostHistory costs;
    for (const Step& step : steps) {
        for (int32 r = 0; r < step.repeats; ++r) {
            costs.add(step.nanos, step.shared);
        }
        EXPECT_EQ(ParallelComponentExecutor::helpersFor(costs, 7, period, false), step.helpers) << step.name;
        EXPECT_EQ(ParallelComponentExecutor::helpersFor(costs, 7, period, true),
                  ParallelComponentExecutor::helpersFor(costs.estimate(), 7,
                                                        ParallelComponentExecutor::kOfflineNanosPerHelper))
            << step.name << ": offline, only the summed cost counts";
    }
}

TEST(ParallelComponentExecutorDecisionTest, AnOfflineRenderKeepsSharingThroughPreemptedBlocks) {
    // On busy processors a block's threads are preempted: its summed time grows, and a block whose helpers never got
    // a processor ran all on the caller, measured as one thread. Neither may stop a 4-core render of 256 tracks
    // (some 300 us a block) from sharing: only a block that is itself cheap (silent) does, and the render shares
    // again once a block has measured dear.
    struct Step {
        const char* name;
        uint64 nanos;
        bool shared;
        int32 helpers;
    };
    const Step steps[] = {
        {"a shared block", 300'000, true, 3},
        {"its threads preempted for milliseconds", 5'000'000, true, 3},
        {"every helper preempted: all on the caller", 320'000, true, 3},
        {"the caller preempted", 2'000'000, true, 3},
        {"a silent block", 15'000, true, 0},
        {"sounding again, alone: the next shares", 300'000, false, 3},
        {"preempted again", 4'000'000, true, 3},
    };
    ParallelComponentExecutor::CostHistory costs;
    const uint64 period = ParallelComponentExecutor::periodNanos(128, 48000.0);
    for (const Step& step : steps) {
        costs.add(step.nanos, step.shared);
        EXPECT_EQ(ParallelComponentExecutor::helpersFor(costs, 3, period, true), step.helpers) << step.name;
    }
}

TEST(ParallelComponentExecutorDecisionTest, AnOfflineRenderRunsAloneWhileSharedBlocksTakeLongerThanAloneOnes) {
    // After each row of blocks a render runs kAloneCheckRun blocks the other way (alone, or shared) and goes on the
    // way whose blocks took less wall time: on processors other work holds, a shared block waits for its threads'
    // turns. A row starts at kOfflineFirstRow blocks and doubles while the way holds. Each phase runs one row and its
    // check, with the given wall times, and counts the blocks that ran shared.
    using Executor = ParallelComponentExecutor;
    struct Phase {
        const char* name;
        uint64 sharedWall;
        uint64 aloneWall;
        int32 blocks;
        int32 shared;
    };
    constexpr int32 kFirst = Executor::kOfflineFirstRow;
    constexpr int32 kCheck = Executor::kAloneCheckRun;
    const Phase phases[] = {
        {"free processors: shared, checked alone, sharing pays", 80'000, 300'000, kFirst + kCheck, kFirst},
        {"a row twice as long", 80'000, 300'000, 2 * kFirst + kCheck, 2 * kFirst},
        {"held processors: shared, checked alone, alone pays", 900'000, 300'000, 4 * kFirst + kCheck, 4 * kFirst},
        {"still held: alone from a first row, checked shared", 900'000, 300'000, kFirst + kCheck, kCheck},
        {"free again: alone, checked shared, sharing pays", 80'000, 300'000, 2 * kFirst + kCheck, kCheck},
        {"free: shared from a first row", 80'000, 300'000, kFirst + kCheck, kFirst},
    };
    const uint64 period = Executor::periodNanos(256, 48000.0);
    Executor::CostHistory costs;
    for (const Phase& phase : phases) {
        int32 shared = 0;
        for (int32 block = 0; block < phase.blocks; ++block) {
            const bool sharing = Executor::helpersFor(costs, 6, period, true) > 0;
            costs.addOfflineWall(sharing ? phase.sharedWall : phase.aloneWall, sharing);
            costs.add(320'000, sharing);
            shared += sharing ? 1 : 0;
        }
        EXPECT_EQ(shared, phase.shared) << phase.name;
    }
    // Rows stop doubling at kOfflineCheckBlocks.
    for (int32 block = 0; block < 64 * Executor::kOfflineCheckBlocks; ++block) {
        costs.addOfflineWall(80'000, true);
    }
    EXPECT_EQ(costs.mOfflineRow, Executor::kOfflineCheckBlocks);
}

TEST(ParallelComponentExecutorDecisionTest, OfflineWorkersStayAwakeForTwiceTheCallersGapBetweenBlocks) {
    // A caller held up between blocks (preempted, or writing out the render) must not leave the workers spinning for
    // the longest time kept awake: they stay for kOfflineGapMargin times the lesser of the last two gaps, within
    // [kOfflineMinAwakeNanos, kOfflineAwakeNanos], and for the longest until a gap was measured. A block start with
    // no offline end before it measures no gap.
    using Executor = ParallelComponentExecutor;
    struct Case {
        const char* name;
        std::vector<uint64> gaps;
        uint64 awake;
    };
    const Case cases[] = {
        {"no gap measured yet", {}, Executor::kOfflineAwakeNanos},
        {"gaps of 30 and 50 us", {30'000, 50'000}, 60'000},
        {"one gap held up long: the lesser counts", {30'000, 5'000'000}, 60'000},
        {"a tiny gap", {1'000}, Executor::kOfflineMinAwakeNanos},
        {"a caller held up twice in a row", {400'000, 200'000}, Executor::kOfflineAwakeNanos},
    };
    for (const Case& test : cases) {
        Executor::CostHistory costs;
        uint64 now = 1'000'000;
        costs.startOffline(now);
        for (const uint64 gap : test.gaps) {
            costs.mOfflineEnd = now += 100'000;
            costs.startOffline(now += gap);
        }
        EXPECT_EQ(Executor::offlineAwakeNanos(costs), test.awake) << test.name;
        Executor::setGapsMeasured(false);
        EXPECT_EQ(Executor::offlineAwakeNanos(costs), Executor::kOfflineAwakeNanos) << test.name << ", switched off";
        Executor::setGapsMeasured(true);
    }
}

TEST(ParallelComponentExecutorDecisionTest, RootsAreDealtInEvenRunsAndHelpersSitByTheirWorker) {
    struct Case {
        const char* name;
        int32 roots;
        int32 seats;
        std::vector<int32> perSeat;
    };
    const Case cases[] = {
        {"256 tracks on eight seats", 256, 8, std::vector<int32>(8, 32)},
        {"fewer roots than seats", 3, 8, {1, 0, 1, 0, 0, 1, 0, 0}},
        {"an uneven split", 10, 4, {3, 2, 3, 2}},
        {"one seat", 5, 1, {5}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<int32> perSeat(static_cast<size_t>(test.seats), 0);
        int32 previous = 0;
        for (int32 i = 0; i < test.roots; ++i) {
            const int32 seat = ParallelComponentExecutor::seatOfRoot(i, test.roots, test.seats);
            ASSERT_GE(seat, previous) << "a seat's roots follow each other in add order";
            ASSERT_LT(seat, test.seats);
            ++perSeat[static_cast<size_t>(seat)];
            previous = seat;
        }
        EXPECT_EQ(perSeat, test.perSeat);
    }
    // Seat 0 is the caller's; a pool of eight lends seven helpers, so its last worker prefers the first helper seat
    // (and takes a free one where that is taken: the next test).
    const int32 seats = 8;
    std::vector<int32> workerSeats;
    for (int32 worker = 0; worker < 8; ++worker) {
        workerSeats.push_back(ParallelComponentExecutor::seatOfWorker(worker, seats));
    }
    EXPECT_EQ(workerSeats, (std::vector<int32>{1, 2, 3, 4, 5, 6, 7, 1}));
    EXPECT_EQ(ParallelComponentExecutor::seatOfWorker(3, 1), 0) << "no pool to help: everything is the caller's";
}

TEST(ParallelComponentExecutorDecisionTest, AHelperWhosePreferredSeatIsTakenTakesTheLowestFreeOne) {
    struct Case {
        const char* name;
        uint32 taken;
        int32 preferred;
        int32 seats;
        int32 seat;
    };
    const Case cases[] = {
        {"its preferred seat is free", 0b1, 1, 8, 1},
        {"the last worker finds the first helper seat taken", 0b11, 1, 8, 2},
        {"the one seat left", 0b11011111, 1, 8, 5},
        {"the caller's seat is never free", 0b11111110, 3, 8, 3},
        {"every seat taken: it shares its own", 0b11111111, 4, 8, 4},
        {"a free seat past the pool's seats does not count", 0b111, 2, 3, 2},
        {"thirty-two seats", 0x7fffffff, 5, 32, 31},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(ParallelComponentExecutor::freeSeat(test.taken, test.preferred, test.seats), test.seat);
    }
}

TEST_F(ParallelComponentExecutorTest, EveryHelperOfABlockSitsAtASeatOfItsOwn) {
    // A pool of eight lends seven helpers, and its first and last workers prefer the same seat. Each of the eight
    // roots holds its thread until all eight have started, so every thread takes exactly one root, the first of
    // its own seat: the roots show the seats of the eight threads, which must all differ, whichever seven workers
    // the helpers got.
    constexpr int kWorkers = 8;
    ThreadPool pool("executor test", kWorkers, base::core::Thread::kDefaultPriority, false);
    auto c = makeComponents(kWorkers);
    std::atomic<int> started{0};
    std::atomic<int> seats[kWorkers] = {};
    for (int i = 0; i < kWorkers; ++i) {
        c[i]->mWork = [&, i] {
            seats[i].store(ParallelComponentExecutor::currentSeat());
            started.fetch_add(1);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (started.load() < kWorkers && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
        };
    }
    ParallelComponentExecutor executor(&pool);
    for (int block = 0; block < 20; ++block) {
        SCOPED_TRACE(block);
        started.store(0);
        executor.setCostHistory({});
        for (auto& component : c) {
            executor.add(component.get(), mContext);
        }
        executor.execute();
        ASSERT_EQ(started.load(), kWorkers) << "a helper never came";
        for (int i = 0; i < kWorkers; ++i) {
            EXPECT_EQ(seats[i].load(), i) << "root " << i;
        }
        pool.waitForTasks();
    }
}

TEST_F(ParallelComponentExecutorTest, EachThreadTakesTheRootsDealtToItsSeatFirst) {
    // Two workers lend one helper: the caller sits at seat 0 with the first half of the roots, the helper (on
    // either worker) at seat 1 with the second half. The first root holds the caller until the helper has taken a
    // root, so the helper's first pick shows where it looks first, however the machine schedules the threads.
    ThreadPool pool("executor test", 2, base::core::Thread::kDefaultPriority);
    constexpr int kRoots = 8;
    auto c = makeComponents(kRoots);
    std::atomic<int> helperFirst{-1};
    const std::thread::id caller = std::this_thread::get_id();
    for (int i = 0; i < kRoots; ++i) {
        c[i]->mWork = [&, i] {
            if (std::this_thread::get_id() != caller) {
                int none = -1;
                helperFirst.compare_exchange_strong(none, i);
                return;
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (i == 0 && helperFirst.load() < 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
        };
    }
    ParallelComponentExecutor executor(&pool);
    for (int block = 0; block < 5; ++block) {
        SCOPED_TRACE(block);
        helperFirst.store(-1);
        executor.setCostHistory({}); // shares fully whatever the last block measured
        for (auto& component : c) {
            executor.add(component.get(), mContext);
        }
        executor.execute();
        ASSERT_EQ(helperFirst.load(), kRoots / 2) << "the helper did not start with the first root of its seat";
    }
    pool.waitForTasks();
}

TEST_F(ParallelComponentExecutorTest, AThreadThatRanOutTakesAnotherSeatsRootsFromTheBack) {
    // Two workers lend one helper: the caller's seat has roots 0-4, the helper's 5-9. Root 0 holds its thread until
    // the nine others have run, so the helper runs its own from the front and then the caller's from the back.
    ThreadPool pool("executor test", 2, base::core::Thread::kDefaultPriority);
    constexpr int kRoots = 10;
    auto c = makeComponents(kRoots);
    std::atomic<int> ran{0};
    std::atomic<int> helperOrder[kRoots];
    std::atomic<int> helperRan{0};
    const std::thread::id caller = std::this_thread::get_id();
    for (int i = 0; i < kRoots; ++i) {
        c[i]->mWork = [&, i] {
            if (std::this_thread::get_id() != caller) {
                helperOrder[helperRan.fetch_add(1)].store(i);
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (i == 0 && ran.load() < kRoots - 1 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            ran.fetch_add(1);
        };
    }
    ParallelComponentExecutor executor(&pool);
    for (int block = 0; block < 5; ++block) {
        SCOPED_TRACE(block);
        ran.store(0);
        helperRan.store(0);
        executor.setCostHistory({});
        for (auto& component : c) {
            executor.add(component.get(), mContext);
        }
        executor.execute();
        // Where the caller came late the helper took root 0 as well, last.
        std::vector<int> order;
        for (int i = 0; i < std::min(helperRan.load(), kRoots - 1); ++i) {
            order.push_back(helperOrder[i].load());
        }
        EXPECT_EQ(order, (std::vector<int>{5, 6, 7, 8, 9, 4, 3, 2, 1}));
    }
    pool.waitForTasks();
}

TEST(ParallelComponentExecutorDecisionTest, AHelperTakesTheSeatItsWorkerHeldInTheLastSharedBlock) {
    // mSeatWorkers holds worker + 1 per seat. Worker preferences on five seats: 0 -> 1, 1 -> 2, 2 -> 3, 3 -> 4, 4 -> 1.
    struct Case {
        const char* name;
        std::vector<uint16> lastWorkers;
        int32 worker;
        uint32 taken;
        int32 seat;
    };
    const Case cases[] = {
        {"no history: its worker's seat", {0, 0, 0, 0, 0}, 2, 0b1, 3},
        {"its last seat, not its worker's", {0, 3, 1, 0, 0}, 2, 0b1, 1},
        {"its last seat though its worker's is free too", {0, 5, 4, 3, 2}, 1, 0b1, 4},
        {"its last seat taken: a seat no one held", {0, 3, 1, 5, 0}, 0, 0b101, 4},
        {"one that held none keeps off held seats", {0, 1, 0, 2, 3}, 4, 0b1, 2},
        {"every seat held: its worker's while free", {0, 2, 3, 4, 5}, 0, 0b1, 1},
        {"every seat held: the lowest free after its worker's", {0, 2, 3, 4, 5}, 0, 0b11, 2},
        {"every seat taken: sits at none", {0, 1, 2, 3, 4}, 4, 0b11111, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ParallelComponentExecutor::CostHistory costs;
        std::copy(test.lastWorkers.begin(), test.lastWorkers.end(), costs.mSeatWorkers);
        EXPECT_EQ(ParallelComponentExecutor::seatOfHelper(test.worker, costs, test.taken, 5), test.seat);
    }
}

TEST_F(ParallelComponentExecutorTest, AWorkerKeepsItsSeatBlockAfterBlockInWhateverOrderTheHelpersArrive) {
    // Four workers lend three helpers; one worker is kept busy, so the same three help every block. They are given
    // seats that none of them would take by its index, and each of the four roots (one per seat) holds its thread
    // until all four have started: every block, each worker must sit where it sat in the block before.
    constexpr int kWorkers = 4;
    ThreadPool pool("executor test", kWorkers, base::core::Thread::kDefaultPriority, false);
    std::atomic<bool> release{false};
    std::atomic<int> busyWorker{-1};
    pool.post(new ThreadPool::FunctionTask([&] {
        busyWorker.store(ThreadPool::currentWorkerIndex());
        while (!release.load()) {
            std::this_thread::yield();
        }
    }));
    while (busyWorker.load() < 0) {
        std::this_thread::yield();
    }
    std::vector<int32> helpers;
    for (int32 worker = 0; worker < kWorkers; ++worker) {
        if (worker != busyWorker.load()) {
            helpers.push_back(worker);
        }
    }
    // Seats 1-3 to the three helpers, none at the seat its index gives.
    std::vector<int32> seats = {1, 2, 3};
    const auto byIndex = [&] {
        for (size_t h = 0; h < helpers.size(); ++h) {
            if (ParallelComponentExecutor::seatOfWorker(helpers[h], kWorkers) == seats[h]) {
                return true;
            }
        }
        return false;
    };
    while (byIndex()) {
        ASSERT_TRUE(std::next_permutation(seats.begin(), seats.end()));
    }
    ParallelComponentExecutor::CostHistory history;
    for (size_t h = 0; h < helpers.size(); ++h) {
        history.mSeatWorkers[seats[h]] = static_cast<uint16>(helpers[h] + 1);
    }

    auto c = makeComponents(kWorkers);
    std::atomic<int> started{0};
    std::atomic<int> workerAt[kWorkers];
    for (int i = 0; i < kWorkers; ++i) {
        c[i]->mWork = [&, i] {
            workerAt[ParallelComponentExecutor::currentSeat()].store(ThreadPool::currentWorkerIndex());
            started.fetch_add(1);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (started.load() < kWorkers && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
        };
    }
    for (int block = 0; block < 20; ++block) {
        SCOPED_TRACE(block);
        started.store(0);
        for (auto& worker : workerAt) {
            worker.store(-1);
        }
        ParallelComponentExecutor executor(&pool);
        executor.setCostHistory(history);
        for (auto& component : c) {
            executor.add(component.get(), mContext);
        }
        executor.execute();
        ASSERT_EQ(started.load(), kWorkers) << "a helper never came";
        for (size_t h = 0; h < helpers.size(); ++h) {
            EXPECT_EQ(workerAt[seats[h]].load(), helpers[h]) << "seat " << seats[h];
        }
        // The next block starts from what this one kept, its costs aside (they would stop sharing).
        history = executor.costHistory();
        history.mLast = ParallelComponentExecutor::kUnknownCost;
    }
    release.store(true);
    pool.waitForTasks();
}

TEST_F(ParallelComponentExecutorTest, HandedHelpersRunEveryComponentOnceInOrderAndGoToTheWorkersOfTheirSeats) {
    // Offline, the helpers go straight to the workers kept awake that sat at their seats in the block before. Random
    // graphs of components of random length, block after block: on pools of 2 to 8 workers, with every worker kept
    // awake, with fewer kept awake than there are helpers (the rest queued), and with times kept awake that run out
    // within microseconds, so that workers stop spinning, park or sleep as their helpers are handed to them. Every
    // component runs once after its dependencies, and the pool ends while its workers spin. Then, with every worker
    // spinning and each seat's worker given, a block hands each helper to its seat's worker, which takes it however
    // long the system keeps it from running, and each seat keeps its worker.
    struct Case {
        const char* name;
        int32 workers;
        int32 keptWorkers;
        base::core::uint64 awakeNanos;
    };
    constexpr base::core::uint64 kMinute = 60'000'000'000;
    const Case cases[] = {
        {"two workers, both kept awake", 2, 2, kMinute},
        {"four workers, three kept awake", 4, 3, kMinute},
        {"eight workers, all kept awake", 8, 8, kMinute},
        {"eight workers, seven kept awake for moments", 8, 7, 20'000},
        {"five workers, two kept awake", 5, 2, kMinute},
        {"three workers, all kept awake for moments", 3, 3, 5'000},
    };
    constexpr int kBlocks = 60;
    std::mt19937 random(21);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ThreadPool pool("executor test", test.workers, base::core::Thread::kDefaultPriority);
        ParallelComponentExecutor executor(&pool);
        // Shared in full, as an offline render shares its blocks, with the seats the last block's workers held.
        const auto shareFully = [&](const ParallelComponentExecutor::CostHistory& last) {
            ParallelComponentExecutor::CostHistory costs = last;
            costs.mLast = ParallelComponentExecutor::kUnknownCost;
            executor.setCostHistory(costs);
        };
        for (int block = 0; block < kBlocks; ++block) {
            SCOPED_TRACE(block);
            auto c = makeComponents(4 * test.workers + static_cast<int>(random() % 16));
            for (size_t i = 2 * static_cast<size_t>(test.workers); i < c.size(); ++i) {
                const int dependencies = static_cast<int>(random() % 3);
                for (int d = 0; d < dependencies; ++d) {
                    c[i]->mDependencies.push_back(c[random() % i].get());
                }
            }
            for (auto& component : c) {
                component->mSpin = std::chrono::microseconds(random() % 16);
            }
            pool.keepAwakeFor(test.awakeNanos, test.keptWorkers);
            shareFully(executor.costHistory());
            for (auto& component : c) {
                ASSERT_TRUE(executor.add(component.get(), mContext));
            }
            executor.execute();
            expectDependencyOrder(c);
        }
        if (test.keptWorkers != test.workers || test.awakeNanos != kMinute) {
            continue;
        }
        // Seat s's worker is worker s - 1; the last worker sat nowhere.
        // Every helper handed in the last blocks taken, and every worker spinning again.
        pool.waitForTasks();
        ASSERT_TRUE(settlesAt(pool, test.workers));
        ParallelComponentExecutor::CostHistory seated;
        for (int32 seat = 1; seat < test.workers; ++seat) {
            seated.mSeatWorkers[seat] = static_cast<uint16>(seat);
        }
        shareFully(seated);
        const auto c = makeComponents(2 * test.workers, std::chrono::microseconds(20));
        for (auto& component : c) {
            executor.add(component.get(), mContext);
        }
        const base::core::int64 handedBefore = pool.getHandedRuns();
        executor.execute();
        pool.waitForTasks();
        EXPECT_EQ(pool.getHandedRuns() - handedBefore, test.workers - 1) << "helpers queued to workers kept awake";
        EXPECT_TRUE(std::equal(std::begin(seated.mSeatWorkers), std::end(seated.mSeatWorkers),
                               std::begin(executor.costHistory().mSeatWorkers)))
            << "a seat changed its worker";
        pool.keepAwakeFor(0, 0);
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

TEST_F(ParallelComponentExecutorTest, ARepeatWaitsForADependencyTakenOutOfItsRunByASecondDependant) {
    // A component waiting for 100 dependencies, counted in runs, is linked first; a second one, linked after it,
    // waits for every tenth of them too, which takes those out of their runs and onto the first one's own count.
    // Every repeat of the kept block, shared or alone, must start the first component only after all 100 ended:
    // the tenths are the slowest, so one that is not waited for still runs when the component starts.
    ThreadPool pool("executor test", 4, base::core::Thread::kDefaultPriority);
    auto dependencies = makeComponents(100, std::chrono::microseconds(2));
    auto waiting = makeComponents(2);
    for (int d = 0; d < 100; ++d) {
        waiting[0]->mDependencies.push_back(dependencies[static_cast<size_t>(d)].get());
        if (d % 10 == 0) {
            dependencies[static_cast<size_t>(d)]->mSpin = std::chrono::microseconds(500);
            waiting[1]->mDependencies.push_back(dependencies[static_cast<size_t>(d)].get());
        }
    }
    ParallelComponentExecutor::CostHistory alone;
    alone.add(0, false);
    alone.add(0, false);
    ParallelComponentExecutor::KeptBlock kept;
    const bool shared[] = {true, true, false, true, false};
    for (int block = 0; block < 5; ++block) {
        SCOPED_TRACE(testing::Message() << "block " << block << (shared[block] ? " shared" : " alone"));
        ParallelComponentExecutor executor(&pool);
        executor.setCostHistory(shared[block] ? ParallelComponentExecutor::CostHistory{} : alone);
        if (block == 0) {
            for (auto& dependency : dependencies) {
                executor.add(dependency.get(), mContext);
            }
            executor.add(waiting[0].get(), mContext);
            executor.add(waiting[1].get(), mContext);
            executor.execute(kept);
        } else {
            ASSERT_TRUE(executor.repeat(kept));
        }
        pool.waitForTasks();
        for (const auto& component : waiting) {
            ASSERT_EQ(component->mRuns.load(), block + 1);
            for (const ExecutableComponent* dependency : component->mDependencies) {
                ASSERT_LT(static_cast<const TestComponent*>(dependency)->mEnd, component->mStart);
            }
        }
    }
}

TEST_F(ParallelComponentExecutorTest, AKeptBlockRepeatsInDependencyOrderWhateverSeatsItIsDealtTo) {
    // Sixteen roots, 48 components waiting for two of them each and a last one waiting for all 64, counted in
    // runs. A block alone deals every root to one seat, a shared one to four: repeating across both kinds has to
    // deal the roots anew and end each seat's run where it ends now, and every repeat has to wait for the
    // dependencies again, the runs' counts included. Each block has an executor of its own, the earlier ones kept
    // alive, so a repeat that counted on a counter of the executor that built the block would wait forever.
    ThreadPool pool("executor test", 4, base::core::Thread::kDefaultPriority);
    auto c = makeComponents(65);
    for (int i = 16; i < 64; ++i) {
        c[i]->mDependencies = {c[i % 16].get(), c[(i * 7) % 16].get()};
    }
    for (int i = 0; i < 64; ++i) {
        c[64]->mDependencies.push_back(c[i].get());
    }
    std::vector<std::unique_ptr<ParallelComponentExecutor>> executors;
    ParallelComponentExecutor::KeptBlock kept;
    ParallelComponentExecutor::CostHistory alone;
    alone.add(0, false);
    alone.add(0, false);
    enum Step { kBuild, kRepeat };
    struct Row {
        Step step;
        bool shared;
    };
    const Row rows[] = {{kBuild, true},  {kRepeat, true}, {kRepeat, false}, {kRepeat, false},
                        {kRepeat, true}, {kBuild, false}, {kRepeat, true},  {kRepeat, false}};
    {
        ParallelComponentExecutor executor(&pool);
        EXPECT_FALSE(executor.repeat(kept)) << "nothing kept yet";
    }
    int runs = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "block " << runs << (row.shared ? " shared" : " alone"));
        ParallelComponentExecutor& executor = *executors.emplace_back(std::make_unique<ParallelComponentExecutor>(&pool));
        executor.setCostHistory(row.shared ? ParallelComponentExecutor::CostHistory{} : alone);
        if (row.step == kBuild) {
            for (auto& component : c) {
                ASSERT_TRUE(executor.add(component.get(), mContext));
            }
            executor.execute(kept);
        } else {
            EXPECT_EQ(test::AllocationCounter::count([&] { ASSERT_TRUE(executor.repeat(kept)); }), 0u);
        }
        ++runs;
        for (const auto& component : c) {
            ASSERT_EQ(component->mRuns.load(), runs);
            for (const ExecutableComponent* dependency : component->mDependencies) {
                EXPECT_LT(static_cast<const TestComponent*>(dependency)->mEnd, component->mStart);
            }
        }
    }
    ParallelComponentExecutor executor(&pool);
    executor.add(c[0].get(), mContext);
    EXPECT_FALSE(executor.repeat(kept)) << "a block being added to is not replaced by the kept one";
    executor.execute();
    kept.clear();
    EXPECT_FALSE(executor.repeat(kept));
    pool.waitForTasks();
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
