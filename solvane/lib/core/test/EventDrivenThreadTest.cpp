/*
 * Drives the event loop with posted runnables and with managers that count their ticks, and checks
 * order, timing, crash reports and shutdown. A test usually posts work, starts the thread, polls
 * until an atomic shows progress, then quits. Quitting from the test's thread joins the loop, so
 * results read afterwards can no longer change. Waits and most tick checks use lower bounds, not
 * exact counts, so a slow machine only makes them take longer.
 */
#include "solvane/lib/core/EventDrivenThread.h"
#include "base/core/Exception.h"
#include "solvane/lib/core/DefaultObjectManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace solvane::test {
namespace {

using base::core::SmartPtr;
using core::DefaultObjectManager;
using core::EventDrivenThread;
using core::Runnable;
using Log = std::vector<std::string>;

/// Polls `condition` every millisecond for up to 10 seconds (generous: only a broken loop takes that long).
bool waitUntil(const std::function<bool()>& condition) {
    // A steady clock is not moved by changes to the system time. The condition is evaluated on the
    // calling thread, so whatever it shares with the loop has to be atomic or locked.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/// A runnable that calls a function object.
class Call final : public Runnable {
public:
    explicit Call(std::function<void()> function) : mFunction(std::move(function)) {}
    void run() override { mFunction(); }

private:
    std::function<void()> mFunction;
};

// The returned pointer hands ownership to whoever receives it. Many callers capture locals by
// reference, so those locals have to outlive the run of the function.
std::unique_ptr<Runnable> call(std::function<void()> function) {
    return std::make_unique<Call>(std::move(function));
}

/// The engine's model thread, recording what its loop reports.
class ModelThread final : public EventDrivenThread {
public:
    explicit ModelThread(double period) : EventDrivenThread("Object Manager", 2) { setPeriod(period); }
    void onCrash(const base::core::Exception& exception) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mCrashes.push_back(exception.getMessage().toStdString());
    }
    // Returns a copy made under the lock, so the caller can read it even while the loop reports
    // another crash.
    Log crashes() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCrashes;
    }

private:
    std::mutex mMutex;
    Log mCrashes;
};

/// A manager that counts its ticks; the first `throwing` ticks throw.
class TickingManager final : public DefaultObjectManager {
public:
    // Attaching to the thread here is all a test does to have the manager ticked. The tests
    // declare the thread before its managers, so that it is destroyed after them.
    explicit TickingManager(EventDrivenThread& thread, int throwing = 0) : mThrowing(throwing) {
        setRoot(nullptr, &thread);
    }
    void tick() override {
        // The count goes up before the throw, so failed ticks are counted too. With `throwing` at
        // 1, tick 1 throws because 1 <= 1, and tick 2 passes.
        const int count = ++mTicks;
        // Once false, this stays false, so a single tick on a wrong thread is not hidden by later
        // ones.
        mOnThread = mOnThread && getThread()->isCurrentThread();
        if (count <= mThrowing)
            throw std::runtime_error("tick failed");
    }

    std::atomic<int> mTicks{0};
    std::atomic<bool> mOnThread{true};
    int mThrowing;
};

TEST(EventDrivenThreadTest, RunsPostedRunnablesInOrderOnItsOwnThread) {
    ModelThread thread(0);
    EXPECT_EQ(thread.getName(), "Object Manager");
    std::vector<int> order;
    std::atomic<bool> allOnThread{true};
    std::atomic<int> done{0};
    for (int i = 0; i < 100; ++i) {
        // Posted before start, so all 100 wait in the queue until the loop exists. The plain
        // vector needs no lock: only the loop writes it, and the increment of `done` comes last,
        // so a reader that sees 100 sees each entry.
        thread.post(call([&, i] {
            allOnThread = allOnThread && thread.isCurrentThread();
            order.push_back(i);
            ++done;
        }));
    }
    thread.start();
    ASSERT_TRUE(waitUntil([&] { return done == 100; }));
    EXPECT_FALSE(thread.isCurrentThread());
    EXPECT_TRUE(allOnThread);
    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i)
        expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(order, expected);
    thread.quit();
}

TEST(EventDrivenThreadTest, RunnablesFromManyThreadsKeepEachProducersOrder) {
    ModelThread thread(0.015);
    thread.start();
    constexpr int kProducers = 4;
    constexpr int kPosts = 2000;
    std::vector<int> last(kProducers, -1); // touched on the loop's thread only
    std::atomic<int> outOfOrder{0};
    std::atomic<int> done{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPosts; ++i) {
                thread.post(call([&, p, i] {
                    // A producer posts its numbers in rising order, so number i must find i - 1
                    // here; the initial -1 lets number 0 pass. Order between different producers
                    // is not checked.
                    if (last[static_cast<std::size_t>(p)] != i - 1)
                        ++outOfOrder;
                    last[static_cast<std::size_t>(p)] = i;
                    ++done;
                }));
            }
        });
    }
    for (std::thread& producer : producers)
        producer.join();
    ASSERT_TRUE(waitUntil([&] { return done == kProducers * kPosts; }));
    EXPECT_EQ(outOfOrder, 0);
    thread.quit();
}

