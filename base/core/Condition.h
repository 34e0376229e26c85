#pragma once

#include "base/core/ScopedLock.h"

#include <pthread.h>

namespace base::core {

/// A condition variable over one pthread condition.
///
/// Waits may wake without a notification: callers re-check what they wait for in a loop.
class Condition : public NonCopyable, public NonMovable {
public:
    /// A condition nobody waits on.
    Condition();
    /// Destroys the condition; nobody may wait on it.
    ~Condition();

    /// Sleeps until notified, releasing the lock's mutex meanwhile; the lock must hold a Mutex or RecursiveMutex
    /// exactly once.
    void wait(ScopedLock& lock);
    /// Wakes every waiting thread.
    void notifyAll();

private:
    pthread_cond_t mCondition;
};

} // namespace base::core
