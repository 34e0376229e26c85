/*
 * Runs tasks on worker threads by earliest deadline, holding a task back until the one it depends
 * on is done. Posted tasks enter a bounded queue, from which the producer thread, or a poster that
 * finds it full, moves them in sorted batches into a linked list guarded by mListMutex; workers
 * take its head. A task with an unfinished dependency is parked on that dependency and rejoins the
 * list once it finishes. Queue and list hold raw pointers, so each entry stands for one manually
 * counted reference that moves along with the task.
 */
#include "base/core/DeadlinePool.h"

#include "base/core/FlushDenormalsGuard.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

namespace base::core {

bool DeadlineThreadPool::Task::isDone() {
    std::lock_guard lock(mMutex);
    return mDone;
}

SmartPtr<DeadlineThreadPool::Task> DeadlineThreadPool::Task::finish() {
    // Setting the flag and taking the chain under one lock leaves no gap: process checks mDone
    // under the same mutex, so no task can park after the chain is gone.
    std::lock_guard lock(mMutex);
    mDone = true;
    return std::move(mSuccessor);
}

DeadlineThreadPool::DeadlineThreadPool(const String& name, int32 workerCount)
    : mQueue(static_cast<size_t>(kQueueCapacity)), mName(name) {
    for (int32 i = 1; i <= workerCount; ++i) {
        StringBuilder workerName(name);
        workerName.append(' ').append(i);
        mWorkers.emplace_back(new LambdaThread([this] { workerLoop(); }, String(workerName), kPriority));
        mWorkers.back()->start();
    }
    StringBuilder producerName(name);
    producerName.append(" Producer");
    mProducer = new LambdaThread([this] { producerLoop(); }, String(producerName), kPriority);
    mProducer->start();
}

DeadlineThreadPool::~DeadlineThreadPool() {
    mStopping.store(true);
    mProducerSemaphore.release(1);
    mProducer->join();
    {
        // Taking the mutex keeps this wake from falling between a worker's check of mStopping and
        // its sleep, which would leave the join below waiting.
        std::lock_guard lock(mListMutex);
        mListCondition.notify_all();
    }
    for (auto& worker : mWorkers)
        worker->join();
    mName = String();
    // Every thread is gone: what is still listed or queued is released without running.
    while (mListHead != nullptr) {
        SmartPtr<Task> task(unlinkHead());
        task->decrementRefCount();
        releaseUnrun(std::move(task));
    }
    Task* queued = nullptr;
    while (mQueue.tryPop(queued)) {
        SmartPtr<Task> task(queued);
        task->decrementRefCount();
        releaseUnrun(std::move(task));
    }
}

bool DeadlineThreadPool::tryPost(const SmartPtr<Task>& task) {
    task->mQueued.store(true);
    // Counted before the push, because a worker may pop and finish the task before tryPush even
    // returns.
    task->incrementRefCount();
    if (mQueue.tryPush(task.get())) {
        mProducerSemaphore.release(1);
        return true;
    }
    task->mQueued.store(false);
    // The caller's handle keeps the task alive.
    task->decrementRefCount();
    return false;
}

void DeadlineThreadPool::post(const SmartPtr<Task>& task) {
    while (!tryPost(task)) {
        // The exchange lets only the first poster that meets a full queue print the line.
        if (!mFullReported.exchange(true)) {
            StringBuilder line("DeadlineThreadPool \"");
            line.append(mName).append("\" is full, check producers and increase the capacity! (");
            line.append(mQueueCapacity).append(')');
            standardErrorStream().writeLine(line);
        }
        // The poster makes room itself instead of waiting for the producer thread to be scheduled.
        drainQueue();
    }
}

bool DeadlineThreadPool::drainQueue() {
    Task* batch[kProducerBatch];
    size_t count = 0;
    while (count < static_cast<size_t>(kProducerBatch) && mQueue.tryPop(batch[count])) {
        ++count;
    }
    if (count == 0)
        return false;
    // Insertion sort (no heap): a task goes behind those with an equal deadline.
    for (size_t i = 1; i < count; ++i) {
        Task* task = batch[i];
        size_t j = i;
        // Deadlines 5, 3, 5 become 3, 5, 5 with the first 5 still ahead of the second, since only
        // a strictly later task is shifted.
        for (; j > 0 && batch[j - 1]->mDeadline > task->mDeadline; --j)
            batch[j] = batch[j - 1];
        batch[j] = task;
    }
    std::lock_guard lock(mListMutex);
    for (size_t i = 0; i < count; ++i)
        insertFromTail(batch[i]);
    if (count == 1)
        mListCondition.notify_one();
    else
        mListCondition.notify_all();
    return true;
}

DeadlineThreadPool::Task* DeadlineThreadPool::popEarliestTask() {
    std::unique_lock lock(mListMutex);
    // Stopping wins over a non-empty list: tasks still listed are left for the destructor to
    // release.
    mListCondition.wait(lock, [this] { return mListHead != nullptr || mStopping.load(); });
    if (mStopping.load())
        return nullptr;
    return unlinkHead();
}

void DeadlineThreadPool::producerLoop() {
    while (!mStopping.load()) {
        // Sleeps only after an empty drain. A permit left over from a task that was already
        // drained costs just one more empty pass.
        if (!drainQueue())
            mProducerSemaphore.acquire();
    }
}

void DeadlineThreadPool::workerLoop() {
    FlushDenormalsGuard denormals;
    denormals.enable();
    while (Task* task = popEarliestTask()) {
        while (task != nullptr)
            task = process(task);
    }
}

DeadlineThreadPool::Task* DeadlineThreadPool::process(Task* task) {
    // The worker's own reference; `task` also carries the list's.
    SmartPtr<Task> held(task);
    if (task->mDependency && !task->isDone()) {
        Task* dependency = task->mDependency.get();
        std::unique_lock dependencyLock(dependency->mMutex);
        if (!dependency->mDone) {
            // Park behind every task already waiting: each of them runs once the dependency is done.
            task->mNextSuccessor = std::move(dependency->mSuccessor);
            dependency->mSuccessor = task;
            dependencyLock.unlock();
            // The parked chain holds the task now instead of the list.
            task->decrementRefCount();
            return nullptr;
        }
    }
    task->mDependency.reset();
    task->run();
    SmartPtr<Task> successors = task->finish();
    task->decrementRefCount();
    held.reset();
    if (!successors)
        return nullptr;

    // The chain is newest first: turn it round through the free list links so equal deadlines keep their
    // parking order, each successor taking a list reference.
    Task* ordered = nullptr;
    int32 count = 0;
    while (successors) {
        Task* successor = successors.get();
        successor->incrementRefCount();
        successor->mNext = ordered;
        ordered = successor;
        // The assignment drops the chain's handle on this successor; the list reference taken
        // above keeps it alive.
        successors = std::move(successor->mNextSuccessor);
        ++count;
    }
    std::unique_lock lock(mListMutex);
    while (ordered != nullptr) {
        Task* successor = ordered;
        ordered = successor->mNext;
        successor->mNext = nullptr;
        insertFromHead(successor);
    }
    // The list cannot be empty, as at least one successor went in under this same lock. The head
    // may still be an unrelated task with an earlier deadline.
    Task* next = unlinkHead();
    // This worker goes on with the head; the other successors get other workers.
    for (int32 i = 1; i < count; ++i)
        mListCondition.notify_one();
    return next;
}

// Walks back past strictly later tasks, so a 7 added to 3, 7, 9 lands between the 7 and the 9.
void DeadlineThreadPool::insertFromTail(Task* task) {
    Task* before = mListTail;
    while (before != nullptr && before->mDeadline > task->mDeadline)
        before = before->mPrevious;
    linkAfter(before, task);
}

void DeadlineThreadPool::insertFromHead(Task* task) {
    Task* after = mListHead;
    while (after != nullptr && after->mDeadline <= task->mDeadline)
        after = after->mNext;
    // Without a later task the new one goes to the end; a null predecessor makes it the new head.
    linkAfter(after != nullptr ? after->mPrevious : mListTail, task);
}

void DeadlineThreadPool::linkAfter(Task* before, Task* task) {
    Task* after = before != nullptr ? before->mNext : mListHead;
    task->mPrevious = before;
    task->mNext = after;
    if (before != nullptr)
        before->mNext = task;
    else
        mListHead = task;
    if (after != nullptr)
        after->mPrevious = task;
    else
        mListTail = task;
}

// The list must not be empty, as the head is dereferenced unchecked. The list's reference passes
// to the caller, who has to drop it.
DeadlineThreadPool::Task* DeadlineThreadPool::unlinkHead() {
    Task* task = mListHead;
    mListHead = task->mNext;
    if (mListHead != nullptr)
        mListHead->mPrevious = nullptr;
    else
        mListTail = nullptr;
    task->mNext = nullptr;
    task->mPrevious = nullptr;
    return task;
}

void DeadlineThreadPool::releaseUnrun(SmartPtr<Task> task) {
    // Parked tasks hold their dependency and the dependency holds them: break every such pair.
    SmartPtr<Task> pending = std::move(task);
    // A loop over a pending chain takes the links apart one by one, so long chains do not recurse
    // through destructors.
    while (pending) {
        SmartPtr<Task> current = std::move(pending);
        pending = std::move(current->mNextSuccessor);
        SmartPtr<Task> parked;
        {
            std::lock_guard lock(current->mMutex);
            parked = std::move(current->mSuccessor);
        }
        current->mDependency.reset();
        if (parked) {
            Task* last = parked.get();
            while (last->mNextSuccessor)
                last = last->mNextSuccessor.get();
            // The parked chain goes in front of the remaining work: parked C, B and pending X
            // become C, B, X.
            last->mNextSuccessor = std::move(pending);
            pending = std::move(parked);
        }
    }
}

} // namespace base::core
