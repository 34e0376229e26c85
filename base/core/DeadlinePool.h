#pragma once

// DeadlineThreadPool: workers that always take the task with the earliest deadline.
//
// Aims: any thread, real-time ones included, posts without locks or heap use; background work (time stretching
// for the audio engine) is done in the order it is needed, and a task may wait for an earlier one.
//
// Notes: posting puts a task into a lock-free queue of fixed capacity; a producer thread moves up to 32 tasks at a
// time into a list sorted by deadline (equal deadlines keep their posting order), and the workers take the list's
// head. A task whose dependency has not finished is parked on that dependency, and the worker that finishes the
// dependency puts every parked task back into the list and goes on with the list's head without waiting. Workers
// run under FlushDenormalsGuard. The destructor stops the producer first: tasks still queued or listed are
// released without running. The queue's storage is made with the pool: posting never allocates, from any thread,
// including one that posts for the first time.

#include "base/core/BoundedQueue.h"
#include "base/core/Object.h"
#include "base/core/Semaphore.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Thread.h"
#include "base/core/Types.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace base::core {

/// Read access to a pool's internals for tests.
struct DeadlineThreadPoolInspector;

/// Workers running posted tasks in the order of their deadlines.
class DeadlineThreadPool : public NonCopyable, public NonMovable {
public:
    /// A unit of work with a deadline and an optional task that must finish first.
    class Task : public RefCountable {
    public:
        Task(Task&&) = delete;
        Task& operator=(Task&&) = delete;
        /// A task due at `deadline` (smaller runs earlier) that runs only after `dependency` (may be null) finished.
        Task(uint64 deadline, const SmartPtr<Task>& dependency) : mDeadline(deadline), mDependency(dependency) {}
        /// Releases the dependency and any parked successors.
        ~Task() override = default;
        /// The work.
        virtual void run() = 0;

        /// The deadline.
        uint64 getDeadline() const { return mDeadline; }

    private:
        friend class DeadlineThreadPool;
        friend struct DeadlineThreadPoolInspector;

        /// Whether run() has returned.
        bool isDone();
        /// Marks the task done and takes out the tasks parked on it (a chain through mNextSuccessor).
        SmartPtr<Task> finish();

        uint64 mDeadline;
        /// Links of the pool's sorted list; also used to carry successors back into it.
        Task* mNext = nullptr;
        Task* mPrevious = nullptr;
        SmartPtr<Task> mDependency;
        /// Guards mDone, mSuccessor and the mNextSuccessor links of the parked chain.
        std::mutex mMutex;
        bool mDone = false;
        /// Set while the task is being posted.
        std::atomic<bool> mQueued{false};
        /// The first task parked on this one; the others follow through their mNextSuccessor.
        SmartPtr<Task> mSuccessor;
        /// The next task parked on the same dependency.
        SmartPtr<Task> mNextSuccessor;
    };

    /// The most tasks the queue holds; posting never makes it grow.
    static constexpr int32 kQueueCapacity = 131072;
    /// The most tasks the producer moves into the list per lock.
    static constexpr int32 kProducerBatch = 32;
    /// The priority kind of every thread of the pool.
    static constexpr uint8 kPriority = 2;

    /// Starts `workerCount` workers named `name` + " " + i (from 1), then the producer `name` + " Producer".
    DeadlineThreadPool(const String& name, int32 workerCount);
    /// Stops the producer and the workers; tasks not yet run are released without running.
    ~DeadlineThreadPool();

    /// Takes a reference on `task` and enqueues it without allocating; false (and the task untouched) when the
    /// queue is full.
    bool tryPost(const SmartPtr<Task>& task);
    /// Enqueues `task`; when the queue is full, reports it once per pool on standard error and moves queued tasks
    /// into the list on this thread until there is room.
    void post(const SmartPtr<Task>& task);

    /// The pool's name.
    const String& getName() const { return mName; }

private:
    friend struct DeadlineThreadPoolInspector;

    /// One pass of the producer: moves up to 32 queued tasks into the list; whether it moved any.
    bool drainQueue();
    /// Waits for a listed task and takes it out with the list's reference; null when stopping.
    Task* popEarliestTask();
    /// Runs `task` (holding the list's reference) unless it has to wait for its dependency; returns the next task to
    /// run at once (with the list's reference) or null.
    Task* process(Task* task);
    /// The producer thread's loop.
    void producerLoop();
    /// A worker thread's loop.
    void workerLoop();

    /// Links `task` behind the last listed task whose deadline is not greater (searching from the tail).
    void insertFromTail(Task* task);
    /// Links `task` before the first listed task with a greater deadline (searching from the head).
    void insertFromHead(Task* task);
    /// Links `task` right after `before` (null: at the head).
    void linkAfter(Task* before, Task* task);
    /// Unlinks and returns the list's head (the list is not empty).
    Task* unlinkHead();
    /// Releases a task that will never run, with every task parked on it.
    static void releaseUnrun(SmartPtr<Task> task);

    SmartPtr<Thread> mProducer;
    std::vector<SmartPtr<Thread>> mWorkers;
    BoundedQueue<Task*> mQueue;
    int32 mQueueCapacity = kQueueCapacity;
    Semaphore mProducerSemaphore;
    std::mutex mListMutex;
    std::condition_variable mListCondition;
    Task* mListHead = nullptr;
    Task* mListTail = nullptr;
    std::atomic<bool> mStopping{false};
    std::atomic<bool> mFullReported{false};
    String mName;
};

} // namespace base::core
