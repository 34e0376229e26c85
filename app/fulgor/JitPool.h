#pragma once

// The process-wide front door of the Fulgor compiler.
//
// Aims
// - Each distinct IR text is compiled once per process: finished compilations (a null prototype for a failure) are
//   kept by the full text, and a request joins a queued or running compilation of the same text.
// - Compilations run on up to four "JIT-" threads, one compiler each, never on the thread that asks.
//
// Notes
// - Lock order: the cache lock before the queue lock; a task's own mutex is taken with no pool lock held.
// - Invariant (under both locks): every text ever requested is in exactly one of the queued list, the running list
//   and the cache.

#include "app/fulgor/JitEntry.h"
#include "app/fulgor/JitTask.h"
#include "base/core/SmartPtr.h"
#include "base/core/Types.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace fulgor {

class Jit;

/// What a compile request yields: a ready prototype; no prototype and a task to wait on; or neither when this IR
/// text failed to compile before.
struct FulgorCompileResult {
    base::core::SmartPtr<ComponentInterface> prototype;
    base::core::SmartPtr<JitTask> task;
};

class JitPool {
public:
    /// The process-wide pool with one worker per logical processor, at most four; made on first use, never
    /// destroyed.
    static JitPool& getInstance();

    /// A pool with `workerCount` workers (at least 1); tests make their own, the process uses getInstance.
    explicit JitPool(base::core::int32 workerCount);
    /// Stops the workers once the queue is empty and joins them.
    ~JitPool();
    JitPool(const JitPool&) = delete;
    JitPool& operator=(const JitPool&) = delete;

    /// The cached prototype, the queued or running task of the same IR text, or a newly queued task.
    FulgorCompileResult compile(const JitEntry& entry);

    /// The number of workers.
    base::core::int32 getWorkerCount() const { return base::core::int32(mWorkers.size()); }

private:
    struct Worker;
    struct TaskList {
        base::core::SmartPtr<JitTask> head;
        base::core::SmartPtr<JitTask> tail;
    };

    /// The next queued task, moved to the running list; null once stopping and the queue is empty.
    base::core::SmartPtr<JitTask> takeTask();
    /// Files a finished task in the cache and unlinks it from the running list.
    void completeTask(JitTask& task);
    /// The body of each worker thread.
    void workerLoop(Worker& worker);

    static void append(TaskList& list, JitTask* task);
    static void unlink(TaskList& list, JitTask* task);
    static JitTask* find(const TaskList& list, const std::string& llvmIr);

    std::mutex mCacheLock;
    std::unordered_map<std::string, base::core::SmartPtr<ComponentInterface>> mCache;
    std::mutex mQueueLock;
    std::condition_variable mWorkCondition;
    TaskList mQueued;
    TaskList mRunning;
    std::vector<std::unique_ptr<Worker>> mWorkers;
    bool mStopping = false;
};

} // namespace fulgor
