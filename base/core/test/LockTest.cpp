#include "base/core/Condition.h"
#include "base/core/Mutex.h"
#include "base/core/RecursiveMutex.h"
#include "base/core/ScopedLock.h"
#include "base/core/SpinLock.h"
#include "base/core/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace base::core {
namespace {

/// Runs `work` on a new thread and waits for it.
void runOnOtherThread(std::function<void()> work) {
    SmartPtr<Thread> thread = new LambdaThread(std::move(work), "Lock test", Thread::kDefaultPriority);
    thread->start();
    thread->join();
}

/// Both lock kinds, for tests that hold for each.
std::vector<std::unique_ptr<AbstractMutex>> bothMutexKinds() {
    std::vector<std::unique_ptr<AbstractMutex>> kinds;
    kinds.push_back(std::make_unique<Mutex>());
    kinds.push_back(std::make_unique<RecursiveMutex>());
    return kinds;
}

TEST(LockTest, OnlyRecursiveMutexReportsItselfRecursive) {
    Mutex mutex;
    RecursiveMutex recursive;
    EXPECT_FALSE(mutex.isRecursive());
    EXPECT_TRUE(recursive.isRecursive());
}

TEST(LockTest, BothKindsMayBeTakenAgainByTheHolderButNotByAnotherThread) {
    for (auto& mutex : bothMutexKinds()) {
        mutex->lock();
        EXPECT_TRUE(mutex->tryLock());
        bool takenElsewhere = true;
        runOnOtherThread([&] { takenElsewhere = mutex->tryLock(); });
        EXPECT_FALSE(takenElsewhere);
        // Two holds need two unlocks before another thread gets it.
        mutex->unlock();
        runOnOtherThread([&] { takenElsewhere = mutex->tryLock(); });
        EXPECT_FALSE(takenElsewhere);
        mutex->unlock();
        runOnOtherThread([&] {
            takenElsewhere = mutex->tryLock();
            if (takenElsewhere)
                mutex->unlock();
        });
        EXPECT_TRUE(takenElsewhere) << mutex->isRecursive();
    }
}

/// Four threads each add to a plain counter under `lock`/`unlock`; any lost update shows as a short count.
template <class Lock, class Unlock> int64 countUnderLock(Lock lock, Unlock unlock) {
    constexpr int kThreads = 4;
    constexpr int kIncrements = 50000;
    int64 counter = 0;
    std::vector<SmartPtr<Thread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(new LambdaThread(
            [&] {
                for (int i = 0; i < kIncrements; ++i) {
                    lock();
                    counter = counter + 1;
                    unlock();
                }
            },
            "Counter", Thread::kDefaultPriority));
        threads.back()->start();
    }
    threads.clear();
    return counter;
}

TEST(LockTest, EveryLockKindExcludesOtherThreads) {
    for (auto& mutex : bothMutexKinds()) {
        EXPECT_EQ(countUnderLock([&] { mutex->lock(); }, [&] { mutex->unlock(); }), 200000);
    }
    for (auto& mutex : bothMutexKinds()) {
        std::unique_ptr<ScopedLock> held;
        EXPECT_EQ(countUnderLock([&] { held = std::make_unique<ScopedLock>(*mutex); }, [&] { held.reset(); }), 200000);
    }
    SpinLock spinLock;
    EXPECT_EQ(countUnderLock([&] { spinLock.lock(); }, [&] { spinLock.unlock(); }), 200000);
}

TEST(LockTest, ScopedLockHoldsItsMutexForItsScope) {
    Mutex mutex;
    bool takenElsewhere = true;
    {
        ScopedLock lock(mutex);
        EXPECT_EQ(&lock.getMutex(), &mutex);
        runOnOtherThread([&] { takenElsewhere = mutex.tryLock(); });
        EXPECT_FALSE(takenElsewhere);
    }
    runOnOtherThread([&] {
        takenElsewhere = mutex.tryLock();
        if (takenElsewhere)
            mutex.unlock();
    });
    EXPECT_TRUE(takenElsewhere);
}

TEST(LockTest, SpinLockIsOneByteThatIsZeroWhenFree) {
    SpinLock lock;
    const auto byte = [&] { return *reinterpret_cast<const volatile uint8*>(&lock); };
    EXPECT_EQ(byte(), 0);
    lock.lock();
    EXPECT_EQ(byte(), 1);
    lock.unlock();
    EXPECT_EQ(byte(), 0);
}

TEST(LockTest, NotifyAllWakesEveryWaiterAndWaitGivesTheMutexUpMeanwhile) {
    for (auto& mutex : bothMutexKinds()) {
        Condition condition;
        bool go = false;
        int woken = 0;
        std::vector<SmartPtr<Thread>> waiters;
        std::atomic<int> waiting{0};
        for (int i = 0; i < 3; ++i) {
            waiters.push_back(new LambdaThread(
                [&] {
                    ScopedLock lock(*mutex);
                    ++waiting;
                    while (!go)
                        condition.wait(lock);
                    ++woken;
                },
                "Waiter", Thread::kDefaultPriority));
            waiters.back()->start();
        }
        // The waiters hold the mutex only while not waiting, so this lock is granted once all of them wait.
        while (true) {
            ScopedLock lock(*mutex);
            if (waiting == 3) {
                go = true;
                condition.notifyAll();
                break;
            }
        }
        waiters.clear();
        EXPECT_EQ(woken, 3);
    }
}

/// A lock that is no Mutex: conditions cannot wait with it.
class ForeignMutex : public AbstractMutex {
public:
    void lock() override {}
    bool tryLock() override { return true; }
    void unlock() override {}
    bool isRecursive() override { return false; }
};

TEST(LockTest, WaitingWithAForeignLockEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ForeignMutex foreign;
    Condition condition;
    EXPECT_DEATH(
        {
            ScopedLock lock(foreign);
            condition.wait(lock);
        },
        "Illegal state: Condition::wait needs a lock on a Mutex or RecursiveMutex");
}

} // namespace
} // namespace base::core
