/*
 * Runs a loop on its own thread that drains a queue of posted runnables, then waits on a semaphore
 * for the next post or tick. A quit request from another thread travels through the same queue.
 * Exceptions from runnables and ticks are caught inside the loop and handed to onCrash. The
 * manager list is guarded by a mutex that is held during a tick, and the quit flag is atomic. The
 * period must be set before start, because the loop reads it without a lock.
 */
#include "solvane/lib/core/EventDrivenThread.h"

#include "base/core/Assert.h"
#include "base/core/Clock.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/ScopedLock.h"
#include "base/core/StringBuilder.h"
#include "solvane/lib/core/DefaultObjectManager.h"

#include <algorithm>
#include <exception>

namespace solvane::core {

using base::core::int64;
using base::core::ScopedLock;
using base::core::String;

namespace {

/// Queue capacity reserved up front, so that posting does not allocate under normal load.
constexpr std::size_t kInitialQueueCapacity = 0x10000;

} // namespace

/// Ends the loop of its thread.
class EventDrivenThread::QuitRunnable final : public Runnable {
public:
    explicit QuitRunnable(EventDrivenThread& thread) : mThread(thread) {}
    void run() override { mThread.mQuit.store(true); }

private:
    EventDrivenThread& mThread;
};

EventDrivenThread::EventDrivenThread(const char* name, base::core::uint8 priority)
    : mQueue(kInitialQueueCapacity),
      mThread(new base::core::GenericThread(&EventDrivenThread::run, this, String(name), priority)) {}

EventDrivenThread::~EventDrivenThread() {
    if (mThread->getState() == base::core::Thread::Started && !mThread->isCurrentThread())
        quit();
    mThread.reset();
    Runnable* runnable = nullptr;
    // The queue holds raw pointers and would not delete what they point to, so each leftover is
    // wrapped just to be destroyed.
    while (mQueue.try_dequeue(runnable))
        std::unique_ptr<Runnable> dropped(runnable);
}

void EventDrivenThread::onCrash(const base::core::Exception& exception) {
    base::core::StringBuilder line("EventDrivenThread crashed: ");
    line.append(exception.getMessage());
    base::core::standardErrorStream().writeLine(line);
}

void EventDrivenThread::tick() {
    // Held for the whole pass: a manager removed from another thread waits until its tick has returned. A tick may
    // add or remove managers on this thread; a removed one is blanked here and dropped after the pass.
    ScopedLock lock(mMutex);
    mTicking = true;
    try {
        // Index and size are read anew each round because a tick may append managers. With A, B, C
        // registered, A removing itself leaves null, B, C, so B is still met at index 1.
        for (std::size_t i = 0; i < mObjectManagers.size(); ++i) {
            if (DefaultObjectManager* manager = mObjectManagers[i])
                manager->tick();
        }
    } catch (...) {
        mTicking = false;
        std::erase(mObjectManagers, nullptr);
        throw;
    }
    mTicking = false;
    std::erase(mObjectManagers, nullptr);
}

std::unique_ptr<EventDrivenThread> EventDrivenThread::create(const char* name, base::core::uint8 priority) {
    return std::make_unique<EventDrivenThread>(name, priority);
}

void EventDrivenThread::start() {
    mThread->start();
}

void EventDrivenThread::post(std::unique_ptr<Runnable> runnable) {
    if (runnable == nullptr)
        return;
    Runnable* raw = runnable.release();
    if (!mQueue.enqueue(raw)) {
        std::unique_ptr<Runnable> dropped(raw);
        BASE_ASSERT(false, "EventDrivenThread queue could not grow");
        return;
    }
    // Released after the enqueue: the other way round, the loop could wake, find the queue empty
    // and sleep again with the runnable waiting.
    mWakeSemaphore.release(1);
}

// Going through post wakes a sleeping loop. Two callers may both pass the test; the second request
// just stores true again.
void EventDrivenThread::postQuit() {
    if (!mQuit.load())
        post(std::make_unique<QuitRunnable>(*this));
}

void EventDrivenThread::quit() {
    if (isCurrentThread()) {
        // A thread cannot join itself, so only the flag is set here and run sees it after the
        // current pass.
        mQuit.store(true);
        return;
    }
    postQuit();
    mThread->join();
}

bool EventDrivenThread::isCurrentThread() const {
    return mThread->isCurrentThread();
}

void EventDrivenThread::addObjectManager(DefaultObjectManager* manager) {
    ScopedLock lock(mMutex);
    mObjectManagers.push_back(manager);
}

void EventDrivenThread::removeObjectManager(DefaultObjectManager* manager) {
    ScopedLock lock(mMutex);
    auto found = std::find(mObjectManagers.begin(), mObjectManagers.end(), manager);
    if (found == mObjectManagers.end())
        return;
    // Another thread does not see true here, since tick keeps the mutex for the whole pass.
    if (mTicking)
        *found = nullptr;
    else
        mObjectManagers.erase(found);
}

void EventDrivenThread::processEvents() {
    drainQueue();
    if (!(mPeriod > 0.0)) {
        // Without ticks a quitting loop has nothing left to wait for.
        if (!mQuit.load())
            mWakeSemaphore.acquire();
        return;
    }
    // The wait ends at the tick's deadline, so an idle pass reads the clock once, for the tick's start.
    const base::core::uint64 due = mLastTick + static_cast<base::core::uint64>(mPeriod * 1e9);
    // With a period of 0.015 the deadline is 15,000,000 ns after the last tick. A post 4 ms in
    // returns early so that the next pass drains the queue; a wake at or past the deadline goes on
    // to tick.
    if (mWakeSemaphore.acquireUntilMonotonic(due) && nowNanos() < due)
        return;
    mLastTick = nowNanos();
    try {
        tick();
    } catch (...) {
        reportCurrentException();
    }
}

void EventDrivenThread::run(void* argument) {
    auto* thread = static_cast<EventDrivenThread*>(argument);
    // Starts the first period now; from the initial 0 the first tick would be due at once.
    thread->mLastTick = nowNanos();
    while (!thread->mQuit.load())
        thread->processEvents();
}

void EventDrivenThread::drainQueue() {
    Runnable* raw = nullptr;
    while (mQueue.try_dequeue(raw)) {
        // Owned before it runs, so it is deleted whether run returns or throws.
        std::unique_ptr<Runnable> runnable(raw);
        try {
            runnable->run();
        } catch (...) {
            reportCurrentException();
        }
    }
}

void EventDrivenThread::reportCurrentException() {
    try {
        // Rethrows the exception being handled to sort it by type, which works only during a catch
        // block; both callers are in one.
        throw;
    } catch (const base::core::Exception& exception) {
        onCrash(exception);
    } catch (const base::core::AssertionFailedException& exception) {
        onCrash(base::core::Exception(exception.getMessage()));
    } catch (const std::exception& exception) {
        onCrash(base::core::Exception(String(exception.what())));
    } catch (...) {
        onCrash(base::core::Exception(String("unknown exception")));
    }
}

base::core::uint64 EventDrivenThread::nowNanos() {
    return base::core::getTimeNanos(false);
}

} // namespace solvane::core