TEST(EventDrivenThreadTest, TicksEveryRegisteredManagerEachPeriodOnTheLoopsThread) {
    ModelThread thread(0.015);
    SmartPtr<TickingManager> first(new TickingManager(thread));
    SmartPtr<TickingManager> second(new TickingManager(thread));
    thread.start();
    ASSERT_TRUE(waitUntil([&] { return first->mTicks >= 5 && second->mTicks >= 5; }));
    EXPECT_TRUE(first->mOnThread);
    thread.quit();
    // Read after the join, so neither count can move between the two reads. A gap of one is
    // tolerated.
    EXPECT_LE(std::abs(first->mTicks - second->mTicks), 1) << "both are ticked in every tick";
    EXPECT_TRUE(thread.crashes().empty());
}

TEST(EventDrivenThreadTest, TicksStillComeWhileWorkArrivesFasterThanThePeriod) {
    ModelThread thread(0.015);
    SmartPtr<TickingManager> manager(new TickingManager(thread));
    thread.start();
    std::atomic<int> ran{0};
    // The condition itself posts a runnable at each poll, so work keeps arriving for as long as
    // the wait lasts. If each wake started the period over, a tick might never fall due.
    const bool ticked = waitUntil([&] {
        thread.post(call([&] { ++ran; }));
        return manager->mTicks >= 3;
    });
    EXPECT_TRUE(ticked) << "posts wake the loop early, yet a full period still ends in a tick";
    EXPECT_GT(ran.load(), 0);
    // `ran` is destroyed before `thread`, and runnables may still refer to it, so the loop has to
    // end here and not in the thread's destructor.
    thread.quit();
}

