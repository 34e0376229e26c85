#pragma once

#include "base/core/AbstractMutex.h"

namespace base::core {

/// Holds a lock for the lifetime of a scope: locks in the constructor, unlocks in the destructor.
class ScopedLock : public NonCopyable, public NonMovable {
public:
    /// Locks `mutex`.
    explicit ScopedLock(AbstractMutex& mutex) : mMutex(mutex) { mMutex.lock(); }
    /// Unlocks the mutex.
    ~ScopedLock() { mMutex.unlock(); }

    /// The held mutex.
    AbstractMutex& getMutex() const { return mMutex; }

private:
    AbstractMutex& mMutex;
};

} // namespace base::core
