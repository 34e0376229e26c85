/*
 * Lets waiters block or leave a callback; the filed flag and the callback list change together
 * under the mutex, so each callback runs once, and outside the lock.
 */
#include "app/fulgor/JitTask.h"

namespace fulgor {

JitTask::JitTask(JitEntry entry) : mEntry(std::move(entry)), mPrototype(new ComponentInterface()) {}

void JitTask::awaitCompletion() {
    std::unique_lock lock(mMutex);
    mCondition.wait(lock, [this] {
        int32 state = getState();
        return state == Done || state == Failed;
    });
}

void JitTask::whenComplete(Completion completion) {
    {
        std::lock_guard lock(mMutex);
        if (!mFiled) {
            mCompletions.push_back(std::move(completion));
            return;
        }
    }
    completion(*this);
}

void JitTask::notifyCompleted() {
    std::vector<Completion> completions;
    {
        // Taking the mutex keeps a waiter from missing this wake-up between its state test and its
        // sleep.
        std::lock_guard lock(mMutex);
        mFiled = true;
        completions.swap(mCompletions);
        mCondition.notify_all();
    }
    for (Completion& completion : completions)
        completion(*this);
}

} // namespace fulgor
