#pragma once

// One compile job of the compiler pool: the entry, the prototype that receives the compilation's Descriptor, its
// place in the pool's queued or running list, and its outcome. Waiters either block in awaitCompletion (worker-side
// tools and tests) or register a completion callback, which never blocks the thread that asked.

#include "app/fulgor/ComponentInterface.h"
#include "app/fulgor/JitEntry.h"
#include "base/core/Object.h"
#include "base/core/SmartPtr.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace fulgor {

class JitTask : public base::core::RefCountable {
public:
    enum State : int32 { Queued = 0, Compiling = 1, Done = 2, Failed = 3 };

    /// Called once, after the task was filed in the pool's cache.
    using Completion = std::function<void(JitTask& task)>;

    /// A queued task for `entry` with a new, empty prototype.
    explicit JitTask(JitEntry entry);

    /// The entry to compile.
    const JitEntry& getEntry() const { return mEntry; }
    /// The prototype; it holds the Descriptor once compilation started and may be instantiated in state Done.
    ComponentInterface* getPrototype() const { return mPrototype.get(); }
    /// 0 queued, 1 compiling, 2 done, 3 failed.
    int32 getState() const { return mState.load(std::memory_order_acquire); }
    /// Set by the compiler alone.
    void setState(int32 state) { mState.store(state, std::memory_order_release); }
    /// Why the compilation failed; read only once the state is Failed.
    const std::string& getErrorText() const { return mErrorText; }
    /// Set by the compiler alone, before the state Failed.
    void setErrorText(std::string text) { mErrorText = std::move(text); }

    /// Returns once the state is Done or Failed.
    void awaitCompletion();
    /// Calls `completion` once the task is filed: at once on this thread when it already is, else on the worker
    /// that finishes it. The callback should hand its work to its own thread and return.
    void whenComplete(Completion completion);
    /// Worker side, after filing: wakes the waiters and runs the completion callbacks.
    void notifyCompleted();

private:
    friend class JitPool;

    const JitEntry mEntry;
    base::core::SmartPtr<ComponentInterface> mPrototype;
    base::core::SmartPtr<JitTask> mNext;
    base::core::SmartPtr<JitTask> mPrevious;
    std::mutex mMutex;
    std::condition_variable_any mCondition;
    std::atomic<int32> mState{Queued};
    std::string mErrorText;
    bool mFiled = false;
    std::vector<Completion> mCompletions;
};

} // namespace fulgor
