#pragma once

#include "base/core/Object.h"

namespace base::core {

/// The lock interface of the library: Mutex and RecursiveMutex implement it, ScopedLock holds one.
class AbstractMutex : public NonCopyable, public NonMovable {
public:
    /// Destroys the lock; it must not be held.
    virtual ~AbstractMutex() = default;

    /// Blocks until the calling thread holds the lock.
    virtual void lock() = 0;
    /// Takes the lock when that is possible without waiting; true when taken.
    virtual bool tryLock() = 0;
    /// Gives back one hold of the lock.
    virtual void unlock() = 0;
    /// Whether the lock reports itself as recursive.
    virtual bool isRecursive() = 0;

protected:
    /// Only subclasses are constructed.
    AbstractMutex() = default;
};

} // namespace base::core
