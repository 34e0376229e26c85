#pragma once

// Aims: the model thread. It runs Runnables posted from any thread one after another, and calls tick on every
// object manager registered with it once per period; the engine makes one, "Object Manager", with a 15 ms period,
// and every document and configuration manager runs on it.
//
// Notes:
// - Posting is one lock-free enqueue and one semaphore release, so real-time and worker threads may post.
// - A pass drains the queue, then sleeps until the next tick is due or something is posted. Ticks are measured
//   from the previous tick on the monotonic clock: a late tick is not made up, and clock steps do not matter.
// - A runnable or tick that throws is reported through onCrash and the loop goes on: one failing action must not
//   stop the thread every document depends on.
// - processEvents may also run on another thread (a manager pumped by hand) or nested inside a runnable (code
//   that waits for an answer keeps the queue going); the manager list's mutex lets its holder enter again.

#include "base/core/Exception.h"
#include "base/core/Mutex.h"
#include "base/core/Semaphore.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Thread.h"
#include "base/core/Types.h"
#include "solvane/lib/core/Runnable.h"

#include <concurrentqueue/concurrentqueue.h>

#include <atomic>
#include <memory>
#include <vector>

namespace solvane::core {

class DefaultObjectManager;

/// A named thread that runs posted Runnables in order and ticks its registered object managers periodically.
class EventDrivenThread {
public:
    /// A thread that is not started yet, with period 0 (no ticks).
    EventDrivenThread(const char* name, base::core::uint8 priority);
    EventDrivenThread(const EventDrivenThread&) = delete;
    EventDrivenThread& operator=(const EventDrivenThread&) = delete;
    /// Quits and joins a running loop (from another thread), then drops queued runnables without running them.
    virtual ~EventDrivenThread();

    /// Reports an exception that a runnable or a tick threw: "EventDrivenThread crashed: " and its message on
    /// standard error.
    virtual void onCrash(const base::core::Exception& exception);
    /// Calls tick on every registered manager in registration order, holding the manager list's mutex.
    virtual void tick();

    /// A new thread, not started.
    static std::unique_ptr<EventDrivenThread> create(const char* name, base::core::uint8 priority);

    /// Sets the tick period in seconds (0: no ticks); before start.
    void setPeriod(double seconds) { mPeriod = seconds; }
    /// The tick period in seconds.
    double getPeriod() const { return mPeriod; }
    /// Starts the loop on its own system thread.
    void start();
    /// Queues `runnable` and wakes the loop; callable from any thread. The thread owns the runnable from now on.
    void post(std::unique_ptr<Runnable> runnable);
    /// Posts a quit request unless the loop is already quitting.
    void postQuit();
    /// On the loop's thread: the loop ends after this pass. Elsewhere: posts a quit request (once) and joins.
    void quit();
    /// Whether the calling thread runs the loop.
    bool isCurrentThread() const;
    /// Registers `manager` for ticks (not counted).
    void addObjectManager(DefaultObjectManager* manager);
    /// Removes the first registration of `manager`; an unknown one changes nothing.
    void removeObjectManager(DefaultObjectManager* manager);
    /// One pass of the loop on the calling thread: run everything queued, then wait for work or the next tick.
    void processEvents();

    /// The thread's name.
    const base::core::String& getName() const { return mThread->getName(); }
    /// Whether quit was requested (and reached the loop).
    bool isQuitting() const { return mQuit.load(); }

private:
    class QuitRunnable;

    /// The loop, on the system thread.
    static void run(void* thread);
    /// Runs the queued runnables, also those posted meanwhile.
    void drainQueue();
    /// Calls onCrash for the exception in flight.
    void reportCurrentException();
    /// Monotonic nanoseconds.
    static base::core::uint64 nowNanos();

    base::core::Semaphore mWakeSemaphore;
    base::core::Mutex mMutex;
    moodycamel::ConcurrentQueue<Runnable*> mQueue;
    /// Monotonic nanoseconds of the last tick's start.
    base::core::uint64 mLastTick = 0;
    double mPeriod = 0.0;
    std::atomic<bool> mQuit{false};
    std::vector<DefaultObjectManager*> mObjectManagers;
    bool mTicking = false; // under mMutex: a pass over mObjectManagers is running
    base::core::SmartPtr<base::core::GenericThread> mThread;
};

} // namespace solvane::core
