/*
 * Compiles IR texts on a small set of threads and remembers each outcome. A request is answered
 * from the cache, joins a listed task, or queues a new one and wakes a worker. That worker moves
 * the task to the running list, compiles it with its own Jit, files the result and only then
 * notifies those waiting. Both lists and the tasks' links change under the queue lock alone.
 */
#include "app/fulgor/JitPool.h"

#include "app/fulgor/Jit.h"
#include "base/core/Assert.h"
#include "base/core/Thread.h"

#include <algorithm>

namespace fulgor {

using base::core::SmartPtr;

// The compiler is built on the thread that makes the pool, before the worker's own thread exists.
struct JitPool::Worker {
    JitPool& pool;
    Jit jit;
    base::core::int32 index;
    std::unique_ptr<base::core::LambdaThread> thread;

    Worker(JitPool& owner, base::core::int32 workerIndex) : pool(owner), jit(workerIndex), index(workerIndex) {}
};

JitPool& JitPool::getInstance() {
    // Never destroyed: the engine shuts LLVM down before the static destructors run, and a worker's compiler torn
    // down after that crashes the process on its way out.
    static JitPool* pool = new JitPool(std::min<base::core::int32>(base::core::Thread::getNumberOfProcessors(), 4));
    return *pool;
}

JitPool::JitPool(base::core::int32 workerCount) {
    Jit::installFatalErrorHandler();
    for (base::core::int32 index = 0; index < std::max<base::core::int32>(workerCount, 1); ++index) {
        mWorkers.push_back(std::make_unique<Worker>(*this, index));
        // The worker lives on the heap, so the reference its thread keeps stays valid when the
        // vector grows.
        Worker& worker = *mWorkers.back();
        worker.thread = std::make_unique<base::core::LambdaThread>(
            [this, &worker] { workerLoop(worker); }, "JIT-" + std::to_string(index + 1), base::core::uint8(4));
        worker.thread->start();
    }
}

JitPool::~JitPool() {
    {
        // Set under the lock, so a worker cannot miss it between testing the flag and going to
        // sleep.
        std::lock_guard lock(mQueueLock);
        mStopping = true;
    }
    mWorkCondition.notify_all();
    for (auto& worker : mWorkers)
        worker->thread->join();
}

FulgorCompileResult JitPool::compile(const JitEntry& entry) {
    std::lock_guard cacheLock(mCacheLock);
    auto cached = mCache.find(entry.llvmIr);
    if (cached != mCache.end())
        return {cached->second, nullptr};
    // Both locks stay held until the task is listed, so two simultaneous requests for one text
    // cannot both queue it.
    std::lock_guard queueLock(mQueueLock);
    JitTask* match = find(mQueued, entry.llvmIr);
    if (match == nullptr)
        match = find(mRunning, entry.llvmIr);
    // A running task may be Done but not yet filed, as completeTask needs the cache lock held
    // here; its prototype is then handed out at once.
    if (match != nullptr)
        return {match->getState() == JitTask::Done ? match->getPrototype() : nullptr, match};
    SmartPtr<JitTask> task(new JitTask(entry));
    append(mQueued, task.get());
    mWorkCondition.notify_one();
    return {nullptr, task};
}

SmartPtr<JitTask> JitPool::takeTask() {
    std::unique_lock lock(mQueueLock);
    for (;;) {
        // Tested before mStopping, so queued work is still compiled during shutdown.
        if (mQueued.head != nullptr) {
            SmartPtr<JitTask> task = mQueued.head;
            unlink(mQueued, task.get());
            append(mRunning, task.get());
            return task;
        }
        if (mStopping)
            return nullptr;
        mWorkCondition.wait(lock);
    }
}

void JitPool::completeTask(JitTask& task) {
    std::lock_guard cacheLock(mCacheLock);
    std::lock_guard queueLock(mQueueLock);
    switch (task.getState()) {
    case JitTask::Failed:
        mCache.emplace(task.getEntry().llvmIr, nullptr);
        break;
    case JitTask::Done:
        mCache.emplace(task.getEntry().llvmIr, task.getPrototype());
        break;
    default:
        BASE_ABORT("Fatal state: Unreachable");
    }
    unlink(mRunning, &task);
}

void JitPool::workerLoop(Worker& worker) {
    for (;;) {
        SmartPtr<JitTask> task = takeTask();
        if (task == nullptr)
            return;
        worker.jit.compile(*task);
        // Filing comes first, so a callback that asks for the same text finds it in the cache.
        completeTask(*task);
        task->notifyCompleted();
    }
}

void JitPool::append(TaskList& list, JitTask* task) {
    task->mPrevious = list.tail;
    task->mNext = nullptr;
    if (list.tail != nullptr)
        list.tail->mNext = task;
    else
        list.head = task;
    list.tail = task;
}

// Unlinking B from A, B, C leaves A and C pointing at each other.
void JitPool::unlink(TaskList& list, JitTask* task) {
    SmartPtr<JitTask> keep(task); // the list may hold the last reference
    SmartPtr<JitTask> next = task->mNext;
    SmartPtr<JitTask> previous = task->mPrevious;
    if (previous != nullptr)
        previous->mNext = next;
    else
        list.head = next;
    if (next != nullptr)
        next->mPrevious = previous;
    else
        list.tail = previous;
    task->mNext = nullptr;
    task->mPrevious = nullptr;
}

JitTask* JitPool::find(const TaskList& list, const std::string& llvmIr) {
    for (JitTask* task = list.head.get(); task != nullptr; task = task->mNext.get()) {
        if (task->getEntry().llvmIr == llvmIr)
            return task;
    }
    return nullptr;
}

} // namespace fulgor
