#pragma once

#include "base/core/AbstractMutex.h"

#include <pthread.h>

namespace base::core {

/// A lock over one pthread mutex.
///
/// The thread that holds it may lock it again (it is a recursive mutex, as callers expect of the library's
/// locks); every lock needs its unlock. isRecursive() still answers false, so that code can tell the two kinds
/// apart. A Condition waits with the mutex returned by getNativeMutex().
class Mutex : public AbstractMutex {
public:
    /// An unlocked mutex.
    Mutex();
    /// Destroys the mutex; it must not be held.
    ~Mutex() override;

    /// Blocks until the calling thread holds the mutex (at once when it already holds it).
    void lock() override;
    /// Takes the mutex when it is free or held by the calling thread; true when taken.
    bool tryLock() override;
    /// Gives back one hold.
    void unlock() override;
    /// False: a plain Mutex.
    bool isRecursive() override;

    /// The pthread mutex, for condition waits.
    pthread_mutex_t* getNativeMutex() { return &mMutex; }

private:
    pthread_mutex_t mMutex;
};

} // namespace base::core