TEST(EventDrivenThreadTest, APeriodOfZeroNeverTicks) {
    ModelThread thread(0);
    SmartPtr<TickingManager> manager(new TickingManager(thread));
    thread.start();
    std::atomic<int> ran{0};
    // The pauses spread the posts over at least 40 milliseconds and wake the loop repeatedly, so a
    // loop that ticked at each wake would be noticed.
    for (int i = 0; i < 20; ++i) {
        thread.post(call([&] { ++ran; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(waitUntil([&] { return ran == 20; }));
    thread.quit();
    EXPECT_EQ(manager->mTicks, 0);
}

TEST(EventDrivenThreadTest, ARunnableOrTickThatThrowsIsReportedAndTheLoopGoesOn) {
    ModelThread thread(0.015);
    SmartPtr<TickingManager> manager(new TickingManager(thread, 1));
    std::atomic<bool> after{false};
    thread.post(call([] { throw base::core::IOException("broken runnable"); }));
    thread.post(call([] { throw std::logic_error("broken logic"); }));
    // An int is no exception object and carries no message, so the report falls back to a fixed
    // text.
    thread.post(call([] { throw 42; }));
    thread.post(call([&] { after = true; }));
    thread.start();
    ASSERT_TRUE(waitUntil([&] { return after && manager->mTicks >= 3; }));
    thread.quit();
    // The exact order matters: the runnables queued before start are reported first, then the
    // failed first tick. Reaching three ticks shows that the failure did not stop later ones.
    EXPECT_EQ(thread.crashes(), (Log{"broken runnable", "broken logic", "unknown exception", "tick failed"}));
}

TEST(EventDrivenThreadTest, OnCrashWritesOneLineToStandardError) {
    // Uses the base class because ModelThread replaces onCrash. The thread is never started; the
    // report is written by the calling thread.
    EventDrivenThread thread("Object Manager", 2);
    ::testing::internal::CaptureStderr();
    thread.onCrash(base::core::Exception("it broke"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "EventDrivenThread crashed: it broke\n");
}

TEST(EventDrivenThreadTest, QuitInsideARunnableEndsTheLoopAfterThatPass) {
    for (double period : {0.0, 0.015}) {
        ModelThread thread(period);
        std::atomic<bool> later{false};
        // Runs on the loop's own thread, which cannot join itself, so the join is left to the call
        // from the test's thread.
        thread.post(call([&] { thread.quit(); }));
        thread.post(call([&] { later = true; }));
        thread.start();
        ASSERT_TRUE(waitUntil([&] { return thread.isQuitting(); })) << period;
        thread.quit(); // joins the ended loop; posts nothing more
        // Checked only after the join: isQuitting may already be true while the second runnable
        // has yet to run.
        EXPECT_TRUE(later) << period << ": the pass drains the whole queue";
    }
}

TEST(EventDrivenThreadTest, QuitFromAnotherThreadWakesASleepingLoopAndJoinsIt) {
    ModelThread thread(0);
    std::atomic<bool> ran{false};
    thread.post(call([&] { ran = true; }));
    thread.start();
    // Once the only runnable has run, the loop has no work and no period to wake it, so the quit
    // below has to do that.
    ASSERT_TRUE(waitUntil([&] { return ran.load(); }));
    thread.quit();
    EXPECT_TRUE(thread.isQuitting());
    thread.quit(); // nothing left to join
}

TEST(EventDrivenThreadTest, DestroyingARunningThreadQuitsAndJoinsIt) {
    auto thread = EventDrivenThread::create("Object Manager", 2);
    thread->setPeriod(0.015);
    std::atomic<bool> ran{false};
    thread->post(call([&] { ran = true; }));
    thread->start();
    ASSERT_TRUE(waitUntil([&] { return ran.load(); }));
    // Destroys the object with no quit beforehand. The destructor must end the loop, which would
    // otherwise go on using a destroyed object.
    thread.reset();
}

TEST(EventDrivenThreadTest, AManagerOnItsOwnThreadIsPumpedByHandOnTheCallingThread) {
    SmartPtr<DefaultObjectManager> manager = DefaultObjectManager::create(nullptr);
    EventDrivenThread* thread = manager->getThread();
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->getName(), "DefaultObjectManager");
    manager->initialized();
    bool ran = false;
    // Starts as true so that false can only come from the function having run. Plain bools are
    // enough because the work runs on this thread.
    bool onManagerThread = true;
    manager->postFunction([&](core::ObjectManager* m) {
        ran = true;
        onManagerThread = m->isOnManagerThread();
    });
    manager->processPendingActions();
    EXPECT_TRUE(ran) << "nobody starts the private thread: the caller's pass runs the work";
    EXPECT_FALSE(onManagerThread) << "the unstarted thread's own thread is none";
}

TEST(EventDrivenThreadTest, AManagerThatHasShutDownIsTickedNoMore) {
    ModelThread thread(0.005);
    SmartPtr<TickingManager> stopping(new TickingManager(thread));
    SmartPtr<TickingManager> staying(new TickingManager(thread));
    thread.start();
    ASSERT_TRUE(waitUntil([&] { return stopping->mTicks >= 2; }));
    stopping->shutdown();
    // Read once shutdown has returned; from here on no tick may add to it.
    const int ticksAtShutdown = stopping->mTicks;
    const int stayingAtShutdown = staying->mTicks;
    // The other manager serves as the clock: five more ticks of it prove that the loop kept going
    // and had several chances to tick the stopped one.
    ASSERT_TRUE(waitUntil([&] { return staying->mTicks >= stayingAtShutdown + 5; }));
    EXPECT_EQ(stopping->mTicks, ticksAtShutdown);
    thread.quit();
}

/// A manager whose tick releases another manager, as a project's manager may let go of the last reference to
/// another's client.
class ReleasingManager final : public DefaultObjectManager {
public:
    explicit ReleasingManager(EventDrivenThread& thread) { setRoot(nullptr, &thread); }
    void tick() override {
        // True on the second tick only, so the other manager is still held during the first and
        // goes away in the middle of a later pass.
        if (++mTicks == 2)
            mReleased = nullptr;
    }
    SmartPtr<TickingManager> mReleased;
    std::atomic<int> mTicks{0};
};

TEST(EventDrivenThreadTest, AManagerReleasedDuringATickIsNotTickedAndTheOthersStillAre) {
    ModelThread thread(0.005);
    SmartPtr<ReleasingManager> releasing(new ReleasingManager(thread));
    // This is the only reference the test keeps, so clearing it lets the manager go. It is set
    // before start, while no loop can touch it.
    releasing->mReleased = new TickingManager(thread);
    SmartPtr<TickingManager> after(new TickingManager(thread));
    thread.start();
    // This manager was attached after the released one; its progress shows that a pass survives
    // the loss of a manager and still reaches the rest.
    ASSERT_TRUE(waitUntil([&] { return after->mTicks >= 5; }));
    EXPECT_GE(releasing->mTicks, 2);
    thread.quit();
    EXPECT_TRUE(thread.crashes().empty());
}

} // namespace
} // namespace solvane::test
